#include "docdb/document/buffer_reader.h"

#include <algorithm>
#include <unordered_set>

#include "docdb/document/buffer_extensions.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

constexpr int64_t kMinDateMilliseconds = -62135596800000;
constexpr int64_t kMaxDateMilliseconds = 253402300800000;
constexpr int64_t kMaxMillisecondsMagnitude = 315537897599999;
const char* const kMustFit = "current value must fit inside defined buffer";

[[noreturn]] void NotSupported() {
  throw NotSupportedException("BSON type not supported");
}

}  // namespace

// The wanted names, compared ignoring case.
class BufferReader::WantedNames {
 public:
  explicit WantedNames(const std::vector<std::string>& names) {
    for (const auto& name : names)
      names_.insert(FoldName(name));
  }
  bool Empty() const { return names_.empty(); }
  bool Contains(const std::string& name) const { return names_.count(FoldName(name)) != 0; }
  void Remove(const std::string& name) { names_.erase(FoldName(name)); }

 private:
  std::unordered_set<std::string> names_;
};

void BufferReader::Read(uint8_t* bytes, int32_t offset, int32_t count) {
  if (bytes == nullptr) {
    Skip(count);
    return;
  }
  uint8_t* to = bytes + offset;
  Walk(count, [&to](uint8_t* from, int32_t n) {
    std::memcpy(to, from, static_cast<size_t>(n));
    to += n;
  });
}

template <class Container>
void BufferReader::ReadInto(Container& out, int32_t count) {
  Walk(count, [&out](uint8_t* from, int32_t n) { out.insert(out.end(), from, from + n); });
}

void BufferReader::ReadFixed(void* bytes, int32_t count) {
  Read(static_cast<uint8_t*>(bytes), 0, count);
}

uint8_t BufferReader::ReadByte() {
  uint8_t value;
  ReadFixed(&value, 1);
  return value;
}

bool BufferReader::ReadBoolean() {
  return ReadByte() != 0;
}

int32_t BufferReader::ReadInt32() {
  int32_t value;
  ReadFixed(&value, 4);
  return value;
}

int64_t BufferReader::ReadInt64() {
  int64_t value;
  ReadFixed(&value, 8);
  return value;
}

uint32_t BufferReader::ReadUInt32() {
  uint32_t value;
  ReadFixed(&value, 4);
  return value;
}

double BufferReader::ReadDouble() {
  double value;
  ReadFixed(&value, 8);
  return value;
}

Decimal BufferReader::ReadDecimal() {
  std::array<int32_t, 4> bits;
  ReadFixed(bits.data(), 16);
  return Decimal::FromBits(bits);
}

Guid BufferReader::ReadGuid() {
  uint8_t bytes[16];
  ReadFixed(bytes, 16);
  return Guid::FromByteArray(bytes);
}

ObjectId BufferReader::ReadObjectId() {
  uint8_t bytes[12];
  ReadFixed(bytes, 12);
  return ObjectId(bytes, 12, 0);
}

PageAddress BufferReader::ReadPageAddress() {
  uint32_t page = ReadUInt32();
  return PageAddress(page, ReadByte());
}

