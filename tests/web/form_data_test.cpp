// URL-encoded forms and query strings: splitting, decoding and case-insensitive lookups.
#include "web/http/form_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web::form_data_test {
namespace {

using Values = std::vector<std::string>;

// Checks how a form text becomes fields and how names and values are escaped. Parse splits the
// text at "&" and at the first "=", decodes both sides and gathers the values of names that differ
// only in case under one field. The lookups then read that field in different ways: all values,
// the values joined, the last one, or an empty text for a missing name. Encoding is checked alone
// and by parsing its result back.
TEST(FormDataTest, RepeatedNamesKeepEveryValueAndPlusIsABlank) {
  FormData form = FormData::Parse("a=1&a=2&b=x+y%21");
  EXPECT_EQ(form.Values("a"), (Values{"1", "2"}));
  // Get joins repeated values with a comma, while Last picks the final one.
  EXPECT_EQ(form.Get("a"), "1,2");
  EXPECT_EQ(form.Last("a"), "2");
  EXPECT_EQ(form.Get("b"), "x y!");
  ASSERT_EQ(form.Fields().size(), 2u);
}

TEST(FormDataTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  FormData form = FormData::Parse("UserName=a&username=b&USERNAME=c");
  EXPECT_EQ(form.Values("username"), (Values{"a", "b", "c"}));
  EXPECT_EQ(form.Get("uSeRnAmE"), form.Get("UserName"));
  EXPECT_TRUE(form.Has("USERNAME"));
  ASSERT_EQ(form.Fields().size(), 1u);
  EXPECT_EQ(form.Fields()[0].name, "UserName");
}

TEST(FormDataTest, AMissingFieldReadsAsEmpty) {
  FormData form = FormData::Parse("a=1");
  EXPECT_FALSE(form.Has("b"));
  // Get and Last tell a missing field from an empty one, which Text does not: it reads both as an
  // empty text.
  EXPECT_EQ(form.Get("b"), std::nullopt);
  EXPECT_EQ(form.Last("b"), std::nullopt);
  EXPECT_EQ(form.Text("b"), "");
  EXPECT_TRUE(form.Values("b").empty());
}

TEST(FormDataTest, AnEmptyValueIsPresent) {
  FormData form = FormData::Parse("a=&b=2");
  EXPECT_TRUE(form.Has("a"));
  EXPECT_EQ(form.Get("a"), "");
}

// The values expected under the name after parsing the text. An empty list means that the form has
// no such field.
struct SplitCase {
  const char* text;
  const char* name;
  Values values;
};

class FormDataSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(FormDataSplitTest, SplitsAtAmpersandAndTheFirstEquals) {
  FormData form = FormData::Parse(GetParam().text);
  EXPECT_EQ(form.Values(GetParam().name), GetParam().values) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, FormDataSplitTest,
    testing::Values(SplitCase{"?x=1", "x", {"1"}},             // a leading "?" is ignored
                    SplitCase{"??x=1", "?x", {"1"}},           // only one
                    SplitCase{"k=a=b", "k", {"a=b"}},          // the first "=" splits
                    SplitCase{"=v", "", {"v"}},                // an empty name
                    SplitCase{"flag&x=1", "", {"flag"}},       // a value without a name
                    SplitCase{"flag&x=1", "flag", {}},         // ... is no name
                    SplitCase{"a=1&&b=2&", "b", {"2"}},        // empty pieces carry nothing
                    SplitCase{"a%3Db=c%26d", "a=b", {"c&d"}},  // escaped separators stay
                    SplitCase{"first+name=J", "first name", {"J"}}));

TEST(FormDataTest, EmptyPiecesAddNoField) {
  EXPECT_TRUE(FormData::Parse("").Empty());
  EXPECT_TRUE(FormData::Parse("?").Empty());
  EXPECT_TRUE(FormData::Parse("&&&").Empty());
}

// Any client may post a form of the largest body to the sign-in: a name lookup that walks every
// earlier field would make such a form cost minutes of a worker.
TEST(FormDataTest, AFullBodyOfDistinctNamesParsesInOnePass) {
  std::string body;
  size_t names = 0;
  // A piece such as "n123456=&" is 9 bytes long, so the 16 left over keep the body below 1 MiB.
  // That makes more than 100,000 different names.
  while (body.size() < 1024 * 1024 - 16)
    body += "n" + std::to_string(names++) + "=&";
  FormData form = FormData::Parse(body);
  EXPECT_EQ(form.Fields().size(), names);
  EXPECT_EQ(form.Fields().back().name, "n" + std::to_string(names - 1));
  // Found in another case among all those names. The lookup below asks for the first number that
  // was not used.
  EXPECT_TRUE(form.Has("N0"));
  EXPECT_FALSE(form.Has("n" + std::to_string(names)));
}

TEST(FormDataTest, FieldsKeepTheOrderOfTheirFirstOccurrence) {
  FormData form = FormData::Parse("b=1&a=2&B=3");
  ASSERT_EQ(form.Fields().size(), 2u);
  EXPECT_EQ(form.Fields()[0].name, "b");
  // "B=3" joins the field "b" and does not move it or add a third.
  EXPECT_EQ(form.Fields()[0].values, (Values{"1", "3"}));
  EXPECT_EQ(form.Fields()[1].name, "a");
}

struct DecodeCase {
  const char* encoded;
  const char* decoded;
};

class PercentDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, DecodesAsUtf8AndKeepsMalformedEscapes) {
  EXPECT_EQ(PercentDecode(GetParam().encoded), GetParam().decoded) << GetParam().encoded;
}

