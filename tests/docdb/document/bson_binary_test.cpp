// The binary form across chains of slices: golden bytes, random splits, wanted names, dates and
// hostile bytes.
#include <gtest/gtest.h>

#include <random>

#include "docdb/document/bson_serializer.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/buffer_writer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "random_values.h"

namespace docdb {
namespace {

// Slices of random sizes over one array, with gaps between them that must stay untouched.
struct Chain {
  // The slices keep raw pointers into this array, so it must not be resized once they are made.
  std::vector<uint8_t> array;
  std::vector<BufferSlice> slices;

  Chain(int32_t total, std::mt19937& random, int32_t max_slice) {
    // Sizes are drawn before any slice is made, because the number of slices decides how many gap
    // bytes the array needs, and its storage must be final before slices point into it.
    std::vector<int32_t> sizes;
    for (int32_t left = total; left > 0;) {
      // Gives 1 to max_slice bytes, cut to what is left, so no slice is empty and the sizes add up
      // to total.
      int32_t n = std::min<int32_t>(left, 1 + static_cast<int32_t>(random() % max_slice));
      sizes.push_back(n);
      left -= n;
    }
    // Three gap bytes go before each slice and three after the last. For a total of 10 cut into 4
    // and 6, the array has 10 + 6 + 3 = 19 bytes, with slices at offsets 3 and 10 and the closing
    // gap at 16 to 18.
    array.assign(static_cast<size_t>(total) + sizes.size() * 3 + 3, 0xAB);
    int32_t offset = 3;
    for (int32_t n : sizes) {
      slices.emplace_back(array.data(), static_cast<int32_t>(array.size()), offset, n);
      offset += n + 3;
    }
  }
  // The slices' bytes in chain order with the gaps left out, to compare with a document written in
  // one piece.
  std::vector<uint8_t> Joined() const {
    std::vector<uint8_t> out;
    for (const auto& s : slices) {
      auto part = s.ToArray();
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  // Checks the 0xAB bytes ahead of each slice, starting from the end of the slice before it; this
  // relies on the slices lying in rising offset order.
  bool GapsUntouched() const {
    size_t next = 0;
    for (const auto& s : slices) {
      for (size_t i = next; i < static_cast<size_t>(s.Offset()); ++i)
        if (array[i] != 0xAB)
          return false;
      next = static_cast<size_t>(s.Offset() + s.Count());
    }
    return true;
  }
};

// Spaces may stand only between bytes, and digits must come in pairs, since two characters are
// taken at a time.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

TEST(BsonBinaryTest, GoldenBytes) {
  // The length 0x0E counts itself and the closing zero: 4 for the length, 1 for the type, 4 for
  // "_id" with its zero, 4 for the value and 1 for the end make 14.
  EXPECT_EQ(BsonSerializer::Serialize(BsonDocument{{"_id", 1}}),
            Hex("0E000000 10 5F696400 01000000 00"));
  // One-letter names keep the offsets below easy to work out: the decimal element takes 1 + 2 + 16
  // bytes (4 to 23), each date 1 + 2 + 8 (23 to 34, 34 to 45), and the GUID's header 1 + 2 + 4 + 1
  // (45 to 53). Reordering the fields moves them all.
  BsonDocument doc{{"a", Decimal::Parse("1.5")},
                   {"d", DateTime(1970, 1, 1, 0, 0, 1, 0, DateTimeKind::Utc)},
                   {"m", DateTime::MinValue()},
                   {"g", Guid::Parse("00112233-4455-6677-8899-aabbccddeeff")}};
  auto bytes = BsonSerializer::Serialize(doc);
  // 1.5 is stored as the whole number 15 (0F) with a scale of 1, the 01 in the last group.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 4 + 19),
            Hex("13 6100 0F000000 00000000 00000000 00000100"));
  // Dates are milliseconds from 1970 in little-endian order: one second is 1000, or 0x03E8.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 23, bytes.begin() + 34),
            Hex("09 6400 E803000000000000"));
  // The smallest date lies before 1970, so its count is negative: -62135596800000.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 34, bytes.begin() + 45),
            Hex("09 6D00 0028D3ED7CC7FFFF"));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 45, bytes.begin() + 53),
            Hex("05 6700 10000000 04"));
  // The GUID's first group is stored low byte first, so 00112233 begins with 33.
  EXPECT_EQ(bytes[53], 0x33);
  EXPECT_EQ(static_cast<int32_t>(bytes.size()), doc.GetBytesCount(true));

  // With false, dates come back as local time; with true they stay UTC. The smallest date is left
  // as it is, with no kind.
  BsonDocument back = BsonSerializer::Deserialize(bytes, false);
  EXPECT_TRUE(back["g"].IsGuid());
  EXPECT_TRUE(back["m"].AsDateTime().IsMinValue());
  EXPECT_EQ(back["m"].AsDateTime().Kind(), DateTimeKind::Unspecified);  // not converted
  EXPECT_EQ(back["d"].AsDateTime().Kind(), DateTimeKind::Local);
  EXPECT_EQ(BsonSerializer::Deserialize(bytes, true)["d"].AsDateTime().Kind(), DateTimeKind::Utc);
  // Equal although "d" is UTC in one document and local in the other: the same moment compares
  // equal whatever its kind.
  EXPECT_TRUE(back.Equals(doc));
}

