#include "docdb/engine/document_lookup.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "docdb/document/buffer_reader.h"
#include "docdb/document/constants.h"

namespace docdb {
namespace {

// Names of equal length, most of a few bytes: compared without a library call.
bool SameBytes(std::string_view a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i])
      return false;
  }
  return true;
}

// BinaryValueSize with the common fixed sizes first.
int64_t FixedValueSize(uint8_t type, const uint8_t* at, const uint8_t* end) {
  if (type == 0x10)
    return 4;
  if (type == 0x01 || type == 0x12)
    return 8;
  return BinaryValueSize(type, at, end);
}

// The length of the element name at `name`, which must end before `end`; -1 when it does not or
// is not ASCII (the scan leaves such a document to the full reader). Eight bytes at a time while
// eight lie before `end`: every document's every name up to the wanted ones passes here.
int64_t AsciiNameLength(const uint8_t* name, const uint8_t* end) {
  constexpr uint64_t kLow = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  const uint8_t* at = name;
  for (; end - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    // The lowest flagged byte is the first NUL: a borrow flags only bytes above one.
    uint64_t zeros = (word - kLow) & ~word & kHigh;
    if (zeros != 0) {
      // The bits below the NUL's flag: the name's bytes, and the NUL's own low bits (zero).
      uint64_t before = (zeros & (~zeros + 1)) - 1;
      return (word & before & kHigh) != 0 ? -1 : at - name + std::countr_zero(zeros) / 8;
    }
    if ((word & kHigh) != 0)
      return -1;
  }
  uint8_t bits = 0;
  while (at < end && *at != 0)
    bits |= *at++;
  return at == end || bits >= 0x80 ? -1 : at - name;
}

}  // namespace

// Inline: every document a count or a sort reads from its bytes passes here.
inline bool DatafileLookup::ReadSingleBlock(PageAddress address, const uint8_t*& bytes,
                                            int32_t& length, int32_t* block_count) {
  std::optional<BufferSlice> slice = data_->ReadSingle(address);
  if (!slice || slice->Count() < 5)
    return false;
  bytes = slice->Data(0, slice->Count());
  if (block_count != nullptr)
    *block_count = slice->Count();
  std::memcpy(&length, bytes, 4);
  return length >= 5 && length <= slice->Count() && bytes[length - 1] == 0;
}

DatafileLookup::DatafileLookup(std::unique_ptr<DataService> data, bool utc_date,
                               std::vector<std::string> fields)
    : data_(std::move(data)), utc_date_(utc_date), fields_(std::move(fields)) {
  // Exact ASCII names, distinct: what the scan of the bytes matches.
  scan_fields_ = !fields_.empty() && fields_.size() <= 64;
  for (size_t i = 0; i < fields_.size() && scan_fields_; ++i) {
    for (char c : fields_[i])
      scan_fields_ = scan_fields_ && static_cast<uint8_t>(c) < 0x80;
    for (size_t j = 0; j < i; ++j)
      scan_fields_ = scan_fields_ && !NamesEqualIgnoreCase(fields_[i], fields_[j]);
  }
}

BsonDocument DatafileLookup::Load(const IndexNode& node) {
  Constants::ENSURE(!node.DataBlock().IsEmpty(), "data block must be a valid block address");
  return Load(node.DataBlock());
}

BsonDocument DatafileLookup::Load(PageAddress address) {
  const uint8_t* bytes;
  int32_t length;
  if (scan_fields_ && ReadSingleBlock(address, bytes, length)) {
    std::vector<BsonValue> values;
    std::vector<uint8_t> order;
    if (ScanFields(bytes, length, fields_, values, &order, nullptr)) {
      BsonDocument document;
      for (uint8_t place : order)
        document.Set(fields_[place], std::move(values[place]));
      document.SetStorageAddress(address);
      return document;
    }
  }
  // Most documents lie in one block: a reader of that slice alone needs no slice source.
  std::optional<BufferSlice> single = data_->ReadSingle(address);
  BufferReader reader =
      single ? BufferReader(*single, utc_date_) : BufferReader(data_->Read(address), utc_date_);
  BsonDocument document = reader.ReadDocument(fields_.empty() ? nullptr : &fields_).GetValue();
  document.SetStorageAddress(address);
  return document;
}

bool DatafileLookup::ReadScalars(PageAddress data_block, const std::vector<std::string>& names,
                                 std::vector<BsonValue>& values) {
  Constants::ENSURE(!data_block.IsEmpty(), "data block must be a valid block address");
  const uint8_t* bytes;
  int32_t length;
  return ReadSingleBlock(data_block, bytes, length) &&
         ScanFields(bytes, length, names, values, nullptr, nullptr);
}

bool DatafileLookup::CanCarry(const std::string& key) const {
  return fields_.empty() ||
         (scan_fields_ && std::find(fields_.begin(), fields_.end(), key) != fields_.end());
}

