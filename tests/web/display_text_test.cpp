// The header's and the event rows' text forms: word capitals as the regular expression \b\w
// finds them, upper-casing by the simple Unicode mapping, and tags stripped as "<[^>]+>" would.
#include "web/api/display_text.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of input and expected text through the three display helpers: word capitals,
// upper-casing and tag removal. The tables hold the edges of each rule, such as bytes that are not
// UTF-8, which have to come through unchanged.
TEST(DisplayTextTest, FirstLetterOfEveryWordIsUpperCased) {
  // Digits and the underscore are word characters, so "3rd" and the y of "x_y" start no word. An
  // apostrophe, a hyphen or the byte FF ends one.
  const std::pair<const char*, const char*> cases[] = {
      {"jane van doe", "Jane Van Doe"},
      {"a b", "A B"},
      {"\xC3\xA9lodie o'brien", "\xC3\x89lodie O'Brien"},
      {"mary-jane x_y", "Mary-Jane X_y"},
      {"3rd street", "3rd Street"},
      {"ALREADY up", "ALREADY Up"},
      {"  two  blanks ", "  Two  Blanks "},
      {"\xFF"
       "abc",
       "\xFF"
       "Abc"},
      {"", ""},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(web::FirstLettersUpper(text), want) << text;
}

TEST(DisplayTextTest, UpperCaseMapsEachCharacterAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.com", "EXAMPLE.COM"},
      {"\xC3\xA9t\xC3\xA9.fr", "\xC3\x89T\xC3\x89.FR"},
      {"stra\xC3\x9F"
       "e.de",
       "STRA\xC3\x9F"
       "E.DE"},
      {"x\xFFy", "X\xFFY"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(web::UpperCase(text), want) << text;
}

TEST(DisplayTextTest, TagsAreRemovedButABareAngleStays) {
  // In "<<b>>" the match runs from the first "<" to the first ">", which leaves one ">".
  const std::pair<const char*, const char*> cases[] = {
      {"<span class=\"label label-success\">Success</span>", "Success"},
      {"a <> b", "a <> b"},
      {"x < y", "x < y"},
      {"<<b>>", ">"},
      {"1 <i>2</i> 3", "1 2 3"},
      {"", ""},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(web::WithoutTags(text), want) << text;
}

}  // namespace
