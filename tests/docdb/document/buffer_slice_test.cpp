// Fixed encodings of a slice and the index-key codec.
#include <gtest/gtest.h>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/buffer_extensions.h"
#include "docdb/document/buffer_slice.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// Checks how values are laid out in bytes inside a window over a larger array. Tests write through
// a BufferSlice and then look either at the slice, whose positions count from its own start, or at
// the backing array, to prove the offset and the untouched neighbours. Index keys are a type byte,
// a length where the kind needs one, and the value. The helper here copies a range through the
// slice's indexer, so its positions are relative as well.
std::vector<uint8_t> Bytes(const BufferSlice& slice, int32_t position, int32_t count) {
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < count; ++i)
    out.push_back(slice[position + i]);
  return out;
}

TEST(ExtendedLengthHelperTest, TenBitLengthBesideTheType) {
  uint8_t b0, b1, type;
  int32_t length;
  // The two high bits of the length go above the type in the first byte. 300 is 0x12C, so its high
  // part 1 becomes 0x40, joined with type 6 to 0x46, and the low byte is 0x2C.
  ExtendedLengthHelper::WriteLength(6, 300, b0, b1);
  EXPECT_EQ(b0, 0x46);
  EXPECT_EQ(b1, 0x2C);
  ExtendedLengthHelper::ReadLength(b0, b1, type, length);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(length, 300);
  // Ten bits end at 1023, so 1024 is the first length that cannot be stored.
  EXPECT_THROW(ExtendedLengthHelper::WriteLength(6, 1024, b0, b1), ArgumentOutOfRangeException);
}

TEST(IndexKeyTest, GoldenBytes) {
  std::vector<uint8_t> array(64, 0xEE);
  BufferSlice slice(array, 8, 40);
  // Text puts its length in the second byte. The Int32 key below has no length byte, as its size
  // follows from the type, and stores its low byte first.
  slice.WriteIndexKey(BsonValue("abc"), 0);
  EXPECT_EQ(Bytes(slice, 0, 5), (std::vector<uint8_t>{0x06, 0x03, 'a', 'b', 'c'}));
  slice.WriteIndexKey(BsonValue(1), 0);
  EXPECT_EQ(Bytes(slice, 0, 5), (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x00}));
  slice.WriteIndexKey(BsonValue(), 0);
  EXPECT_EQ(slice[0], 0x01);
  // The slice starts at 8, so index 7 is the last byte before it and must keep its filler.
  EXPECT_EQ(array[7], 0xEE);  // positions are relative to the slice
}

TEST(IndexKeyTest, EveryKindRoundTrips) {
  DateTime when(2024, 5, 6, 7, 8, 9, 10, DateTimeKind::Utc);
  const BsonValue values[] = {
      BsonValue::MinValue,
      BsonValue::MaxValue,
      BsonValue(),
      5,
      int64_t{-9},
      2.5,
      Decimal::Parse("-1.50"),
      "h\xC3\xA9llo",
      BsonValue(BsonValue::Bytes{0, 1, 2}),
      ObjectId::NewObjectId(),
      Guid::NewGuid(),
      true,
      when,
      BsonDocument{{"_id", 1}, {"d", when}},
      BsonArray{1, "x"},
      DateTime::MinValue(),
  };
  for (const auto& value : values) {
    std::vector<uint8_t> array(200);
    BufferSlice slice(array, 3, 190);
    slice.WriteIndexKey(value, 10);
    BsonValue back = slice.ReadIndexKey(10);
    EXPECT_EQ(back.Type(), value.Type()) << value.ToString();
    EXPECT_TRUE(back.Equals(value)) << value.ToString() << " read as " << back.ToString();
    int32_t size = BufferSlice::GetIndexKeyLength(value);
    // One byte holds the type, and only text and binary add a length byte. "h\xC3\xA9llo" has 6
    // bytes and so needs 8, while the Int32 5 needs 5.
    EXPECT_EQ(size, 1 + value.GetBytesCount(true) + (value.IsString() || value.IsBinary() ? 1 : 0));
  }
  std::vector<uint8_t> array(32);
  BufferSlice slice(array);
  slice.WriteIndexKey(when, 0);
  EXPECT_EQ(slice.ReadIndexKey(0).AsDateTime().Kind(), DateTimeKind::Utc);
  // This overwrites the type byte with a number the reader has no kind for, which must throw
  // instead of returning some value.
  slice[0] = 15;
  EXPECT_THROW(slice.ReadIndexKey(0), NotImplementedException);
}

