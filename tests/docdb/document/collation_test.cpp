// Collations: the text form, the culture table and ordinal comparison with or without case.
#include <gtest/gtest.h>

#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/document/lcid.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// Checks that a collation's text is read into a culture number and options and written back in one
// fixed form, that unknown cultures and option names are refused, and that comparison gives -1, 0
// or 1 by code unit, with case counted or not. Compare is the reference here: the last test holds
// CompareAscii to the result Compare gives wherever CompareAscii reaches a decision. The tests
// share no state, so each builds the collations it needs.
TEST(CollationTest, TextFormReadsAndWrites) {
  struct Case {
    const char* text;
    int32_t lcid;
    CompareOptions options;
    const char* written;
  };
  // A text without a slash has no options, and an empty culture gives 127. Options may be a name,
  // a comma list in either order or a number with spaces around it, so " 1 " reads as IgnoreCase.
  // They are written in a fixed order, joined by a comma and a space. Whatever follows a second
  // slash is dropped.
  const Case cases[] = {
      {"", 127, CompareOptions::None, "/None"},
      {"/IgnoreCase", 127, CompareOptions::IgnoreCase, "/IgnoreCase"},
      {"en-US", 0x0409, CompareOptions::None, "en-US/None"},
      {"en-US/IgnoreCase, IgnoreWidth", 0x0409,
       CompareOptions::IgnoreCase | CompareOptions::IgnoreWidth, "en-US/IgnoreCase, IgnoreWidth"},
      {"pt-BR/IgnoreCase/extra", 0x0416, CompareOptions::IgnoreCase, "pt-BR/IgnoreCase"},
      {"/Ordinal", 127, CompareOptions::Ordinal, "/Ordinal"},
      {"de-DE/ 1 ", 0x0407, CompareOptions::IgnoreCase, "de-DE/IgnoreCase"},
      {"fr-FR/IgnoreWidth,IgnoreCase", 0x040C,
       CompareOptions::IgnoreCase | CompareOptions::IgnoreWidth, "fr-FR/IgnoreCase, IgnoreWidth"},
  };
  for (const auto& c : cases) {
    Collation collation(c.text);
    EXPECT_EQ(collation.LCID(), c.lcid) << c.text;
    EXPECT_EQ(collation.SortOptions(), c.options) << c.text;
    EXPECT_EQ(collation.ToString(), c.written) << c.text;
    // The written form must read back to itself: "" is written as "/None", and "/None" is written
    // as "/None" again.
    EXPECT_EQ(Collation(collation.ToString()).ToString(), c.written);
  }
  EXPECT_EQ(Collation::Default().ToString(), "/IgnoreCase");
  EXPECT_EQ(Collation::Binary().ToString(), "/Ordinal");
}

TEST(CollationTest, BadTextsFail) {
  // The culture lookup is exact, so a difference in case or a trailing space fails just as an
  // unknown name does.
  for (const char* name : {"en-us", "en-US ", "xx"}) {
    try {
      Collation collation(name);
      FAIL() << name;
    } catch (const ZoltException& e) {
      EXPECT_EQ(e.ErrorCode(), 0);
      EXPECT_STREQ(e.what(), "Invalid culture name");
    }
  }
  // Option names are case-sensitive too, but a bad one raises ArgumentException, not the
  // ZoltException of a bad culture.
  EXPECT_THROW(Collation("en-US/ignorecase"), ArgumentException);
  EXPECT_THROW(Collation("xx/ignorecase"), ArgumentException);  // options are read first
  EXPECT_THROW(Collation(0x0C1A, CompareOptions::None), ArgumentException);
  // The constructor accepts Ordinal joined with another option; the pair is refused once Compare
  // is called.
  Collation bad(127, CompareOptions::Ordinal | CompareOptions::IgnoreCase);
  EXPECT_THROW(bad.Compare("a", "b"), ArgumentException);
}

TEST(CollationTest, TableHasEveryListedCulture) {
  // Adding or removing a culture changes this count, so the two must be changed together.
  EXPECT_EQ(LCID::Count(), 428u);
  EXPECT_EQ(LCID::GetLCID("nb"), 0x7C14);
  EXPECT_EQ(LCID::GetLCID("no"), 0x0014);
  EXPECT_EQ(LCID::GetLCID("zh"), 0x7804);
  EXPECT_EQ(LCID::GetLCID("zh-Hans"), 0x0004);
  EXPECT_EQ(LCID::GetLCID(""), 127);
  EXPECT_EQ(LCID::GetCulture(0x5C0A), "es-CU");
  EXPECT_EQ(LCID::GetCulture(0x7C92), "ku-Arab");
  // A number outside the table throws instead of falling back to a near one. 0x10407 is 0x0407
  // (de-DE) plus a higher bit, so a lookup by the low 16 bits alone would wrongly find it.
  for (int32_t absent : {0x040A, 0x081A, 0x0C1A, 0x4C09, 0x10407}) {
    EXPECT_THROW(LCID::GetCulture(absent), ArgumentException) << absent;
  }
  EXPECT_EQ(LCID::Current(), 127);
}

