#include "docdb/engine/document_lookup.h"

#include <cstring>

#include "docdb/document/buffer_reader.h"
#include "docdb/document/constants.h"

namespace docdb {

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
  if (scan_fields_) {
    std::vector<BsonValue> values;
    std::vector<uint8_t> order;
    if (ScanFields(address, fields_, values, &order)) {
      BsonDocument document;
      for (uint8_t place : order)
        document.Set(fields_[place], std::move(values[place]));
      document.SetStorageAddress(address);
      return document;
    }
  }
  std::vector<BufferSlice> blocks = data_->Read(address);
  // Most documents lie in one block: a reader of that slice alone needs no slice source.
  BufferReader reader = blocks.size() == 1 ? BufferReader(blocks.front(), utc_date_)
                                           : BufferReader(std::move(blocks), utc_date_);
  BsonDocument document = reader.ReadDocument(fields_.empty() ? nullptr : &fields_).GetValue();
  document.SetStorageAddress(address);
  return document;
}

bool DatafileLookup::ReadScalars(const IndexNode& node, const std::vector<std::string>& names,
                                 std::vector<BsonValue>& values) {
  Constants::ENSURE(!node.DataBlock().IsEmpty(), "data block must be a valid block address");
  return ScanFields(node.DataBlock(), names, values, nullptr);
}

bool DatafileLookup::ScanFields(PageAddress address, const std::vector<std::string>& names,
                                std::vector<BsonValue>& values, std::vector<uint8_t>* order) {
  std::vector<BufferSlice> blocks = data_->Read(address);
  if (blocks.size() != 1 || blocks.front().Count() < 5)
    return false;
  const BufferSlice& slice = blocks.front();
  const uint8_t* bytes = slice.Data(0, slice.Count());
  int32_t length;
  std::memcpy(&length, bytes, 4);
  if (length < 5 || length > slice.Count() || bytes[length - 1] != 0)
    return false;
  if (names.size() > 64)
    return false;
  values.assign(names.size(), BsonValue::Null);
  if (order != nullptr)
    order->clear();
  uint64_t missing = names.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << names.size()) - 1;
  const uint8_t* end = bytes + length - 1;
  const uint8_t* p = bytes + 4;
  while (p < end && missing != 0) {
    uint8_t type = *p++;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, end - p));
    if (zero == nullptr)
      return false;
    std::string_view name(reinterpret_cast<const char*>(p), zero - p);
    p = zero + 1;
    int place = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      // ASCII names equal ignoring case have one length.
      if ((missing >> i & 1) == 0 || name.size() != names[i].size())
        continue;
      if (name == names[i]) {
        place = static_cast<int>(i);
        break;
      }
      // ASCII letters equal ignoring case differ at most in bit 0x20.
      if ((name[0] | 0x20) == (names[i][0] | 0x20) && NamesEqualIgnoreCase(name, names[i]))
        return false;
    }
    for (char c : name) {
      if (static_cast<uint8_t>(c) >= 0x80)
        return false;
    }
    const int64_t size = BinaryValueSize(type, p, end);
    if (size < 0 || size > end - p)
      return false;
    if (place >= 0) {
      BsonValue& value = values[place];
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
        value = BsonValue(std::string(text));
      } else if (type != 0x0A) {
        return false;
      }
      missing &= ~(uint64_t{1} << place);
      if (order != nullptr)
        order->push_back(static_cast<uint8_t>(place));
    }
    p += size;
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
