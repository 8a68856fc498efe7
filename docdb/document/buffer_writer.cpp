/*
 * Serialises values in BSON form, and index keys in their own form, into slices that may end at
 * any byte. Small values funnel into WriteFixed, which copies directly while the current slice has
 * room to spare and otherwise hands over to Write and the chain's Walk. Documents and arrays
 * recurse through WriteElement, with depth_ shared by both. Each length goes out ahead of its
 * content and is not revisited, so GetBytesCount must agree exactly with what the write methods
 * emit.
 */
#include "docdb/document/buffer_writer.h"

#include <charconv>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/buffer_extensions.h"
#include "docdb/document/constants.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// The two ends of the date range in Unix milliseconds. The upper one is the first instant of year
// 10000, because the last tick before it rounds up.
constexpr int64_t kMinDateMilliseconds = -62135596800000;
constexpr int64_t kMaxDateMilliseconds = 253402300800000;

// Milliseconds from the epoch, rounded half to even.
int64_t ToMilliseconds(const DateTime& value) {
  // The ends are handled before ToUniversalTime, so the local time zone cannot shift them.
  if (value.IsMinValue())
    return kMinDateMilliseconds;
  if (value.IsMaxValue())
    return kMaxDateMilliseconds;
  int64_t span = value.ToUniversalTime().Ticks() - DateTime::kUnixEpochTicks;
  int64_t q = span / DateTime::kTicksPerMillisecond, r = span % DateTime::kTicksPerMillisecond;
  // Division truncates towards zero; this turns it into rounding down with a remainder of 0 or
  // more. With 10000 ticks to the millisecond, a span of -25000 gives q -2 and r -5000, then q -3
  // and r 5000.
  if (r < 0) {
    --q;
    r += DateTime::kTicksPerMillisecond;
  }
  // An exact half goes to the even neighbour: that -3 with 5000 left becomes -2, while a span of
  // 25000 stays at 2.
  if (r * 2 > DateTime::kTicksPerMillisecond ||
      (r * 2 == DateTime::kTicksPerMillisecond && (q & 1)))
    ++q;
  return q;
}

}  // namespace

void BufferWriter::Write(const uint8_t* bytes, int32_t offset, int32_t count) {
  if (bytes == nullptr) {
    Skip(count);
    return;
  }
  const uint8_t* from = bytes + offset;
  // Walk may hand out several pieces, one per slice touched; from is captured by reference so that
  // each piece continues where the last ended.
  Walk(count, [&from](uint8_t* to, int32_t n) {
    std::memcpy(to, from, static_cast<size_t>(n));
    from += n;
  });
}

void BufferWriter::WriteFixed(const void* bytes, int32_t count) {
  // A count equal to Available() takes the other path, because it fills the slice and the chain
  // has to move on: an int32 with exactly 4 bytes left goes through Write.
  if (count >= 0 && count < Available()) {  // inside the current slice, which stays current
    if (count > 0)
      std::memcpy(Here(count), bytes, static_cast<size_t>(count));
    Advance(count);
    return;
  }
  Write(static_cast<const uint8_t*>(bytes), 0, count);
}

void BufferWriter::WriteHeader(uint8_t type, std::string_view name) {
  // Type byte, name and closing zero: "ab" needs 4 bytes.
  int32_t count = static_cast<int32_t>(name.size()) + 2;
  if (name.size() < static_cast<size_t>(INT32_MAX - 2) && count < Available()) {
    // A name of ASCII without a zero byte needs no further check.
    uint8_t high = 0;
    bool zero = false;
    for (char c : name) {
      high |= static_cast<uint8_t>(c);
      zero |= c == 0;
    }
    if (!zero && (high & 0x80) == 0) {
      uint8_t* p = Here(count);
      p[0] = type;
      if (!name.empty())
        std::memcpy(p + 1, name.data(), name.size());
      p[count - 1] = 0;
      Advance(count);
      return;
    }
  }
  // Names that are not plain ASCII or do not fit get the full checks. The type byte is already out
  // if WriteCString then rejects the name.
  Write(type);
  WriteCString(name);
}

void BufferWriter::Write(uint8_t value) {
  WriteFixed(&value, 1);
}
void BufferWriter::Write(bool value) {
  Write(static_cast<uint8_t>(value ? 1 : 0));
}
void BufferWriter::Write(int32_t value) {
  WriteFixed(&value, 4);
}
void BufferWriter::Write(int64_t value) {
  WriteFixed(&value, 8);
}
void BufferWriter::Write(uint32_t value) {
  WriteFixed(&value, 4);
}
void BufferWriter::Write(double value) {
  WriteFixed(&value, 8);
}