TEST(CollationTest, ComparesCodeUnitsWithOrWithoutCase) {
  Collation ignore_case("/IgnoreCase"), ordinal("/Ordinal"), none(""), nonspace("/IgnoreNonSpace");
  struct Case {
    const char* a;
    const char* b;
    int ignore_case, ordinal;
  };
  // The expected values are for a against b. Ordinally "a" (0x61) is above "B" (0x42) and gives 1;
  // with case ignored, A comes before B and gives -1.
  const Case cases[] = {
      {"abc", "ABC", 0, 1},
      {"a", "B", -1, 1},
      {"B", "a", 1, -1},
      {"ab", "abc", -1, -1},
      {"\xC3\xA9", "\xC3\x89", 0, 1},                // é / É
      {"\xF0\x9F\x98\x80", "\xEE\x80\x80", -1, -1},  // U+1F600 sorts as surrogates, before U+E000
      {"\xED\xA0\x80", "\xF0\x9F\x98\x80", -1, -1},  // lone D800 before the pair D83D DE00
      {"stra\xC3\x9F"
       "e",
       "STRASSE", 1, 1},  // ß has no simple upper case
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignore_case.Compare(c.a, c.b), c.ignore_case) << c.a << " / " << c.b;
    // Swapping the arguments must flip the sign, which sorting and searching rely on.
    EXPECT_EQ(ignore_case.Compare(c.b, c.a), -c.ignore_case) << c.b << " / " << c.a;
    EXPECT_EQ(ordinal.Compare(c.a, c.b), c.ordinal) << c.a << " / " << c.b;
    // Without options these pairs order as under Ordinal, not by the rules of a language.
    EXPECT_EQ(none.Compare(c.a, c.b), c.ordinal);
  }
  // The option is accepted, yet e and é still compare as different.
  EXPECT_NE(nonspace.Compare("e", "\xC3\xA9"), 0);
  EXPECT_TRUE(ignore_case.Equals(BsonValue("Abc"), BsonValue("aBC")));
  EXPECT_FALSE(Collation::Binary().Equals(BsonValue("Abc"), BsonValue("aBC")));
}

// CompareAscii decides only where ASCII does, and then as Compare does on the texts' lenient
// decoding, so a page's bytes may be given to it unchecked.
TEST(CollationTest, CompareAsciiDecidesOnlyWhereAsciiDoes) {
  Collation ignore_case("/IgnoreCase"), ordinal("/Ordinal");
  struct Case {
    std::string a, b;
    bool decided;
  };
  // A pair is decided when a difference or the end of a text is reached before a non-ASCII byte
  // has to be weighed. "ab\xC3\xA9" against "aC\xC3\xA9" stops at b and C; "ab" against
  // "a\xC3\xA9" must weigh \xC3 and stays undecided.
  const Case cases[] = {
      {"user123456", "user654321", true},
      {"user1234567890123", "USER1234567890124", true},  // differs after eight equal bytes
      {"abcdefgh", "ABCDEFGH", true},                    // one chunk, case only
      {"abcdefghij", "abcdefghiJ", true},
      {"abc", "abcdefghijk", true},
      {"", "", true},
      {"", "\xC3\xA9", true},  // decided by length, whatever the bytes after
      {"ab\xC3\xA9", "aC\xC3\xA9", true},
      {"user\xFF\xFE", "user", true},  // invalid bytes after the end of the other text
      {"userX\xFF", "userY", true},
      {"\xC3\xA9", "\xC3\x89", false},
      {"abcdefgh\xC3\xA9", "abcdefgh\xC3\xA9", false},  // equal, but not ASCII to the end
      {"a\xC3\xA9", "a\xC3\x89", false},
      {"user\xFF", "user\xC3\xA9", false},
      {"ab", "a\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    for (const Collation* collation : {&ignore_case, &ordinal}) {
      // Both orders are run, since the end of the text or the non-ASCII byte may be on either
      // side.
      for (bool swap : {false, true}) {
        const std::string& a = swap ? c.b : c.a;
        const std::string& b = swap ? c.a : c.b;
        SCOPED_TRACE(a + " / " + b + " " + collation->ToString());
        // 7 is not a comparison result, so finding it afterwards shows that an undecided call left
        // the output alone.
        int result = 7;
        ASSERT_EQ(collation->CompareAscii(a, b, result), c.decided);
        if (c.decided)
          EXPECT_EQ(result, collation->Compare(Utf8::ToLenient(a), b));
        else
          EXPECT_EQ(result, 7);
      }
    }
  }
  Collation bad(127, CompareOptions::Ordinal | CompareOptions::IgnoreCase);
  int result = 0;
  // Where Compare throws for this pair of options, CompareAscii reports no decision, so a caller
  // that then turns to Compare still gets the exception.
  EXPECT_FALSE(bad.CompareAscii("a", "b", result));
}

}  // namespace
}  // namespace docdb