TEST(BsonBinaryTest, UnsupportedKindsAndNamesFail) {
  auto bytes = Hex("12000000 05 6200 02000000 02 0102 00");
  // The literal's length byte says 18 but there are 15 bytes; with the true length in place, the
  // binary subtype 02 is what the read fails on.
  bytes[0] = static_cast<uint8_t>(bytes.size());
  try {
    BsonSerializer::Deserialize(bytes);
    FAIL();
  } catch (const NotSupportedException& e) {
    EXPECT_STREQ(e.what(), "BSON type not supported");
  }
  auto unknown = Hex("0C000000 06 6200 01000000 00");
  EXPECT_THROW(BsonSerializer::Deserialize(unknown), NotSupportedException);
  // The explicit length of 3 keeps the zero inside the name; a plain literal would end at "a".
  // Names end at a zero in the binary form, so such a name could not be read back.
  BsonDocument bad_name{{std::string_view("a\0b", 3), 1}};
  // Room for the whole document, so that the failure comes from the name and not from a full
  // buffer.
  std::vector<uint8_t> array(static_cast<size_t>(bad_name.GetBytesCount(true)));
  BufferWriter writer{BufferSlice(array)};
  try {
    writer.WriteDocument(bad_name, false);
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 212);
  }
  EXPECT_EQ(array[4], 0x10);  // the type byte was already written
  // These three bytes encode a lone surrogate, which is not valid UTF-8, so the text is refused on
  // writing.
  EXPECT_THROW(BsonSerializer::Serialize(BsonDocument{{"s", "\xED\xA0\x80"}}), EncodingException);
  // Empty input is reported as a missing argument, not as a damaged document.
  EXPECT_THROW(BsonSerializer::Deserialize(std::vector<uint8_t>{}), ArgumentNullException);
}

TEST(BsonBinaryTest, WantedNamesStopEarly) {
  auto bytes = BsonSerializer::Serialize(BsonDocument{{"_id", 1}, {"a", 2}, {"b", 3}});
  // Upper case on purpose: wanted names match in any case, and the result is still found under
  // "a".
  std::vector<std::string> wanted{"A"};
  BufferReader reader(BufferSlice(bytes), false);
  auto result = reader.ReadDocument(&wanted);
  ASSERT_TRUE(result.Ok());
  EXPECT_EQ(result.Value.Count(), 1);
  EXPECT_EQ(result.Value["a"].AsInt32(), 2);
  // Stopped right after "a": the 4-byte length, _id (9 bytes), a (7 bytes) and one more byte.
  EXPECT_EQ(reader.Position(), 4 + 9 + 7 + 1);
}

