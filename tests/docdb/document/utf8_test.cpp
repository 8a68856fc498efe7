// Validity of UTF-8 texts, where the check reads eight bytes at a time: a byte outside ASCII in
// any place of a word, of the overlapping last word or of a text shorter than a word is seen.
#include <gtest/gtest.h>

#include <string>

#include "docdb/document/utf8.h"

namespace docdb {
namespace {

TEST(Utf8Test, EveryPlaceOfAWordIsChecked) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"lone continuation byte", "\x80", false},   {"truncated sequence", "\xC3", false},
      {"lone surrogate", "\xED\xA0\x80", false},   {"two-byte letter", "\xC3\xA9", true},
      {"three-byte letter", "\xE2\x82\xAC", true},
  };
  for (const Case& c : cases) {
    for (size_t length = 0; length <= 24; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::string text = std::string(at, 'a') + c.bytes + std::string(length - at, 'b');
        EXPECT_EQ(Utf8::IsValid(text), c.valid) << c.name << " at " << at << " of " << text.size();
      }
    }
  }
  for (size_t length = 0; length <= 24; ++length)
    EXPECT_TRUE(Utf8::IsValid(std::string(length, 'x'))) << length;
}

}  // namespace
}  // namespace docdb