TEST(IndexKeyTest, LengthLimitAndLenientTexts) {
  // There is room for more than 1024 bytes, so the refusals below come from the length limit and
  // not from the end of the array.
  std::vector<uint8_t> array(1100);
  BufferSlice slice(array);
  slice.WriteIndexKey(BsonValue(std::string(1023, 'x')), 0);
  EXPECT_EQ(slice.ReadIndexKey(0).AsString().size(), 1023u);
  std::vector<uint8_t> before = slice.ToArray();
  EXPECT_THROW(slice.WriteIndexKey(BsonValue(std::string(1024, 'y')), 0),
               ArgumentOutOfRangeException);
  EXPECT_THROW(slice.WriteIndexKey(BsonValue(BsonValue::Bytes(1024)), 0),
               ArgumentOutOfRangeException);
  // The length has to be checked before the first byte is written, so a refused key leaves the
  // earlier one intact.
  EXPECT_EQ(slice.ToArray(), before);
  // A lone surrogate becomes U+FFFD in a key, while the binary form refuses it.
  slice.WriteIndexKey(BsonValue("a\xED\xA0\x80"), 0);
  // The three bytes of the surrogate are replaced by the three of U+FFFD, so the stored length is
  // still 4.
  EXPECT_EQ(Bytes(slice, 0, 6), (std::vector<uint8_t>{0x06, 4, 'a', 0xEF, 0xBF, 0xBD}));
  std::vector<uint8_t> small(8);
  EXPECT_THROW(BufferSlice(small).WriteIndexKey(BsonValue(std::string(20, 'z')), 0),
               IndexOutOfRangeException);
}

TEST(BufferSliceTest, FixedEncodings) {
  std::vector<uint8_t> array(64);
  BufferSlice slice(array, 3, 50);  // odd offset: every load is unaligned
  slice.WriteInt32(-2, 1);
  EXPECT_EQ(slice.ReadInt32(1), -2);
  // Position 1 of the slice is index 4 of the array. Its low byte comes first, and -2 begins with
  // 0xFE.
  EXPECT_EQ(array[4], 0xFE);
  slice.WriteInt64(0x0102030405060708, 5);
  EXPECT_EQ(array[8], 0x08);
  EXPECT_EQ(slice.ReadInt64(5), 0x0102030405060708);
  slice.WriteDouble(1.5, 13);
  EXPECT_EQ(slice.ReadDouble(13), 1.5);
  slice.Write(Decimal::Parse("1.5"), 21);
  EXPECT_EQ(slice.ReadInt32(21), 15);
  // The digits 15 come first and the flags last, 12 bytes on at 33. The scale sits in bits 16 to
  // 23, so one decimal place reads as 0x00010000.
  EXPECT_EQ(slice.ReadInt32(33), 0x00010000);
  EXPECT_EQ(slice.ReadDecimal(21).ToString(), "1.5");
  // These bits lie outside both scale and sign, so the 16 bytes no longer form a valid Decimal.
  slice.WriteInt32(0x7F000000, 33);
  EXPECT_THROW(slice.ReadDecimal(21), ArgumentException);
  slice.Write(PageAddress(0x01020304, 9), 40);
  // The page number takes four bytes, low byte first, at 3 + 40 = 43, and the index follows it at
  // 47.
  EXPECT_EQ(array[43], 0x04);
  EXPECT_EQ(array[47], 9);
  EXPECT_EQ(slice.ReadPageAddress(40), PageAddress(0x01020304, 9));
  Guid guid = Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");
  slice.Write(guid, 0);
  // The first three groups of a Guid are stored low byte first, while the last eight bytes keep
  // the order of the text.
  EXPECT_EQ(Bytes(slice, 0, 8),
            (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66}));
  EXPECT_EQ(slice[8], 0x88);
  EXPECT_EQ(slice.ReadGuid(0), guid);
  EXPECT_EQ(slice.ToString(), "Offset: 3 - Count: 50");
  // The four bytes would end at 3 + 58 + 4 = 65 in an array of 64. Position -4 below falls at
  // index -1.
  EXPECT_THROW(slice.ReadInt32(58), IndexOutOfRangeException);  // past the array
  EXPECT_THROW(slice.ReadInt32(-4), IndexOutOfRangeException);
}