// Bytes of a document of Int32 elements, names written as given (repeats included).
std::vector<uint8_t> Int32Document(const std::vector<std::pair<std::string, int32_t>>& elements) {
  // Four bytes are held for the length, which is known only at the end. Writing the bytes by hand
  // lets a repeated name reach the reader as an element of its own.
  std::vector<uint8_t> out(4, 0);
  for (const auto& [name, value] : elements) {
    out.push_back(0x10);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    // Low byte first; the cast to unsigned gives a negative value its two's complement bytes, so
    // -3 becomes FD FF FF FF.
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
  }
  out.push_back(0);
  // Counts the length field and the closing zero too: one element named "a" gives 4 + 7 + 1 = 12.
  uint32_t length = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

TEST(BsonBinaryTest, RepeatedNamesReplaceTheEarlierValueInPlace) {
  std::vector<std::pair<std::string, int32_t>> many;
  for (int i = 0; i < 100; ++i)
    many.emplace_back("field" + std::to_string(i), i);
  many.emplace_back("FIELD3", -3);  // past the size where lookups use the name index
  many.emplace_back("field99", -99);
  struct Case {
    std::vector<std::pair<std::string, int32_t>> elements;
    std::vector<std::pair<std::string, int32_t>> expected;  // in element order
  };
  // The first spelling and place stay while the last value wins: "a" = 1 then "A" = 2 leaves "a" =
  // 2. The cases also cover the empty name, names of eight and nine letters, and an accented
  // letter whose upper case differs outside ASCII.
  std::vector<Case> cases = {
      {{{"a", 1}, {"A", 2}}, {{"a", 2}}},
      {{{"", 1}, {"abcdefgh", 2}, {"abcdefghi", 3}, {"ABCDEFGH", 4}, {"ABCDEFGHI", 5}},
       {{"", 1}, {"abcdefgh", 4}, {"abcdefghi", 5}}},
      {{{"x", 1}, {"y", 2}, {"x", 3}, {"z", 4}, {"Y", 5}}, {{"x", 3}, {"y", 5}, {"z", 4}}},
      {{{"\xC3\xA9t\xC3\xA9", 1}, {"b", 2}, {"\xC3\x89T\xC3\x89", 3}},
       {{"\xC3\xA9t\xC3\xA9", 3}, {"b", 2}}},
  };
  // The two repeats add no element: 102 are written and 100 expected, with new values at places 3
  // and 99.
  std::vector<std::pair<std::string, int32_t>> many_expected(many.begin(), many.begin() + 100);
  many_expected[3].second = -3;
  many_expected[99].second = -99;
  cases.push_back({many, many_expected});
  for (const auto& c : cases) {
    BsonDocument doc = BsonSerializer::Deserialize(Int32Document(c.elements));
    ASSERT_EQ(doc.Count(), static_cast<int>(c.expected.size()));
    size_t i = 0;
    for (const auto& [name, value] : doc) {
      EXPECT_EQ(name, c.expected[i].first);
      EXPECT_EQ(value.AsInt32(), c.expected[i].second) << name;
      // Comparing addresses shows that the lookup reaches the very slot the iteration visits, not
      // a stale one with the replaced value.
      EXPECT_EQ(doc.Find(FoldName(name)), &value) << name;  // found in any case
      ++i;
    }
    EXPECT_EQ(doc[c.expected.back().first].AsInt32(), c.expected.back().second);
  }
}

// A document read from the binary form keeps its slots in the block sized for the elements it
// read; adding past that size, removing and re-adding must behave as in a document built by Set.
TEST(BsonBinaryTest, ReadDocumentsGrowAndReuseFreedPlacesLikeBuiltOnes) {
  // Element counts around the hashes kept beside the document (8).
  for (int count : {1, 2, 8, 9, 30}) {
    BsonDocument built;
    for (int i = 0; i < count; ++i) {
      built.Set("name" + std::to_string(i),
                i % 2 == 0 ? BsonValue(i) : BsonValue(std::string(20, 'a')));
    }
    auto bytes = BsonSerializer::Serialize(built);
    std::string last = "name" + std::to_string(count - 1);
    // For a count of 1 both wanted names mean the same field, name0; built_partial then also ends
    // up with one element, as its second Set replaces the first.
    std::vector<std::string> wanted{"NAME0", last};
    BufferReader reader(BufferSlice(bytes), false);
    auto partial = reader.ReadDocument(&wanted);
    ASSERT_TRUE(partial.Ok());
    BsonDocument built_partial;
    built_partial.Set("name0", built["name0"]);
    built_partial.Set(last, built[last]);
    // Copying a BsonDocument shares its contents, so the changes below reach built itself.
    // built_partial is a separate document, and the second pair is therefore not affected by the
    // first.
    std::pair<BsonDocument, BsonDocument> pairs[] = {{BsonSerializer::Deserialize(bytes), built},
                                                     {partial.Value, built_partial}};
    for (auto& [doc, reference] : pairs) {
      ASSERT_EQ(doc.Keys(), reference.Keys()) << count;
      // Removing before adding leaves a free place, so the additions below test both its reuse and
      // growth.
      EXPECT_TRUE(doc.Remove("NAME0"));
      reference.Remove("name0");
      for (int i = 0; i < 20; ++i) {  // past the room the read document was made with
        doc.Set("extra" + std::to_string(i), std::string(i, 'x'));
        reference.Set("extra" + std::to_string(i), std::string(i, 'x'));
      }
      doc.Remove("extra3");
      reference.Remove("extra3");
      doc.Set("again", 7);  // takes the most recently freed place
      reference.Set("again", 7);
      EXPECT_EQ(doc.Keys(), reference.Keys()) << count;
      EXPECT_EQ(BsonSerializer::Serialize(doc), BsonSerializer::Serialize(reference)) << count;
      // Names come from the reference, so an element the read document lost shows up as a failed
      // lookup.
      for (const auto& [name, value] : reference) {
        ASSERT_NE(doc.Find(FoldName(name)), nullptr) << name;
        EXPECT_EQ(*doc.Find(FoldName(name)), value) << name;
      }
      EXPECT_EQ(doc.Find("name0"), nullptr);
    }
  }
}

TEST(BsonBinaryTest, ValuesStraddlingSlicesReadAndWriteTheSameBytes) {
  BsonDocument doc{{"text", "abcdefghijklmnop"}, {"n", int64_t{1} << 40}};
  auto flat = BsonSerializer::Serialize(doc);
  // Length field split 2+2, then the text split over three slices.
  std::vector<int32_t> sizes{2, 2, 12, 5, 4};
  int32_t used = 0;
  for (int32_t s : sizes)
    used += s;
  // The last slice takes the rest, 43 - 25 = 18 bytes, so the chain fits the document exactly and
  // the writer must end at its end. The text's letters start at byte 14 and fall 2, 5, 4 and 5 to
  // the last four slices.
  sizes.push_back(static_cast<int32_t>(flat.size()) - used);
  std::vector<uint8_t> array(flat.size() + 10);
  std::vector<BufferSlice> slices;
  int32_t offset = 0;
  for (int32_t s : sizes) {
    slices.emplace_back(array.data(), static_cast<int32_t>(array.size()), offset, s);
    // One unused byte between slices, so a writer running on past a slice's end would leave joined
    // short of the right bytes.
    offset += s + 1;
  }
  BufferWriter writer(slices);
  EXPECT_EQ(writer.WriteDocument(doc, true), static_cast<int32_t>(flat.size()));
  EXPECT_TRUE(writer.IsEOF());
  std::vector<uint8_t> joined;
  for (const auto& s : slices) {
    auto part = s.ToArray();
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, flat);
  BufferReader reader(slices, true);
  auto result = reader.ReadDocument();
  ASSERT_TRUE(result.Ok());
  EXPECT_TRUE(result.Value.Equals(doc));
}

class RandomSplitTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomSplitTest, RandomDocumentsReadBackEqualWithEqualByteCounts) {
  // The seed fixes the text lengths and slice sizes, so a failing round can be run again as it
  // was.
  std::mt19937 random(GetParam());
  test::RandomValues values(GetParam(), {false, true, 4});
  for (int round = 0; round < 150; ++round) {
    BsonDocument doc = values.Document();
    doc.Set("_id", values.Value());
    // Slices here hold at most 40 bytes, so a longer text has to cross from one to the next.
    doc.Set("big", std::string(static_cast<size_t>(random() % 300), 'q'));
    int32_t size = doc.GetBytesCount(true);
    auto flat = BsonSerializer::Serialize(doc);
    ASSERT_EQ(static_cast<int32_t>(flat.size()), size);

    Chain chain(size, random, 1 + static_cast<int32_t>(random() % 40));
    size_t produced = 0;
    // Slices are handed out one at a time as the writer asks, and nullopt ends the chain. The
    // lambda holds chain and produced by reference, so both must outlive the writer.
    BufferWriter writer(BufferSliceSource([&]() -> std::optional<BufferSlice> {
      if (produced == chain.slices.size())
        return std::nullopt;
      return chain.slices[produced++];
    }));
    ASSERT_EQ(writer.WriteDocument(doc, true), size);
    ASSERT_EQ(writer.Position(), size);
    writer.Consume();
    ASSERT_EQ(chain.Joined(), flat);
    ASSERT_TRUE(chain.GapsUntouched());

    BufferReader reader(chain.slices, true);
    auto result = reader.ReadDocument();
    ASSERT_TRUE(result.Ok());
    ASSERT_EQ(reader.Position(), size);
    ASSERT_EQ(result.Value.GetBytesCount(true), size);
    ASSERT_TRUE(result.Value.Equals(doc)) << doc.ToString() << "\n" << result.Value.ToString();
  }
}

