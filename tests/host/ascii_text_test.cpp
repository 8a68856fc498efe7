// The text helpers the providers and the Google wrappers share: what counts as a blank, and that
// trimming keeps inner blanks and bytes outside ASCII as they are.
#include "host/ascii_text.h"

#include <gtest/gtest.h>

namespace host {
namespace {

struct TrimCase {
  std::string text;
  std::string_view blanks;
  std::string trimmed;
};

TEST(AsciiText, TrimAnyRemovesOnlyOuterCharactersOfTheSet) {
  const TrimCase cases[] = {
      {"", " \t", ""},
      {" \t ", " \t", ""},
      {"  a b  ", " ", "a b"},
      {"\r\nkey\r\n", " \t", "\r\nkey\r\n"},
      {"\r\nkey\r\n", kWhitespace, "key"},
      {"//folder/name//", "/", "folder/name"},
      {"\v\f\xC3\xA9\v", kWhitespace, "\xC3\xA9"},
  };
  for (const TrimCase& c : cases)
    EXPECT_EQ(TrimAny(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
}

TEST(AsciiText, BlankMeansEmptyOrOnlyCharactersOfTheSet) {
  EXPECT_TRUE(IsBlankOf("", " "));
  EXPECT_TRUE(IsBlankOf(" \t\r", " \t\r"));
  EXPECT_FALSE(IsBlankOf(" \n", " \t\r"));
  EXPECT_FALSE(IsBlankOf(" x ", kWhitespace));
  EXPECT_TRUE(IsBlankOrMissing(std::nullopt));
  EXPECT_TRUE(IsBlankOrMissing(std::string("\t\n\v\f\r ")));
  EXPECT_FALSE(IsBlankOrMissing(std::string(" id ")));
}

TEST(AsciiText, LowerAsciiLeavesOtherBytesAlone) {
  EXPECT_EQ(LowerAscii("Content-TYPE"), "content-type");
  EXPECT_EQ(LowerAscii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_EQ(LowerAscii(""), "");
}

}  // namespace
}  // namespace host