TEST(BufferSliceTest, DateTimesAndTexts) {
  std::vector<uint8_t> array(40);
  BufferSlice slice(array, 4, 30);
  slice.WriteInt64(0, 0);
  DateTime min = slice.ReadDateTime(0);
  EXPECT_TRUE(min.IsMinValue());
  // Zero ticks is the one case here that reads back as Unspecified; the later time comes back as
  // Utc.
  EXPECT_EQ(min.Kind(), DateTimeKind::Unspecified);
  slice.WriteInt64(DateTime::kMaxTicks + 1, 0);
  EXPECT_THROW(slice.ReadDateTime(0), ArgumentOutOfRangeException);
  DateTime local = DateTime(2020, 1, 1, 12, 0, 0, 0, DateTimeKind::Utc).ToLocalTime();
  // A local time is converted before it is stored, so the ticks read back are those of the UTC
  // instant.
  slice.Write(local, 0);
  EXPECT_EQ(slice.ReadDateTime(0).Ticks(), local.ToUniversalTime().Ticks());
  EXPECT_EQ(slice.ReadDateTime(0).Kind(), DateTimeKind::Utc);

  // The explicit length of 5 keeps the part after the embedded zero, which a plain literal would
  // cut off.
  slice.Write(std::string_view("ab\0cd", 5), 10);
  slice[15] = 'e';
  auto [text, length] = slice.ReadCString(10);
  EXPECT_EQ(text, "ab");
  // The length counts the zero as well, so adding it to the position leads to the next field.
  EXPECT_EQ(length, 3);
  BufferSlice tail = slice.Slice(13, 3);  // "cde" with no zero inside the slice
  auto [rest, rest_length] = tail.ReadCString(0);
  EXPECT_EQ(rest, "cd");
  // With no zero to stop at, the last byte of the slice is taken as the terminator: it is counted
  // in the length but left out of the text.
  EXPECT_EQ(rest_length, 3);
  slice[12] = 0xFF;
  EXPECT_EQ(slice.ReadString(10, 3), "ab\xEF\xBF\xBD");  // lenient
}

TEST(BufferSliceTest, ClearAndAll) {
  std::vector<uint8_t> array(20, 7);
  BufferSlice slice(array, 5, 10);
  EXPECT_TRUE(slice.All(7));
  slice.Clear(2, 3);
  EXPECT_EQ(array[7], 0);
  EXPECT_EQ(array[10], 7);
  try {
    // 8 + 3 passes the 10 bytes of the slice, though index 15 still exists in the array. Nothing
    // may be cleared before the check, so position 8, index 13, keeps its 7.
    slice.Clear(8, 3);
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 999);
    EXPECT_STREQ(e.what(), "must fit in this page");
  }
  EXPECT_EQ(array[13], 7);
  slice.Clear();
  EXPECT_TRUE(slice.All(0));
  // Indexes 4 and 15 border the slice on either side, so a clear that ran over by one byte would
  // show here.
  EXPECT_EQ(array[4], 7);
  EXPECT_EQ(array[15], 7);
  EXPECT_TRUE(BufferExtensions::IsFullZero(slice.ToArray()));
}

TEST(BufferExtensionsTest, BinaryOrder) {
  std::vector<uint8_t> a{1, 2}, b{1, 2, 0}, c{2}, d{1, 9}, e, f;
  EXPECT_EQ(BufferExtensions::BinaryCompareTo(&a, &b), -1);
  // The first differing byte decides before length does, so the shorter {2} is greater than {1,
  // 9}.
  EXPECT_EQ(BufferExtensions::BinaryCompareTo(&c, &d), 1);
  EXPECT_EQ(BufferExtensions::BinaryCompareTo(&e, &f), 0);
  // Null ranks below even an empty array, and two nulls tie.
  EXPECT_EQ(BufferExtensions::BinaryCompareTo(nullptr, &e), -1);
  EXPECT_EQ(BufferExtensions::BinaryCompareTo(nullptr, nullptr), 0);
  std::vector<uint8_t> high{0xFF}, low{0x01};
  EXPECT_EQ(BufferExtensions::BinaryCompareTo(&high, &low), 1);  // unsigned bytes
}

}  // namespace
}  // namespace docdb