void BufferWriter::Write(const Decimal& value) {
  auto bits = value.GetBits();
  WriteFixed(bits.data(), 16);
}

void BufferWriter::Write(const ObjectId& value) {
  // The 12 bytes may straddle two slices, so they are first laid out in one piece here.
  uint8_t bytes[12];
  value.ToByteArray(bytes);
  WriteFixed(bytes, 12);
}

void BufferWriter::Write(const Guid& value) {
  uint8_t bytes[16];
  value.ToByteArray(bytes);
  WriteFixed(bytes, 16);
}

void BufferWriter::Write(const PageAddress& value) {
  Write(value.PageID);
  Write(value.Index);
}

void BufferWriter::WriteDateTimeMilliseconds(const DateTime& value) {
  Write(ToMilliseconds(value));
}

void BufferWriter::WriteCString(std::string_view text) {
  // A zero inside the text would end it early for a reader. Both checks come before the first byte
  // is written.
  if (text.find('\0') != std::string_view::npos)
    throw ZoltException::InvalidNullCharInString();
  Utf8::CheckStrict(text);
  WriteFixed(text.data(), static_cast<int32_t>(text.size()));
  Write(static_cast<uint8_t>(0));
}

void BufferWriter::WriteString(std::string_view text, bool with_length) {
  Utf8::CheckStrict(text);
  // For "abc" this is 8: 4 bytes of length, 3 of text and the zero. The stored length is 4, as it
  // counts the zero but not itself.
  int32_t count = static_cast<int32_t>(text.size()) + 5;
  if (with_length && text.size() < static_cast<size_t>(INT32_MAX - 5) && count < Available()) {
    uint8_t* p = Here(count);
    int32_t length = count - 4;
    std::memcpy(p, &length, 4);
    if (!text.empty())
      std::memcpy(p + 4, text.data(), text.size());
    p[count - 1] = 0;
    Advance(count);
    return;
  }
  // The same bytes piece by piece, for a text that reaches the slice's end. Without the flag only
  // the text goes out, as index keys hold the length in their prefix.
  if (with_length)
    Write(static_cast<int32_t>(text.size() + 1));
  WriteFixed(text.data(), static_cast<int32_t>(text.size()));
  if (with_length)
    Write(static_cast<uint8_t>(0));
}

int32_t BufferWriter::WriteDocument(const BsonDocument& document, bool recalculate) {
  return WriteDocumentOf(document, recalculate);
}

int32_t BufferWriter::WriteArray(const BsonArray& array, bool recalculate) {
  return WriteArrayOf(array, recalculate);
}

// Straight from the document's slots: "_id" first, then the others in element order.
int32_t BufferWriter::WriteDocumentOf(const BsonValue& document, bool recalculate) {
  // Arrays and documents count on the same depth_, so a mix of both is limited as a whole, which
  // bounds the recursion.
  if (depth_ >= BsonValue::kMaxNesting)
    throw ZoltException::DocumentMaxDepth(BsonValue::kMaxNesting);
  ++depth_;
  int32_t length = document.GetBytesCount(recalculate);
  Write(length);
  const detail::DocumentData& data = *document.DocData();
  // A negative slot means there is no "_id". Otherwise the value goes out under that literal name,
  // not under the key kept in the slot.
  int id = BsonDocument::FindIdSlot(data);
  if (id >= 0)
    WriteElement("_id", data.slots[id].element.second);
  for (size_t i = 0; i < data.slots.size(); ++i) {
    const auto& slot = data.slots[i];
    if (data.slots.Used(i) && static_cast<int>(i) != id)
      WriteElement(slot.element.first, slot.element.second);
  }
  Write(static_cast<uint8_t>(0));
  --depth_;
  return length;
}

int32_t BufferWriter::WriteArrayOf(const BsonValue& array, bool recalculate) {
  if (depth_ >= BsonValue::kMaxNesting)
    throw ZoltException::DocumentMaxDepth(BsonValue::kMaxNesting);
  ++depth_;
  int32_t length = array.GetBytesCount(recalculate);
  Write(length);
  const auto& items = array.ArrData()->items;
  char name[16];
  for (size_t i = 0; i < items.size(); ++i) {
    // Items are named by their decimal index, as BSON requires: "0", "1", "2". to_chars adds no
    // closing zero, so the view's length comes from res.ptr.
    auto res = std::to_chars(name, name + sizeof(name), i);
    WriteElement(std::string_view(name, res.ptr - name), items[i]);
  }
  Write(static_cast<uint8_t>(0));
  --depth_;
  return length;
}

