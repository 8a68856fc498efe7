// Extended JSON: the writer's texts, the lenient reader, and values surviving the round trip.
#include <gtest/gtest.h>

#include <cmath>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/json_reader.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/zolt_exception.h"
#include "random_values.h"

namespace docdb {
namespace {

std::string Json(const BsonValue& value) {
  return JsonSerializer::Serialize(value);
}

TEST(JsonWriterTest, TextOfEachKind) {
  struct Case {
    BsonValue value;
    const char* text;
  };
  // In the document case _id moves to the front although it was added second, while b and a keep
  // their order of insertion.
  const Case cases[] = {
      {BsonValue(), "null"},
      {true, "true"},
      {-12, "-12"},
      {int64_t{5}, R"({"$numberLong":"5"})"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333"},
      {1e20, "100000000000000000000.0"},
      {1e-10, "0.0"},
      {-1.5, "-1.5"},
      {0.9999999999, "1.0"},
      {123456789.123456789, "123456789.123457"},
      {std::nan(""), "null"},
      {INFINITY, "null"},
      {Decimal::Parse("1.50"), R"({"$numberDecimal":"1.50"})"},
      {BsonValue(BsonValue::Bytes{1, 2, 3}), R"({"$binary":"AQID"})"},
      {ObjectId::FromHex("507f1f77bcf86cd799439011"), R"({"$oid":"507f1f77bcf86cd799439011"})"},
      {Guid::Parse("00112233-4455-6677-8899-AABBCCDDEEFF"),
       R"({"$guid":"00112233-4455-6677-8899-aabbccddeeff"})"},
      {DateTime(2024, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc),
       R"({"$date":"2024-01-02T03:04:05.0060000Z"})"},
      {DateTime::MinValue(), R"({"$date":"0001-01-01T00:00:00.0000000Z"})"},
      {BsonValue::MinValue, R"({"$minValue":"1"})"},
      {BsonValue::MaxValue, R"({"$maxValue":"1"})"},
      {BsonDocument{{"b", BsonDocument()}, {"_id", 1}, {"a", BsonArray{1, 2}}},
       R"({"_id":1,"b":{},"a":[1,2]})"},
      {BsonDocument{{"q\"x\x01", 1}}, R"({"q\"x\u0001":1})"},  // names are escaped like texts
  };
  for (const auto& c : cases)
    EXPECT_EQ(Json(c.value), c.text);
  // A local time is written as the UTC instant it stands for, so the expected text holds in
  // whatever zone the test runs.
  DateTime local = DateTime(2024, 7, 1, 12, 0, 0, 0, DateTimeKind::Utc).ToLocalTime();
  EXPECT_EQ(Json(local), R"({"$date":"2024-07-01T12:00:00.0000000Z"})");
}

TEST(JsonWriterTest, EscapesByUnicodeCategory) {
  struct Case {
    const char* text;
    const char* json;
  };
  // Escapes are made from UTF-16 units: the four-byte emoji gives the pair d83d and de00, and the
  // three bytes ED A0 80 give the lone surrogate d800. The slash in the third case stays
  // unescaped.
  const Case cases[] = {
      {"\t\xC3\xA9", "\"\\t\xC3\xA9\""},  // tab escaped, é as is
      {"\x01", "\"\\u0001\""},            // control
      {"\"\\/\b\f\n\r", "\"\\\"\\\\/\\b\\f\\n\\r\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // one escape per surrogate
      {"\xED\xA0\x80", "\"\\ud800\""},             // a lone surrogate
      {"\xE2\x80\xA8", "\"\\u2028\""},             // line separator
      {"\xCA\xB0", "\"\\u02b0\""},                 // modifier letter
      {"e\xCC\x81", "\"e\\u0301\""},               // combining mark
      {"\xEE\x80\x80", "\"\\ue000\""},             // private use
      {"\xC2\xA0\xE2\x82\xAC\xCB\x82",
       "\"\xC2\xA0\xE2\x82\xAC\xCB\x82\""},  // space, currency, modifier symbol
      {"\x7F", "\"\\u007f\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Json(BsonValue(c.text)), c.json) << c.text;
}

// A nested document starts on its own line below its name, leaving a space after the colon.
// Extended values such as $oid stay on one line, and so do empty documents and arrays.
TEST(JsonWriterTest, IndentedLayout) {
  BsonDocument doc{{"_id", 1}, {"a", BsonDocument{{"b", 2}}}};
  EXPECT_EQ(JsonSerializer::Serialize(doc, true),
            "{\n    \"_id\": 1,\n    \"a\": \n    {\n        \"b\": 2\n    }\n}");
  BsonArray array{1, BsonDocument{{"o", ObjectId::FromHex("507f1f77bcf86cd799439011")}},
                  BsonArray()};
  EXPECT_EQ(JsonSerializer::Serialize(array, true),
            "[\n    1,\n    {\n        \"o\": {\"$oid\": \"507f1f77bcf86cd799439011\"}\n    },\n   "
            " []\n]");
  EXPECT_EQ(JsonSerializer::Serialize(BsonDocument(), true), "{}");
}

// The type column pins the kind chosen for a number: 5 is Int32, 3000000000 no longer fits and is
// Int64, and 2.0 or 1e3 is Double.
TEST(JsonReaderTest, ReadsLeniently) {
  struct Case {
    const char* json;
    BsonValue expected;
    BsonType type;
  };
  // Commas may be missing or trailing, names may be unquoted, and the last of two equal names
  // wins. An extended name counts only when it comes first, so {"x":1,"$oid":...} stays a plain
  // document, as does the unknown $foo. The content of $minValue and $maxValue is not looked at.
  // The date at 05:04:05 with offset +02:00 is 03:04:05 UTC, and its .0067891 seconds end as 6 ms.
  // Text after the first value is ignored.
  const Case cases[] = {
      {"5", 5, BsonType::Int32},
      {"-5", -5, BsonType::Int32},
      {"-2147483648", INT32_MIN, BsonType::Int32},
      {"3000000000", int64_t{3000000000}, BsonType::Int64},
      {R"({"$numberLong":"5"})", int64_t{5}, BsonType::Int64},
      {R"({"$numberLong": " -7 "})", int64_t{-7}, BsonType::Int64},
      {"2.0", 2.0, BsonType::Double},
      {"1e3", 1000.0, BsonType::Double},
      {"-0.5", -0.5, BsonType::Double},
      {"1e400", INFINITY, BsonType::Double},
      {"null", BsonValue(), BsonType::Null},
      {"", BsonValue(), BsonType::Null},
      {"True", true, BsonType::Boolean},
      {"TRUE", true, BsonType::Boolean},
      {"false", false, BsonType::Boolean},
      {"'single'", "single", BsonType::String},
      {"{a: 1}", BsonDocument{{"a", 1}}, BsonType::Document},
      {R"({"a":1 "b":2})", BsonDocument{{"a", 1}, {"b", 2}}, BsonType::Document},
      {R"({"a":1,})", BsonDocument{{"a", 1}}, BsonType::Document},
      {R"({"a":1,"a":2})", BsonDocument{{"a", 2}}, BsonType::Document},
      {R"({"":1})", BsonDocument{{"", 1}}, BsonType::Document},
      {"[1 2,]", BsonArray{1, 2}, BsonType::Array},
      {R"({"$oid":"507f1f77bcf86cd799439011"})", ObjectId::FromHex("507f1f77bcf86cd799439011"),
       BsonType::ObjectId},
      {R"({"x":1,"$oid":"507f1f77bcf86cd799439011"})",
       BsonDocument{{"x", 1}, {"$oid", "507f1f77bcf86cd799439011"}}, BsonType::Document},
      {R"({"$foo":1})", BsonDocument{{"$foo", 1}}, BsonType::Document},
      {R"({"$minValue":0})", BsonValue::MinValue, BsonType::MinValue},
      {R"({"$maxValue":"x"})", BsonValue::MaxValue, BsonType::MaxValue},
      {R"({"$numberDecimal":"1.50"})", Decimal::Parse("1.5"), BsonType::Decimal},
      {R"({"$binary":"AQID"})", BsonValue(BsonValue::Bytes{1, 2, 3}), BsonType::Binary},
      {R"({"$guid":"00112233-4455-6677-8899-aabbccddeeff"})",
       Guid::Parse("00112233445566778899aabbccddeeff"), BsonType::Guid},
      {R"({"$date":"2024-01-02T03:04:05.0060000Z"})",
       DateTime(2024, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc), BsonType::DateTime},
      {R"({"$date":"2024-01-02"})", DateTime(2024, 1, 2, 0, 0, 0, 0, DateTimeKind::Utc),
       BsonType::DateTime},
      {R"({"$date":"2024-01-02T05:04:05.0067891+02:00"})",
       DateTime(2024, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc), BsonType::DateTime},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80", BsonType::String},
      {"[1] trailing", BsonArray{1}, BsonType::Array},
  };
  for (const auto& c : cases) {
    BsonValue value = JsonSerializer::Deserialize(c.json);
    EXPECT_EQ(value.Type(), c.type) << c.json;
    EXPECT_TRUE(value.Equals(c.expected)) << c.json << " read as " << value.ToString();
  }
  // The date comes back with the Local kind although its text ends in Z, so code that reads the
  // clock fields must convert first.
  BsonValue date = JsonSerializer::Deserialize(R"({"$date":"2024-01-02T03:04:05Z"})");
  EXPECT_EQ(date.AsDateTime().Kind(), DateTimeKind::Local);
  // Equals accepted 1.5 for 1.50 in the table above, so only the text shows that the trailing zero
  // survives.
  EXPECT_EQ(JsonSerializer::Deserialize(R"({"$numberDecimal":"1.50"})").AsDecimal().ToString(),
            "1.50");
}

// The messages are compared whole, position included. Positions do not share one origin: the word
// nope at the very start is reported at 1, while a lone } is at 0, and the comma after the $oid
// text, the 35th character, is at 34.
TEST(JsonReaderTest, SyntaxErrorsNameTheToken) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"- 5", "Unexpected token ` ` in position 2."},
      {R"({"$oid":"507f1f77bcf86cd799439011","a":1})", "Unexpected token `,` in position 34."},
      {"{", "Unexpected token `[EOF]` in position 2."},
      {"[1,", "Unexpected token `[EOF]` in position 4."},
      {"{\"a\" 1}", "Unexpected token `1` in position 6."},
      {"{1:2}", "Unexpected token `1` in position 2."},
      {"nope", "Unexpected token `nope` in position 1."},
      {"}", "Unexpected token `}` in position 0."},
  };
  for (const auto& c : cases) {
    try {
      JsonSerializer::Deserialize(c.json);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.json;
    } catch (const ZoltException& e) {
      EXPECT_EQ(e.ErrorCode(), 203) << c.json;
      EXPECT_STREQ(e.what(), c.message) << c.json;
    }
  }
  // From here the tokens are acceptable but their content is not, and the platform exception types
  // are expected instead of error 203. The twenty digits of 99999999999999999999 exceed the Int64
  // range, which gives an overflow rather than a fall back to Double.
  EXPECT_THROW(JsonSerializer::Deserialize("1e5.3"), FormatException);
  EXPECT_THROW(JsonSerializer::Deserialize("99999999999999999999"), OverflowException);
  EXPECT_THROW(JsonSerializer::Deserialize(R"({"$oid":"12"})"), ArgumentException);
  EXPECT_THROW(JsonSerializer::Deserialize(R"({"$date":"yesterday"})"), FormatException);
  EXPECT_THROW(JsonSerializer::Deserialize(R"({"$binary":"A"})"), FormatException);
  EXPECT_THROW(JsonSerializer::Deserialize(R"({"$guid":"xyz"})"), FormatException);
  EXPECT_THROW(JsonSerializer::Deserialize(R"({"$numberLong":"1.5"})"), FormatException);
}

// The limit is inclusive: kMaxNesting brackets are read, one more is refused with the same code
// 203 as a syntax error.
TEST(JsonReaderTest, NestingIsBounded) {
  std::string deep(BsonValue::kMaxNesting + 1, '[');
  try {
    JsonSerializer::Deserialize(deep);
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 203);
  }
  std::string ok(BsonValue::kMaxNesting, '[');
  ok += std::string(BsonValue::kMaxNesting, ']');
  EXPECT_TRUE(JsonSerializer::Deserialize(ok).IsArray());
  // Documents must be bounded as well as arrays. At 100000 levels, a reader that recursed once per
  // level without a limit could exhaust the stack.
  std::string objects;
  for (int i = 0; i < 100000; ++i)
    objects += "{a:";
  EXPECT_THROW(JsonSerializer::Deserialize(objects), ZoltException);
}

// Items are pulled one per call, with the same leniency as a whole read: here a comma is missing
// before "x" and one trails at the end.
TEST(JsonReaderTest, ArrayItemsOneAtATime) {
  JsonReader reader(std::string(R"([1, {"a": 2} "x",])"));
  std::vector<BsonValue> items;
  // The loop ends when no item comes, which is separate from an item whose value is null.
  while (auto item = reader.NextArrayItem())
    items.push_back(*item);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].AsString(), "x");
  // Asking again after the end has to stay harmless and give nothing.
  EXPECT_FALSE(reader.NextArrayItem());
  JsonReader lazy(std::string("[7]"));
  // Gives a function that yields the next item on each call, and an empty result once the array is
  // done.
  auto next = lazy.DeserializeArray();
  EXPECT_EQ(next()->AsInt32(), 7);
  EXPECT_FALSE(next());
  // Blank input counts as an array without items, whereas a value of another kind, as below,
  // throws.
  JsonReader empty(std::string("  "));
  EXPECT_FALSE(empty.NextArrayItem());
  JsonReader wrong(std::string("{}"));
  EXPECT_THROW(wrong.NextArrayItem(), ZoltException);
}