// In "%%41" the first "%" has no two hex digits after it and stays, and the next three characters
// decode to "A". A lone C3 begins a two-byte character that does not follow, so it is replaced.
INSTANTIATE_TEST_SUITE_P(
    Escapes, PercentDecodeTest,
    testing::Values(DecodeCase{"%41%62c", "Abc"}, DecodeCase{"%4a%4A", "JJ"},
                    DecodeCase{"%zz", "%zz"}, DecodeCase{"%4", "%4"}, DecodeCase{"50%", "50%"},
                    DecodeCase{"%%41", "%A"}, DecodeCase{"%4G", "%4G"},
                    DecodeCase{"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},  // été
                    DecodeCase{"\xE2\x82\xAC", "\xE2\x82\xAC"},        // raw UTF-8 stays
                    DecodeCase{"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
                    // Bytes that are not UTF-8 read as U+FFFD.
                    DecodeCase{"a%FFb",
                               "a\xEF\xBF\xBD"
                               "b"},
                    DecodeCase{"%C3", "\xEF\xBF\xBD"}));

TEST(PercentDecodeTest, PlusIsABlankOnlyInForms) {
  // The "+" that comes out of "%2B" must not be turned into a blank in its turn, so blanks are
  // made from the encoded text only.
  EXPECT_EQ(PercentDecode("a+b%2B"), "a b+");
  EXPECT_EQ(PercentDecode("a+b%2B", false), "a+b+");
}

TEST(PercentDecodeTest, KeepsAnEncodedNul) {
  // The length is given because the expected text would otherwise end at its NUL.
  EXPECT_EQ(PercentDecode("a%00b"), std::string("a\0b", 3));
}

TEST(UrlEncodeTest, LeavesOnlyUnreservedCharactersAsTheyAre) {
  EXPECT_EQ(UrlEncode("AZaz09-_.~"), "AZaz09-_.~");
  // A blank is written as "%20" and not as "+", so it decodes the same in forms and elsewhere.
  // Other characters are escaped byte by byte in upper-case hex.
  EXPECT_EQ(UrlEncode("a b&c=d/+%\xC3\xA9"), "a%20b%26c%3Dd%2F%2B%25%C3%A9");
}

TEST(UrlEncodeTest, ParsingAnEncodedValueGivesItBack) {
  // Holds the separators, a plus, a percent sign and characters of two and three bytes, each of
  // which would change the parsed value if it were left unescaped or decoded wrongly.
  const std::string value = "x=1&y=2 + ? # % \xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(FormData::Parse("k=" + UrlEncode(value)).Get("k"), value);
}

}  // namespace
}  // namespace web::form_data_test