bool DatafileLookup::ReadSortEntry(PageAddress data_block, const std::vector<std::string>& key_name,
                                   BsonValue& key, std::vector<uint8_t>& bytes) {
  Constants::ENSURE(!data_block.IsEmpty(), "data block must be a valid block address");
  const uint8_t* document;
  int32_t length;
  int32_t block_count;
  if (!ReadSingleBlock(data_block, document, length, &block_count))
    return false;
  std::vector<BsonValue>& values = scanned_values_;
  bytes.clear();
  if (!fields_.empty()) {
    // One allocation, of the document's size: the fields' elements fit in it.
    bytes.reserve(static_cast<size_t>(length));
    if (ScanFields(document, length, fields_, values, &scanned_order_, &bytes)) {
      key = std::move(
          values[std::find(fields_.begin(), fields_.end(), key_name.front()) - fields_.begin()]);
      return true;
    }
    // Load builds this one with the full reader: only the key comes from the bytes.
    bytes.clear();
  }
  if (!ScanFields(document, length, key_name, values, nullptr, nullptr))
    return false;
  key = std::move(values.front());
  // The block's bytes whole: Load's reader reads them so.
  if (fields_.empty())
    bytes.assign(document, document + block_count);
  return true;
}

BsonDocument DatafileLookup::LoadCarried(std::vector<uint8_t>& bytes, PageAddress address) const {
  BufferReader reader(BufferSlice(bytes), utc_date_);
  Result<BsonDocument> read = reader.ReadDocument();
  read.GetValue();  // throws what broke the reading off
  read.Value.SetStorageAddress(address);
  return std::move(read.Value);
}

bool DatafileLookup::ScanFields(const uint8_t* bytes, int32_t length,
                                const std::vector<std::string>& names,
                                std::vector<BsonValue>& values, std::vector<uint8_t>* order,
                                std::vector<uint8_t>* elements) {
  const size_t wanted = names.size();
  if (wanted > 64)
    return false;
  if (values.size() != wanted)
    values.resize(wanted);
  if (order != nullptr)
    order->clear();
  if (elements != nullptr)
    elements->assign(4, 0);  // the length, set at the end
  // Held in locals: the stores into the values would otherwise make every name's test reload
  // the vectors' bounds.
  const std::string* wanted_names = names.data();
  BsonValue* found = values.data();
  uint64_t missing = wanted == 64 ? ~uint64_t{0} : (uint64_t{1} << wanted) - 1;
  // The wanted names by length (the last entry: that length or more): an element's name is
  // compared only with those of its length.
  constexpr size_t kLengths = 32;
  uint64_t by_length[kLengths] = {};
  for (size_t i = 0; i < wanted; ++i)
    by_length[std::min(names[i].size(), kLengths - 1)] |= uint64_t{1} << i;
  const uint8_t* end = bytes + length - 1;
  const uint8_t* p = bytes + 4;
  while (p < end && missing != 0) {
    const uint8_t* element = p;
    uint8_t type = *p++;
    const int64_t name_length = AsciiNameLength(p, end);
    if (name_length < 0)
      return false;
    std::string_view name(reinterpret_cast<const char*>(p), name_length);
    p += name_length + 1;
    int place = -1;
    uint64_t candidates = by_length[std::min(name.size(), kLengths - 1)] & missing;
    for (; candidates != 0; candidates &= candidates - 1) {
      const int i = std::countr_zero(candidates);
      const std::string& candidate = wanted_names[i];
      // ASCII names equal ignoring case have one length.
      if (name.size() != candidate.size())
        continue;
      if (SameBytes(name, candidate)) {
        place = i;
        break;
      }
      // ASCII letters equal ignoring case differ at most in bit 0x20.
      if ((name[0] | 0x20) == (candidate[0] | 0x20) && NamesEqualIgnoreCase(name, candidate))
        return false;
    }
    const int64_t size = FixedValueSize(type, p, end);
    if (size < 0 || size > end - p)
      return false;
    if (place >= 0) {
      BsonValue& value = found[place];
      if (type == 0x10) {
        int32_t number;
        std::memcpy(&number, p, 4);
        value = BsonValue(number);
      } else if (type == 0x12) {
        int64_t number;
        std::memcpy(&number, p, 8);
        value = BsonValue(number);
      } else if (type == 0x01) {
        double number;
        std::memcpy(&number, p, 8);
        value = BsonValue(number);
      } else if (type == 0x02) {
        std::string_view text(reinterpret_cast<const char*>(p) + 4, size - 5);
        for (char c : text) {
          if (static_cast<uint8_t>(c) >= 0x80)
            return false;
        }
        value = BsonValue::Ascii(text);
      } else if (type == 0x08) {
        value = BsonValue(*p != 0);
      } else if (type == 0x0A) {
        value = BsonValue::Null;
      } else {
        return false;
      }
      missing &= ~(uint64_t{1} << place);
      if (order != nullptr)
        order->push_back(static_cast<uint8_t>(place));
      if (elements != nullptr)
        elements->insert(elements->end(), element, p + size);
    }
    p += size;
  }
  // Only the fields not found are set to Null: the found ones were just written.
  for (uint64_t rest = missing; rest != 0; rest &= rest - 1)
    found[std::countr_zero(rest)] = BsonValue::Null;
  if (elements != nullptr) {
    elements->push_back(0);
    int32_t count = static_cast<int32_t>(elements->size());
    std::memcpy(elements->data(), &count, 4);
  }
  return true;
}

IndexLookup::IndexLookup(std::unique_ptr<IndexService> indexer, std::string field)
    : indexer_(std::move(indexer)), field_(std::move(field)) {}

BsonDocument IndexLookup::Load(const IndexNode& node) {
  Constants::ENSURE(!node.Position().IsEmpty(), "index node must have a valid address");
  BsonDocument document;
  document.Set(field_, node.Key());
  document.SetStorageAddress(node.Position());
  return document;
}

BsonDocument IndexLookup::Load(PageAddress address) {
  return Load(*indexer_->GetNode(address));
}

}  // namespace docdb