// The reader works on the caller's tokenizer and shares its position. It starts after INSERT and
// must stop right behind the closing brace; if it consumed one token more, the last check would
// not find "rest".
TEST(JsonReaderTest, ContinuesOnAPositionedTokenizer) {
  Tokenizer tokenizer(std::string(R"(INSERT {"a": 1} rest)"));
  tokenizer.ReadToken();  // INSERT
  JsonReader reader(tokenizer);
  EXPECT_TRUE(reader.Deserialize().Equals(BsonDocument{{"a", 1}}));
  EXPECT_EQ(tokenizer.ReadToken().Value, "rest");
}

class JsonRoundTripTest : public ::testing::TestWithParam<uint32_t> {};

// The seed is the test parameter, so a failing value can be produced again.
TEST_P(JsonRoundTripTest, ValuesSurviveTheText) {
  test::RandomValues random(GetParam(), {true, false, 4});
  for (int i = 0; i < 400; ++i) {
    BsonValue value = random.Value();
    std::string compact = JsonSerializer::Serialize(value);
    BsonValue back = JsonSerializer::Deserialize(compact);
    ASSERT_TRUE(back.Equals(value)) << compact << " read as " << back.ToString();
    // Comparing the texts as well catches changes that Equals might let pass, such as an Int64 5,
    // written with $numberLong, coming back as the Int32 5.
    ASSERT_EQ(JsonSerializer::Serialize(back), compact);
    // The indented layout goes through the same reader, so its additional line breaks and spaces
    // must not alter the value.
    BsonValue pretty = JsonSerializer::Deserialize(JsonSerializer::Serialize(value, true));
    ASSERT_TRUE(pretty.Equals(value)) << JsonSerializer::Serialize(value, true);
  }
}

// Each seed runs as a test of its own with 400 values; adding a seed widens the coverage.
INSTANTIATE_TEST_SUITE_P(Seeds, JsonRoundTripTest, ::testing::Values(11u, 12u, 13u));

}  // namespace
}  // namespace docdb