void BufferWriter::WriteElement(std::string_view name, const BsonValue& value) {
  auto header = [&](uint8_t type) { WriteHeader(type, name); };
  switch (value.Type()) {
    case BsonType::Double:
      header(0x01);
      Write(value.AsDouble());
      break;
    case BsonType::String:
      header(0x02);
      WriteString(value.AsString(), true);
      break;
    case BsonType::Document:
      header(0x03);
      WriteDocumentOf(value, false);
      break;
    case BsonType::Array:
      header(0x04);
      WriteArrayOf(value, false);
      break;
    case BsonType::Binary: {
      header(0x05);
      auto bytes = value.AsBinaryView();
      Write(static_cast<int32_t>(bytes.size()));
      Write(static_cast<uint8_t>(0x00));
      WriteFixed(bytes.data(), static_cast<int32_t>(bytes.size()));
      break;
    }
    case BsonType::Guid:
      // A Guid shares type 0x05 with Binary; the subtype byte, 0x04 against 0x00, is what tells
      // them apart.
      header(0x05);
      Write(static_cast<int32_t>(16));
      Write(static_cast<uint8_t>(0x04));
      Write(value.AsGuid());
      break;
    case BsonType::ObjectId:
      header(0x07);
      Write(value.AsObjectId());
      break;
    case BsonType::Boolean:
      header(0x08);
      Write(value.AsBoolean());
      break;
    case BsonType::DateTime:
      header(0x09);
      WriteDateTimeMilliseconds(value.AsDateTime());
      break;
    case BsonType::Null:
      // Like MaxValue and MinValue below, Null is told by its type byte alone, so nothing follows
      // the name.
      header(0x0A);
      break;
    case BsonType::Int32:
      header(0x10);
      Write(value.AsInt32());
      break;
    case BsonType::Int64:
      header(0x12);
      Write(value.AsInt64());
      break;
    case BsonType::Decimal:
      header(0x13);
      Write(value.AsDecimal());
      break;
    case BsonType::MaxValue:
      header(0x7F);
      break;
    case BsonType::MinValue:
      header(0xFF);
      break;
  }
}

void BufferWriter::WriteIndexKey(const BsonValue& value) {
  BsonType type = value.Type();
  switch (type) {
    case BsonType::String:
    case BsonType::Binary: {
      int32_t length = value.GetBytesCount(false);
      uint8_t byte0, byte1;
      ExtendedLengthHelper::WriteLength(static_cast<uint8_t>(type), length, byte0, byte1);
      Write(byte0);
      Write(byte1);
      if (type == BsonType::String) {
        WriteString(value.AsString(), false);
      } else {
        WriteFixed(value.AsBinaryView().data(), length);
      }
      return;
    }
    default:
      Write(static_cast<uint8_t>(type));
      break;
  }
  // The second half of the key, the value itself. MinValue, Null and MaxValue reach the default
  // and keep only their type byte.
  switch (type) {
    case BsonType::Int32:
      Write(value.AsInt32());
      break;
    case BsonType::Int64:
      Write(value.AsInt64());
      break;
    case BsonType::Double:
      Write(value.AsDouble());
      break;
    case BsonType::Decimal:
      Write(value.AsDecimal());
      break;
    case BsonType::Document:
      WriteDocument(value.AsDocument(), true);
      break;
    case BsonType::Array:
      WriteArray(value.AsArray(), true);
      break;
    case BsonType::ObjectId:
      Write(value.AsObjectId());
      break;
    case BsonType::Guid:
      Write(value.AsGuid());
      break;
    case BsonType::Boolean:
      Write(value.AsBoolean());
      break;
    case BsonType::DateTime:
      // Ticks, not the rounded milliseconds of documents, so dates less than a millisecond apart
      // stay distinct as keys.
      Write(value.AsDateTime().ToUniversalTime().Ticks());
      break;
    default:
      break;
  }
}

void BufferWriter::Consume() {
  // Each step passes over the whole rest of the current slice, which makes the chain ask for the
  // next one.
  while (!IsEOF())
    MoveForward(Available());
}

}  // namespace docdb
