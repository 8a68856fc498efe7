// LIKE matching, the word test and the literal prefix of a LIKE pattern.
#include "docdb/document/string_extensions.h"

#include <gtest/gtest.h>

#include "docdb/document/collation.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// One row holds two expectations for the same match: the result under the binary collation and the
// result when case is ignored.
struct LikeCase {
  const char* text;
  const char* pattern;
  bool binary;
  bool ignore_case;
};

TEST(SqlLikeTest, Table) {
  const Collation ignore("/IgnoreCase");
  for (const LikeCase& c : {
           // In the row xaab against %ab, the first a is followed by another a, so the matcher has
           // to go back and try the second one. An underscore stands for a whole character, not a
           // byte: against CAF_ it takes both bytes of the last letter.
           LikeCase{"abc", "abc", true, true},
           LikeCase{"abc", "abd", false, false},
           LikeCase{"abc", "%", true, true},
           LikeCase{"aXbc", "a%bc", true, true},
           LikeCase{"abc", "abc%%", true, true},
           LikeCase{"abc", "a%", true, true},
           LikeCase{"abc", "%c", true, true},
           LikeCase{"abc", "a_c", true, true},
           LikeCase{"abc", "%b%", true, true},
           LikeCase{"abc", "ab", false, false},
           LikeCase{"", "", true, true},
           LikeCase{"", "%", true, true},
           LikeCase{"", "_", false, false},
           LikeCase{"ABC", "a%", false, true},
           LikeCase{"ab", "a%_", false, false},
           LikeCase{"abab", "%ab", true, true},
           LikeCase{"xaab", "%ab", true, true},
           LikeCase{"caf\xC3\xA9", "CAF_", false, true},
           LikeCase{"\xC3\xA9t\xC3\xA9", "\xC3\x89%", false, true},
           // A run of several % backtracks like one (it used to move before the text's start).
           LikeCase{"ab", "%%%ac", false, false},
           LikeCase{"xxab", "%%%ab", true, true},
           LikeCase{"aXbYc", "a%%b%%c", true, true},
       }) {
    EXPECT_EQ(StringExtensions::SqlLike(c.text, c.pattern, Collation::Binary()), c.binary)
        << c.text << " LIKE " << c.pattern;
    EXPECT_EQ(StringExtensions::SqlLike(c.text, c.pattern, ignore), c.ignore_case)
        << c.text << " LIKE " << c.pattern << " ignoring case";
  }
}

TEST(SqlLikeTest, InvalidOptionsFailWhenCompared) {
  // Built outside EXPECT_THROW on purpose: the constructor has to accept this combination, and
  // only the comparison may reject it.
  Collation invalid(127, CompareOptions::Ordinal | CompareOptions::IgnoreCase);
  EXPECT_THROW(StringExtensions::SqlLike("a", "a", invalid), ArgumentException);
}

TEST(SqlLikeTest, StartsWith) {
  struct Case {
    const char* pattern;
    const char* prefix;
    // For patterns with a %, tells whether anything follows it: abc% is settled by its prefix,
    // while abc%def still needs a full match. A leading % leaves an empty prefix.
    bool more;
  };
  for (const Case& c :
       {Case{"abc%", "abc", false}, Case{"abc%def", "abc", true}, Case{"abc", "abc", false},
        Case{"%abc", "", true}, Case{"abc_", "abc", false}}) {
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool more = !c.more;
    EXPECT_EQ(StringExtensions::SqlLikeStartsWith(c.pattern, more), c.prefix) << c.pattern;
    EXPECT_EQ(more, c.more) << c.pattern;
  }
}

TEST(StringExtensionsTest, WordsBlanksAndSha1) {
  EXPECT_TRUE(StringExtensions::IsWord("_a1"));
  EXPECT_TRUE(StringExtensions::IsWord("$x"));
  EXPECT_TRUE(StringExtensions::IsWord("caf\xC3\xA9"));
  EXPECT_FALSE(StringExtensions::IsWord("1a"));
  EXPECT_FALSE(StringExtensions::IsWord("a b"));
  EXPECT_FALSE(StringExtensions::IsWord(""));
  // The last character is a two-byte non-breaking space, which counts as white space here.
  EXPECT_TRUE(StringExtensions::IsNullOrWhiteSpace(" \t\xC2\xA0"));
  EXPECT_FALSE(StringExtensions::IsNullOrWhiteSpace(" x "));
  // The digest is expected as upper-case hexadecimal, two digits for each of its 20 bytes.
  EXPECT_EQ(StringExtensions::Sha1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

}  // namespace
}  // namespace docdb