// Elements that lie whole in one slice are read as across slices of one byte each, also from
// damaged bytes: the same names in the same order, the same values, the same failure and the
// same elements before it.
TEST_P(RandomSplitTest, OneSliceReadsAsSlicesOfOneByte) {
  std::mt19937 random(GetParam());
  test::RandomValues values(GetParam(), {false, true, 4});
  // GetValue throws the failure kept in a result; its message is returned, or an empty string for
  // a good read, so that outcomes can be compared as text.
  auto failure = [](const Result<BsonDocument>& result) -> std::string {
    try {
      result.GetValue();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  for (int round = 0; round < 300; ++round) {
    BsonDocument doc = values.Document();
    doc.Set("t", std::string(static_cast<size_t>(random() % 20), 't'));
    std::vector<uint8_t> bytes = BsonSerializer::Serialize(doc);
    // Rounds take turns at zero, one and two overwritten bytes. The first four bytes are spared,
    // so the outer length stays right and the damage falls on the elements, including the lengths
    // inside them.
    for (int damage = round % 3; damage > 0; --damage)
      bytes[4 + random() % (bytes.size() - 4)] = static_cast<uint8_t>(random());
    const int32_t size = static_cast<int32_t>(bytes.size());
    std::vector<BufferSlice> bytewise;
    // With one byte per slice, every value longer than a byte crosses slices, while the other
    // reader finds the same bytes whole.
    for (int32_t i = 0; i < size; ++i)
      bytewise.emplace_back(bytes.data(), size, i, 1);
    BufferReader whole(BufferSlice(bytes), true);
    BufferReader split(bytewise, true);
    Result<BsonDocument> a = whole.ReadDocument();
    Result<BsonDocument> b = split.ReadDocument();
    ASSERT_EQ(failure(a), failure(b)) << round;
    // Compared after failures too, since a failed read still hands back the elements before the
    // bad one.
    ASSERT_EQ(a.Value.Keys(), b.Value.Keys()) << round;
    ASSERT_TRUE(a.Value.Equals(b.Value)) << a.Value.ToString() << "\n" << b.Value.ToString();
    // The position is compared only after a good read; where a failed reader stops is left open.
    if (a.Ok()) {
      ASSERT_EQ(whole.Position(), split.Position()) << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSplitTest, ::testing::Values(7u, 8u, 9u));

TEST(BsonBinaryTest, WriterFailsWhenTheSourceRunsOut) {
  BsonDocument doc{{"a", "0123456789"}};
  // The document needs 23 bytes. Ten end inside the text's length field, which starts at byte 7
  // and takes four.
  std::vector<uint8_t> array(10);
  BufferWriter writer{BufferSlice(array)};
  try {
    writer.WriteDocument(doc, true);
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 999);
    EXPECT_STREQ(e.what(), "current value must fit inside defined buffer");
  }
  BufferWriter forward{BufferSlice(array)};
  // Moving one byte past the end of a ten-byte buffer fails like a write does.
  EXPECT_THROW(forward.MoveForward(11), ZoltException);
}

TEST(BsonBinaryTest, HostileBytesFailCleanly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Numbers are little-endian: FBFFFFFF is a length of -5 and FFFFFF7F the largest Int32. The
  // decimal's flags carry a scale of 0x1D, 29, one above the highest a decimal allows, and the
  // date holds the largest Int64.
  std::vector<Case> cases = {
      {"truncated", Hex("0E000000 10 5F696400 0100")},
      {"negative string length", Hex("10000000 02 6100 FBFFFFFF 00 0000")},
      {"huge string length", Hex("10000000 02 6100 FFFFFF7F 00 0000")},
      {"zero string length", Hex("10000000 02 6100 00000000 00 0000")},
      {"huge binary", Hex("10000000 05 6100 FFFFFF7F 00 0000")},
      {"negative binary", Hex("10000000 05 6100 FFFFFFFF 00 0000")},
      {"document length too small", Hex("02000000 00")},
      {"document length too large", Hex("FFFFFF7F 00")},
      {"nested length lies", Hex("14000000 03 6100 FFFFFF7F 10 6200 01000000 00 00")},
      {"name without end", Hex("0A000000 10 61626364")},
      {"bad utf8 name", Hex("0C000000 10 FF00 01000000 00")},
      {"guid of 3 bytes", Hex("10000000 05 6100 03000000 04 010203 00")},
      {"bad decimal flags", Hex("1C000000 13 6400 01000000 00000000 00000000 00001D00 00")},
      {"date out of range", Hex("10000000 09 6400 FFFFFFFFFFFFFF7F 00")},
  };
  // Nested deeper than the limit.
  std::vector<uint8_t> deep;
  const int depth = BsonValue::kMaxNesting + 5;
  for (int i = 0; i < depth; ++i) {
    // Each level adds 8 bytes to the one inside it: length 4, type 1, name 2 and end 1. The
    // innermost claims 13, its own 8 and an empty document of 5. Only the first seven bytes of
    // each level are written, and nothing closes them.
    int32_t len = 5 + (depth - i) * 8;
    for (int k = 0; k < 4; ++k)
      deep.push_back(static_cast<uint8_t>(len >> (8 * k)));
    deep.insert(deep.end(), {0x03, 'a', 0});
  }
  cases.push_back({"deep", deep});
  for (const auto& c : cases) {
    try {
      BsonSerializer::Deserialize(c.bytes);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << " was read";
    } catch (const ZoltException& e) {
      // Only a ZoltException has its code checked, and 201 is the code for nesting too deep. Other
      // standard exceptions pass as they are.
      EXPECT_TRUE(e.ErrorCode() == 999 || e.ErrorCode() == 201) << c.name << ": " << e.what();
    } catch (const std::exception& e) {
      SUCCEED() << c.name << ": " << e.what();
    }
  }
}

// A slice may claim more bytes than its array holds; reading stops at the array's end.
TEST(BsonBinaryTest, ASliceLongerThanItsArrayIsNotReadPastTheArray) {
  std::vector<uint8_t> bytes =
      BsonSerializer::Serialize(BsonDocument{{"a", 1}, {"text", "a text of some length"}});
  const int32_t count = static_cast<int32_t>(bytes.size());
  for (int32_t short_by : {1, 5, 20}) {
    // The vector really holds all count bytes; only the array length given to the slice is short.
    // Of the 44 bytes, 1 fewer drops the closing zero, while 5 and 20 fewer cut the text.
    BufferReader reader(BufferSlice(bytes.data(), count - short_by, 0, count), true);
    EXPECT_THROW(reader.ReadDocument().GetValue(), IndexOutOfRangeException) << short_by;
  }
}

// A failed read hands back the elements read before the one that failed, and nothing of that
// one, also when it fails inside a sub-document.
TEST(BsonBinaryTest, AFailedReadKeepsTheElementsBeforeTheFailingOne) {
  struct Case {
    BsonDocument document;
    // Must be the offset of the length field itself, as four bytes are overwritten from there.
    size_t length_at;  // a text's length, made to lie
  };
  // Both sums start with the document length, _id and a: 20 bytes. Adding type and name gives 23
  // for "b". For the nested "y" the sub-document's length (4), "x" (7) and the type and name of
  // "y" (3) lead to 37.
  const Case cases[] = {
      {BsonDocument{{"_id", 1}, {"a", 2}, {"b", "text"}}, 4 + 9 + 7 + 3},
      {BsonDocument{{"_id", 1}, {"a", 2}, {"n", BsonDocument{{"x", 1}, {"y", "t"}}}},
       4 + 9 + 7 + 3 + 4 + 7 + 3},
  };
  for (const auto& c : cases) {
    auto bytes = BsonSerializer::Serialize(c.document);
    // Writes FF FF FF 7F, a text length of 2147483647, far beyond the bytes there are.
    for (size_t i = 0; i < 4; ++i)
      bytes[c.length_at + i] = i == 3 ? 0x7F : 0xFF;
    BufferReader reader(BufferSlice(bytes), false);
    auto result = reader.ReadDocument();
    EXPECT_TRUE(result.Fail());
    // In the second case "x" was read before "y" failed, yet "n" is missing as a whole: a
    // half-read sub-document is not kept.
    EXPECT_EQ(result.Value.Keys(), (std::vector<std::string>{"_id", "a"}));
    EXPECT_EQ(BsonSerializer::Serialize(result.Value),
              BsonSerializer::Serialize(BsonDocument{{"_id", 1}, {"a", 2}}));
  }
}

TEST(BsonBinaryTest, DeepDocumentsAreRefusedWhenSized) {
  BsonDocument root;
  // Shares the root's contents, so what is set through current becomes part of root.
  BsonDocument current = root;
  for (int i = 0; i < BsonValue::kMaxNesting + 1; ++i) {
    BsonDocument child;
    // The child goes in while still empty; the next turn fills it through current, and the parent
    // sees it. Set accepts the excess depth, and the limit is met when the document is sized.
    current.Set("c", child);
    current = child;
  }
  try {
    root.GetBytesCount(true);
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 201);
  }
}

TEST(BsonBinaryTest, IndexKeysOnAStreamKeepTheirDateSense) {
  DateTime when(2021, 3, 4, 5, 6, 7, 8, DateTimeKind::Utc);
  std::vector<uint8_t> array(64);
  BufferWriter writer{BufferSlice(array)};
  writer.WriteIndexKey(BsonValue(when));
  writer.WriteIndexKey(BsonValue("xyz"));
  // The flag works the other way round from Deserialize in GoldenBytes: here false gives UTC and
  // true gives local time. Swapping the two would change the kind of dates read from index keys.
  BufferReader clear{BufferSlice(array), false};
  EXPECT_EQ(clear.ReadIndexKey().AsDateTime().Kind(), DateTimeKind::Utc);
  // Keys carry no separator that the caller must skip; each read leaves the reader at the next
  // one, so they come back in the order written.
  EXPECT_EQ(clear.ReadIndexKey().AsString(), "xyz");
  BufferReader set{BufferSlice(array), true};
  BsonValue local = set.ReadIndexKey();
  EXPECT_EQ(local.AsDateTime().Kind(), DateTimeKind::Local);
  EXPECT_TRUE(local.Equals(BsonValue(when)));
}

}  // namespace
}  // namespace docdb
