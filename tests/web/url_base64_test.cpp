// URL-safe Base64 decoding: both entry points over one table, and the range checks.
#include "web/crypto/url_base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storage/platform_errors.h"

namespace web::url_base64_test {
namespace {

struct DecodeCase {
  const char* text;
  std::optional<std::string> bytes;  // none: FormatError
};

// Both entry points take their cases from this one fixture, so a row added to the table below
// tests the two decoders alike.
class UrlBase64Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(UrlBase64Test, UrlBase64Decodes) {
  const DecodeCase& c = GetParam();
  if (c.bytes)
    EXPECT_EQ(UrlBase64::Decode(c.text), *c.bytes) << c.text;
  else
    EXPECT_THROW(UrlBase64::Decode(c.text), FormatError) << c.text;
}

TEST_P(UrlBase64Test, WebEncodersDecodeTheSame) {
  const DecodeCase& c = GetParam();
  if (c.bytes)
    EXPECT_EQ(WebEncoders::Base64UrlDecode(c.text), *c.bytes) << c.text;
  else
    EXPECT_THROW(WebEncoders::Base64UrlDecode(c.text), FormatError) << c.text;
}

// The first row traced: "-", "_" and "8" stand for 62, 63 and 60, or 111110 111111 111100 in bits;
// the first sixteen give FB FF and the last two are dropped. "YWJjZ", "Y" and "YQ===" fail by
// length, being 5, 1 and 5, which is 1 modulo 4. The other failing rows have four or more
// valid-length bytes but hold a character outside the alphabet or misplaced padding.
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlBase64Test,
    testing::Values(DecodeCase{"-_8", "\xFB\xFF"}, DecodeCase{"YQ", "a"}, DecodeCase{"YQ==", "a"},
                    DecodeCase{"YWI", "ab"}, DecodeCase{"YWJj", "abc"}, DecodeCase{"", ""},
                    DecodeCase{"+/8", "\xFB\xFF"},  // the standard alphabet too
                    DecodeCase{"YWJjZ", std::nullopt}, DecodeCase{"Y", std::nullopt},
                    DecodeCase{"YQ===", std::nullopt}, DecodeCase{"YQ!A", std::nullopt},
                    DecodeCase{"YQ A", std::nullopt}, DecodeCase{"Y=Q=", std::nullopt},
                    DecodeCase{"\xC3\xA9QQ", std::nullopt}));

TEST(WebEncodersTest, DecodesARangeOfTheInput) {
  // Offset 2 and count 3 select "-_8"; the dots around it are not in the alphabet, so reading past
  // either edge would fail.
  EXPECT_EQ(WebEncoders::Base64UrlDecode("..-_8..", 2, 3), "\xFB\xFF");
  EXPECT_EQ(WebEncoders::Base64UrlDecode("..", 2, 0), "");
  // A count of 1 modulo 4 fails before the characters are looked at.
  EXPECT_THROW(WebEncoders::Base64UrlDecode("!!!!!", 0, 5), FormatError);
}

TEST(WebEncodersTest, RefusesARangeOutsideTheInput) {
  // Gives the name of the argument that was refused, or an empty string when the range was
  // accepted.
  auto parameter = [](int offset, int count) -> std::string {
    try {
      WebEncoders::Base64UrlDecode("YWJj", offset, count);
    } catch (const storage::ArgumentError& error) {
      return error.ParamName();
    }
    return "";
  };
  // The input has 4 characters. Range (2, 3) would end at 5, so count is refused; (5, 0) starts
  // past the end and is also reported as count, not offset. Starting exactly at 4 with nothing to
  // read is allowed.
  EXPECT_EQ(parameter(-1, 2), "offset");
  EXPECT_EQ(parameter(0, -1), "count");
  EXPECT_EQ(parameter(2, 3), "count");
  EXPECT_EQ(parameter(5, 0), "count");
  EXPECT_EQ(parameter(4, 0), "");
}

// Padding fills the length up to a multiple of 4: 6 needs 2 and 7 needs 1, so both require 8
// characters. Lengths 5 and 9 leave a remainder of 1, which no padding can complete.
TEST(WebEncodersTest, PaddingFollowsTheRemainder) {
  EXPECT_EQ(WebEncoders::GetNumBase64PaddingCharsToAddForDecode(8), 0);
  EXPECT_EQ(WebEncoders::GetNumBase64PaddingCharsToAddForDecode(6), 2);
  EXPECT_EQ(WebEncoders::GetNumBase64PaddingCharsToAddForDecode(7), 1);
  EXPECT_THROW(WebEncoders::GetNumBase64PaddingCharsToAddForDecode(5), FormatError);
  EXPECT_EQ(WebEncoders::GetArraySizeRequiredToDecode(6), 8);
  EXPECT_EQ(WebEncoders::GetArraySizeRequiredToDecode(7), 8);
  EXPECT_EQ(WebEncoders::GetArraySizeRequiredToDecode(8), 8);
  EXPECT_THROW(WebEncoders::GetArraySizeRequiredToDecode(9), FormatError);
}

}  // namespace
}  // namespace web::url_base64_test
