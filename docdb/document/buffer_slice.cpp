/*
 * Turns typed values into bytes and back at positions the caller names, directly in the shared
 * array. At checks position and width before it yields a pointer, and the copies go through that
 * pointer. The read and the write of a kind share one byte layout and must change together, as
 * must the index-key code here and in BufferWriter. An index key opens with a byte whose low bits
 * pick how the rest is decoded. No position is remembered, so callers add up sizes themselves,
 * using GetIndexKeyLength for keys.
 */
#include "docdb/document/buffer_slice.h"

#include <algorithm>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/buffer_extensions.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/buffer_writer.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"

namespace docdb {

void BufferSlice::ThrowOutOfRange() {
  throw IndexOutOfRangeException();
}

void BufferSlice::Clear() {
  // An empty slice may have no array at all, and At would throw on a null one.
  if (count_ > 0)
    std::memset(At(0, count_), 0, static_cast<size_t>(count_));
}

void BufferSlice::Clear(int32_t offset, int32_t count) {
  // The sum is taken in 64 bits so that a large offset plus count cannot wrap round and pass the
  // test.
  Constants::ENSURE(static_cast<int64_t>(offset) + count <= count_, "must fit in this page");
  if (count > 0)
    std::memset(At(offset, count), 0, static_cast<size_t>(count));
}

bool BufferSlice::All(uint8_t value) const {
  // The whole width is checked once here, so the loop can read through a raw pointer. An empty
  // slice gives true.
  const uint8_t* p = count_ > 0 ? At(0, count_) : nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    if (p[i] != value)
      return false;
  }
  return true;
}

std::vector<uint8_t> BufferSlice::ToArray() const {
  if (count_ <= 0)
    return {};
  const uint8_t* p = At(0, count_);
  return std::vector<uint8_t>(p, p + count_);
}

std::string BufferSlice::ToString() const {
  return "Offset: " + std::to_string(offset_) + " - Count: " + std::to_string(count_);
}

Decimal BufferSlice::ReadDecimal(int32_t position) const {
  // Four 32-bit words, 4 bytes apart, in the order in which Write copies them from GetBits.
  return Decimal::FromBits({ReadInt32(position), ReadInt32(position + 4), ReadInt32(position + 8),
                            ReadInt32(position + 12)});
}

ObjectId BufferSlice::ReadObjectId(int32_t position) const {
  return ObjectId(At(position, 12), 12, 0);
}

Guid BufferSlice::ReadGuid(int32_t position) const {
  return Guid::FromByteArray(At(position, 16));
}

std::vector<uint8_t> BufferSlice::ReadBytes(int32_t position, int32_t count) const {
  // Tested ahead of At, which would report a negative count as IndexOutOfRangeException instead.
  if (count < 0)
    throw ArgumentOutOfRangeException("count");
  const uint8_t* p = At(position, count);
  return std::vector<uint8_t>(p, p + count);
}

DateTime BufferSlice::ReadDateTime(int32_t position) const {
  int64_t ticks = ReadInt64(position);
  // Both ends are picked out before the constructor call below, which would mark them as UTC.
  if (ticks == 0)
    return DateTime::MinValue();
  if (ticks == DateTime::kMaxTicks)
    return DateTime::MaxValue();
  return DateTime(ticks, DateTimeKind::Utc);  // out of range: ArgumentOutOfRangeException
}

PageAddress BufferSlice::ReadPageAddress(int32_t position) const {
  return PageAddress(ReadUInt32(position), (*this)[position + 4]);
}

std::string BufferSlice::ReadString(int32_t position, int32_t count) const {
  if (count < 0)
    throw ArgumentOutOfRangeException("count");
  return Utf8::DecodeLenient(At(position, count), static_cast<size_t>(count));
}

std::pair<std::string, int32_t> BufferSlice::ReadCString(int32_t position) const {
  // The search stops at the slice's end although At would allow more of the array. A position past
  // the end leaves 0 bytes to search.
  int32_t available = std::max(0, count_ - position);
  const uint8_t* p = At(position, available);
  const uint8_t* zero =
      static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(available)));
  // The length counts the zero so that the caller can step over it: bytes 61 62 00 give the text
  // "ab" and length 3.
  int32_t length = zero ? static_cast<int32_t>(zero - p) + 1 : available;
  int32_t text_length = zero ? length - 1 : std::max(0, length - 1);
  return {Utf8::DecodeLenient(p, static_cast<size_t>(text_length)), length};
}

BsonValue BufferSlice::ReadIndexKey(int32_t position) const {
  uint8_t byte0 = (*this)[position];
  // The top 2 bits belong to the length of a String or Binary and must be masked off before the
  // kind is compared.
  BsonType type = static_cast<BsonType>(byte0 & 0x3F);
  switch (type) {
    case BsonType::MinValue:
      return BsonValue::MinValue;
    case BsonType::Null:
      return BsonValue::Null;
    case BsonType::MaxValue:
      return BsonValue::MaxValue;
    case BsonType::Int32:
      return ReadInt32(position + 1);
    case BsonType::Int64:
      return ReadInt64(position + 1);
    case BsonType::Double:
      return ReadDouble(position + 1);
    case BsonType::Decimal:
      return ReadDecimal(position + 1);
    case BsonType::String:
    case BsonType::Binary: {
      uint8_t kind;
      int32_t length;
      // The length is split over both bytes: 300 is 1 * 256 + 44, so the top bits of byte 0 hold 1
      // and byte 1 holds 44.
      ExtendedLengthHelper::ReadLength(byte0, (*this)[position + 1], kind, length);
      if (type == BsonType::String)
        return ReadString(position + 2, length);
      return ReadBytes(position + 2, length);
    }
    case BsonType::Document: {
      // The size of the document is not known yet, so the reader gets all that is left: 79 bytes
      // for position 20 in a slice of 100.
      BufferReader reader(Slice(position + 1, count_ - position - 1), false);
      return reader.ReadDocument().GetValue();
    }
    case BsonType::Array: {
      BufferReader reader(Slice(position + 1, count_ - position - 1), false);
      return reader.ReadArray().GetValue();
    }
    case BsonType::ObjectId:
      return ReadObjectId(position + 1);
    case BsonType::Guid:
      return ReadGuid(position + 1);
    case BsonType::Boolean:
      return (*this)[position + 1] != 0;
    case BsonType::DateTime:
      return ReadDateTime(position + 1);
  }
  throw NotImplementedException();
}