std::string BufferReader::ReadString(int32_t count) {
  std::string raw;
  ReadInto(raw, count);
  if (Utf8::IsValid(raw))
    return raw;
  return Utf8::DecodeStrict(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

std::string BufferReader::ReadCString() {
  std::string raw;
  for (;;) {
    Constants::ENSURE(!IsEOF(), kMustFit);
    int32_t available = Available();
    const uint8_t* p = Here(available);
    const void* zero = std::memchr(p, 0, static_cast<size_t>(available));
    if (zero != nullptr) {
      int32_t n = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - p);
      raw.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      MoveForward(n + 1);
      break;
    }
    raw.append(reinterpret_cast<const char*>(p), static_cast<size_t>(available));
    MoveForward(available);
  }
  if (Utf8::IsValid(raw))
    return raw;
  return Utf8::DecodeStrict(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

DateTime BufferReader::ReadDateTime() {
  int64_t ticks = ReadInt64();
  DateTime value(ticks, DateTimeKind::Utc);  // out of range: ArgumentOutOfRangeException
  return utc_date_ ? value.ToLocalTime() : value;
}

BsonValue BufferReader::ReadIndexKey() {
  uint8_t byte0 = ReadByte();
  BsonType type = static_cast<BsonType>(byte0 & 0x3F);
  switch (type) {
    case BsonType::MinValue:
      return BsonValue::MinValue;
    case BsonType::Null:
      return BsonValue::Null;
    case BsonType::MaxValue:
      return BsonValue::MaxValue;
    case BsonType::Int32:
      return ReadInt32();
    case BsonType::Int64:
      return ReadInt64();
    case BsonType::Double:
      return ReadDouble();
    case BsonType::Decimal:
      return ReadDecimal();
    case BsonType::String:
    case BsonType::Binary: {
      uint8_t kind;
      int32_t length;
      ExtendedLengthHelper::ReadLength(byte0, ReadByte(), kind, length);
      if (type == BsonType::String)
        return ReadString(length);
      std::vector<uint8_t> bytes(static_cast<size_t>(length));
      Read(bytes.data(), 0, length);
      return bytes;
    }
    case BsonType::Document:
      return ReadDocument().GetValue();
    case BsonType::Array:
      return ReadArray().GetValue();
    case BsonType::ObjectId:
      return ReadObjectId();
    case BsonType::Guid:
      return ReadGuid();
    case BsonType::Boolean:
      return ReadBoolean();
    case BsonType::DateTime:
      return ReadDateTime();
  }
  throw NotImplementedException();
}

Result<BsonDocument> BufferReader::ReadDocument(const std::vector<std::string>* fields) {
  BsonDocument document;
  try {
    std::optional<WantedNames> wanted;
    if (fields != nullptr && !fields->empty())
      wanted.emplace(*fields);
    ReadDocumentInto(document, wanted ? &*wanted : nullptr, 0);
  } catch (...) {
    return Result<BsonDocument>(document, std::current_exception());
  }
  return Result<BsonDocument>(document);
}

Result<BsonArray> BufferReader::ReadArray() {
  BsonArray array;
  try {
    ReadArrayInto(array, 0);
  } catch (...) {
    return Result<BsonArray>(array, std::current_exception());
  }
  return Result<BsonArray>(array);
}

int64_t BufferReader::ReadLength() {
  int32_t length = ReadInt32();
  Constants::ENSURE(length >= 5 && length <= kMaxDocumentLength, "invalid document length");
  return Position() + length - 5;  // where the elements end
}

void BufferReader::ReadDocumentInto(BsonDocument& document, WantedNames* wanted, int depth) {
  if (depth >= kMaxNesting)
    throw ZoltException::DocumentMaxDepth(kMaxNesting);
  int64_t end = ReadLength();
  std::string name;
  while (Position() < end) {
    if (wanted != nullptr && wanted->Empty())
      break;
    BsonValue value;
    if (ReadElement(wanted, name, value, depth)) {
      document.Set(name, std::move(value));
      if (wanted != nullptr)
        wanted->Remove(name);
    }
  }
  Read(nullptr, 0, 1);
}

void BufferReader::ReadArrayInto(BsonArray& array, int depth) {
  if (depth >= kMaxNesting)
    throw ZoltException::DocumentMaxDepth(kMaxNesting);
  int64_t end = ReadLength();
  std::string name;
  while (Position() < end) {
    BsonValue value;
    ReadElement(nullptr, name, value, depth);
    array.Add(std::move(value));
  }
  Read(nullptr, 0, 1);
}

void BufferReader::SkipValue(uint8_t type) {
  int32_t count = 0;
  switch (type) {
    case 0x08:
      count = 1;
      break;
    case 0x10:
      count = 4;
      break;
    case 0x01:
    case 0x12:
    case 0x09:
      count = 8;
      break;
    case 0x07:
      count = 12;
      break;
    case 0x13:
      count = 16;
      break;
    case 0x02:
      count = ReadInt32();
      break;
    case 0x05: {
      int32_t length = ReadInt32();
      Constants::ENSURE(length >= 0, kMustFit);
      count = length + 1;
      break;
    }
    case 0x03:
    case 0x04:
      count = ReadInt32() - 4;
      break;
    default:
      break;
  }
  Read(nullptr, 0, count);
}

bool BufferReader::ReadElement(WantedNames* wanted, std::string& name, BsonValue& value,
                               int depth) {
  uint8_t type = ReadByte();
  name = ReadCString();
  if (wanted != nullptr && !wanted->Contains(name)) {
    SkipValue(type);
    return false;
  }
  switch (type) {
    case 0x01:
      value = ReadDouble();
      break;
    case 0x02: {
      int32_t length = ReadInt32();
      Constants::ENSURE(length >= 1, kMustFit);
      value = BsonValue(ReadString(length - 1));
      Read(nullptr, 0, 1);
      break;
    }
    case 0x03: {
      BsonDocument document;
      ReadDocumentInto(document, nullptr, depth + 1);
      value = document;
      break;
    }
    case 0x04: {
      BsonArray array;
      ReadArrayInto(array, depth + 1);
      value = array;
      break;
    }
    case 0x05: {
      int32_t length = ReadInt32();
      Constants::ENSURE(length >= 0, kMustFit);
      uint8_t subtype = ReadByte();
      if (subtype != 0x00 && subtype != 0x04)
        NotSupported();
      std::vector<uint8_t> bytes;
      ReadInto(bytes, length);
      if (subtype == 0x00) {
        value = BsonValue(std::move(bytes));
      } else {
        if (bytes.size() != 16)
          throw ArgumentException("Byte array for GUID must be exactly 16 bytes long.");
        value = Guid::FromByteArray(bytes.data());
      }
      break;
    }
    case 0x07:
      value = ReadObjectId();
      break;
    case 0x08:
      value = ReadBoolean();
      break;
    case 0x09: {
      int64_t ms = ReadInt64();
      if (ms == kMinDateMilliseconds) {
        value = DateTime::MinValue();
      } else if (ms == kMaxDateMilliseconds) {
        value = DateTime::MaxValue();
      } else {
        if (ms > kMaxMillisecondsMagnitude || ms < -kMaxMillisecondsMagnitude) {
          throw ArgumentOutOfRangeException("value",
                                            "Value to add was out of range. (Parameter 'value')");
        }
        DateTime date(DateTime::kUnixEpochTicks + ms * DateTime::kTicksPerMillisecond,
                      DateTimeKind::Utc);
        value = utc_date_ ? date : date.ToLocalTime();
      }
      break;
    }
    case 0x0A:
      value = BsonValue::Null;
      break;
    case 0x10:
      value = ReadInt32();
      break;
    case 0x12:
      value = ReadInt64();
      break;
    case 0x13:
      value = ReadDecimal();
      break;
    case 0x7F:
      value = BsonValue::MaxValue;
      break;
    case 0xFF:
      value = BsonValue::MinValue;
      break;
    default:
      NotSupported();
  }
  return true;
}

}  // namespace docdb