void BufferSlice::Write(const Decimal& value, int32_t position) {
  auto bits = value.GetBits();
  uint8_t* p = At(position, 16);
  std::memcpy(p, bits.data(), 16);
}

void BufferSlice::Write(const DateTime& value, int32_t position) {
  WriteInt64(value.ToUniversalTime().Ticks(), position);
}

void BufferSlice::Write(const PageAddress& value, int32_t position) {
  // All 5 bytes are checked before the first is stored. Copying field by field keeps any struct
  // padding out of the stored form.
  uint8_t* p = At(position, 5);
  std::memcpy(p, &value.PageID, 4);
  p[4] = value.Index;
}

void BufferSlice::Write(const ObjectId& value, int32_t position) {
  value.ToByteArray(At(position, 12));
}

void BufferSlice::Write(const Guid& value, int32_t position) {
  value.ToByteArray(At(position, 16));
}

void BufferSlice::Write(const std::vector<uint8_t>& bytes, int32_t position) {
  // Nothing to store means no position check either, and memcpy is not given the null pointer an
  // empty vector may hold.
  if (bytes.empty())
    return;
  std::memcpy(At(position, static_cast<int32_t>(bytes.size())), bytes.data(), bytes.size());
}

void BufferSlice::Write(std::string_view text, int32_t position) {
  std::string bytes = Utf8::ToLenient(text);
  if (bytes.empty())
    return;
  std::memcpy(At(position, static_cast<int32_t>(bytes.size())), bytes.data(), bytes.size());
}

int32_t BufferSlice::GetIndexKeyLength(const BsonValue& value) {
  // A text "abc" takes 2 + 3 = 5 bytes, and so does an Int32 with 1 + 4.
  int32_t extra = value.IsString() || value.IsBinary() ? 2 : 1;
  return extra + value.GetBytesCount(false);
}

void BufferSlice::WriteIndexKey(const BsonValue& value, int32_t position) {
  BsonType type = value.Type();
  switch (type) {
    case BsonType::String:
    case BsonType::Binary: {
      // Declared outside the branch because bytes points into it until the copy at the end of the
      // case.
      std::string text;
      const uint8_t* bytes;
      size_t length;
      if (type == BsonType::String) {
        text = Utf8::ToLenient(value.AsString());
        bytes = reinterpret_cast<const uint8_t*>(text.data());
        length = text.size();
      } else {
        auto binary = value.AsBinaryView();
        bytes = binary.data();
        length = binary.size();
      }
      uint8_t byte0, byte1;
      // A size beyond INT32_MAX is capped, not just cast, so that WriteLength sees a huge length
      // and not a small or negative one.
      ExtendedLengthHelper::WriteLength(static_cast<uint8_t>(type),
                                        static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)),
                                        byte0, byte1);
      // One check covers prefix and content, so a key that does not fit the array leaves it
      // untouched.
      uint8_t* p = At(position, static_cast<int32_t>(2 + length));
      p[0] = byte0;
      p[1] = byte1;
      if (length > 0)
        std::memcpy(p + 2, bytes, length);
      return;
    }
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue:
      (*this)[position] = static_cast<uint8_t>(type);
      // These kinds have a single value each, so the type byte is the whole key.
      return;
    case BsonType::Int32:
      (*this)[position] = static_cast<uint8_t>(type);
      WriteInt32(value.AsInt32(), position + 1);
      return;
    case BsonType::Int64:
      (*this)[position] = static_cast<uint8_t>(type);
      WriteInt64(value.AsInt64(), position + 1);
      return;
    case BsonType::Double:
      (*this)[position] = static_cast<uint8_t>(type);
      WriteDouble(value.AsDouble(), position + 1);
      return;
    case BsonType::Decimal:
      (*this)[position] = static_cast<uint8_t>(type);
      Write(value.AsDecimal(), position + 1);
      return;
    case BsonType::Document:
    case BsonType::Array: {
      (*this)[position] = static_cast<uint8_t>(type);
      // The body starts right after the type byte and carries its own length, so the first byte
      // needs no length bits.
      BufferWriter writer(Slice(position + 1, count_ - position - 1));
      if (type == BsonType::Document) {
        writer.WriteDocument(value.AsDocument(), true);
      } else {
        writer.WriteArray(value.AsArray(), true);
      }
      return;
    }
    case BsonType::ObjectId:
      (*this)[position] = static_cast<uint8_t>(type);
      Write(value.AsObjectId(), position + 1);
      return;
    case BsonType::Guid:
      (*this)[position] = static_cast<uint8_t>(type);
      Write(value.AsGuid(), position + 1);
      return;
    case BsonType::Boolean:
      (*this)[position] = static_cast<uint8_t>(type);
      Write(value.AsBoolean(), position + 1);
      return;
    case BsonType::DateTime:
      (*this)[position] = static_cast<uint8_t>(type);
      // Stored as UTC ticks, which keep full precision, unlike the milliseconds in documents.
      Write(value.AsDateTime(), position + 1);
      return;
  }
  throw NotImplementedException();
}

}  // namespace docdb
