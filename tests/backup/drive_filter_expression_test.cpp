// The Drive filter language: compile errors with their texts and UTF-16 positions, evaluation
// of every operator and property over files with and without each member, exact decimals,
// dates in the server's local time, the case rules and the nesting and length limits.
#include "backup/drive_filter_expression.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "records/drive_file.h"
#include "tests/support/scoped_time_zone.h"

namespace backup {
namespace {

using Filter = DriveFilterExpression;

// Folds both outcomes into one string, so a table row can expect either an error text or the
// marker "<compiled>". Only DriveFilterFormatException is caught; an exception of another type
// escapes and fails the calling test.
std::string FilterCompileError(const std::string& rule) {
  try {
    Filter::Parse(rule);
    return "<compiled>";
  } catch (const DriveFilterFormatException& e) {
    return e.what();
  }
}

// One rule with the whole text its refusal must carry. The text is compared for equality, so a
// change in wording, punctuation or position breaks the row.
struct FilterErrorCase {
  std::string rule;
  std::string message;
};

// Positions start at 0. A complaint about something already read gives the place of the next
// token: in "Foo = 1" the unknown name is reported at 4, where '=' stands, and in "Name = 1" the
// wrong value is reported at 8, the end of the text. A bad character or number is reported where
// it starts, as with the '-' at 7 in "Size > -1".
TEST(DriveFilterExpressionTest, CompileErrorsCarryTheirTextsAndPositions) {
  const std::vector<FilterErrorCase> cases = {
      // The edge cases of the language.
      {"Size > -1", "Unsupported character '-' at position 7."},
      {"Size > 10 KB", "Unexpected text after the filter expression. Position 10."},
      {"Starred > false", "Boolean properties only support equality comparisons. Position 15."},
      {"Name.Like('x')",
       "Only Contains, StartsWith, and EndsWith string methods are supported. Position 5."},
      {"Size.Contains('1')", "Property Size does not support string methods. Position 5."},
      {"MimeType IN ()",
       "Expected a string, number, Boolean, null, or DateTime literal. Position 13."},
      {"ModifiedTime > '2024-01-01'",
       "Property ModifiedTime requires a DateTime value. Position 27."},
      {"CreatedTime < DateTime(2024, 2, 30)",
       "Invalid DateTime literal: Year, Month, and Day parameters describe an un-representable "
       "DateTime. Position 35."},
      {"CreatedTime < DateTime(2023, 2, 29)",
       "Invalid DateTime literal: Year, Month, and Day parameters describe an un-representable "
       "DateTime. Position 35."},
      {"CreatedTime < DateTime(0, 1, 1)",
       "Invalid DateTime literal: Year, Month, and Day parameters describe an un-representable "
       "DateTime. Position 31."},
      {"CreatedTime < DateTime(2024, 1)",
       "DateTime requires between 3 and 7 integer arguments. Position 31."},
      {"CreatedTime < DateTime(2024,1,1,0,0,0,0,0)",
       "DateTime requires between 3 and 7 integer arguments. Position 42."},
      {"CreatedTime < DateTime(2024, 1, 1, 24)",
       "Invalid DateTime literal: Hour, Minute, and Second parameters describe an "
       "un-representable DateTime. Position 38."},
      {"CreatedTime < DateTime(2024, 1, 1, 0, 0, 0, 1000)",
       "Invalid DateTime literal: Valid values are between 0 and 999, inclusive. (Parameter "
       "'millisecond') Position 49."},
      {"CreatedTime < DateTime(2024, 1, 1.5)", "DateTime arguments must be integers. Position 32."},
      {"CreatedTime < DateTime()", "DateTime arguments must be integers. Position 23."},
      {"CreatedTime < DateTime(2024, 1, 1, 2147483648)",
       "DateTime arguments must be integers. Position 35."},
      {"CreatedTime < DateTime(2024, 1, 1", "Expected ')' after DateTime arguments. Position 33."},
      {"CreatedTime < DateTime 2024", "Expected '(' after DateTime. Position 23."},
      {"Name = 'abc", "Unterminated string literal at position 7."},
      {"Foo = 1", "Unsupported Drive file property 'Foo'. Position 4."},
      {"Name = 'a' & Size > 1", "Expected '&' at position 12."},
      // Every other message.
      {"", "Drive filter expression cannot be empty."},
      {" \t\r\n\u3000", "Drive filter expression cannot be empty."},
      {"(Starred", "Expected ')' after the nested expression. Position 8."},
      {"= 1", "Expected a Drive file property. Position 0."},
      {"Starred AND 'x'", "Expected a Drive file property. Position 12."},
      {"contains Name", "Expected '(' after the string function name. Position 9."},
      {"contains(Name 'x')", "Expected ',' after the string property. Position 14."},
      {"contains(Name, 'x'", "Expected ')' after the string function argument. Position 18."},
      {"contains(Name, x)", "Expected a string literal. Position 15."},
      {"contains(Size, 'x')", "Property Size does not support string methods. Position 13."},
      {"Name.Contains 'x'", "Expected '(' after the string method name. Position 14."},
      {"Name.Contains('x'", "Expected ')' after the string method argument. Position 17."},
      {"Name.Contains(1)", "Expected a string literal. Position 14."},
      {"Name IN 'a'", "Expected '(' after IN. Position 8."},
      {"Name IN ('a' 'b')", "Expected ')' after the IN values. Position 13."},
      {"Size IN (1, 'b')", "Property Size requires a Number value. Position 15."},
      {"Name", "A comparison operator is required for this property. Position 4."},
      {"file Name = 'a'", "Expected a property name after 'file'. Position 5."},
      {"file.(", "Expected a property name after 'file.'. Position 5."},
      {"Name = 1", "Property Name requires a String value. Position 8."},
      {"Starred = 'true'", "Property Starred requires a Boolean value. Position 16."},
      {"Size < null", "null only supports equality comparisons. Position 11."},
      {"Size > 79228162514264337593543950336",
       "Invalid numeric literal '79228162514264337593543950336'. Position 7."},
      {"Size > 79228162514264337593543950335MB",
       "Invalid numeric literal '79228162514264337593543950335MB'. Position 7."},
      {"Name = 'a\\qb'", "Unsupported escape sequence '\\q' at position 9."},
      {"Name = 'a\\", "Unterminated escape sequence at position 9."},
      {"Name = 'a' | Size", "Expected '|' at position 12."},
      {"Name ! 'a'", "Expected '=' at position 6."},
      {"Name = 'a' # 1", "Unsupported character '#' at position 11."},
      // Positions count UTF-16 code units: two for a character beyond the basic plane.
      {"Name = '\u00e9\U0001F600' & 1", "Expected '&' at position 14."},
      {"N\u00e4me = 1", "Unsupported Drive file property 'N\u00e4me'. Position 5."},
      {"Name = '\u65e5\u672c' AND Foo", "Unsupported Drive file property 'Foo'. Position 19."},
      {"\U0001F600", "Unsupported character '\U0001F600' at position 0."},
      {"Name = '\U0001F600' ~", "Unsupported character '~' at position 12."},
      {"Name = 'a' \xff", "Unsupported character '\ufffd' at position 11."},
      {"Size > \u0663", "Invalid numeric literal '\u0663'. Position 7."},
      {"\uff2e\uff41\uff4d\uff45 = 'a'",
       "Unsupported Drive file property '\uff2e\uff41\uff4d\uff45'. Position 5."},
  };
  // The checks are not fatal, so one wrong row does not hide the rows after it; the rule is
  // printed because the message alone may fit several rows.
  for (const auto& c : cases)
    EXPECT_EQ(FilterCompileError(c.rule), c.message) << c.rule;
}

// The file with a value for every member the rules read. Its size lies just above 1.9 MB (1.9 *
// 1048576 = 1992294.4), so the rows with that literal would turn if MB meant something much
// larger, such as 1.1 million bytes.
records::DriveFile FilterReport() {
  records::DriveFile file;
  file.Name = "report.pdf";
  file.Size = 2'000'000;
  file.MimeType = "application/pdf";
  file.FileExtension = "pdf";
  file.Starred = true;
  file.Trashed = false;
  file.ModifiedTimeRaw = "2024-03-01T10:00:00.000Z";
  file.CreatedTimeRaw = "2023-06-15T08:00:00Z";
  return file;
}

// The flags are absent here, not false, which is what separates "Starred = false" (no match) from
// "Starred != false" (match). The modified time is half an hour before 2024 in UTC, so it stays
// below the DateTime(2024, 1, 1) rule under the zone the table uses.
records::DriveFile FilterFolder() {  // no size; Google left out the flags
  records::DriveFile file;
  file.Name = "Projects";
  file.MimeType = "application/vnd.google-apps.folder";
  file.ModifiedTimeRaw = "2023-12-31T23:30:00Z";
  file.CreatedTimeRaw = "2020-01-01T00:00:00Z";
  return file;
}

// Its flags are set the opposite way to the report's, so a rule that mixes up the two flags gives
// visibly different answers. Without times it matches "ModifiedTime = null" and fails the ordered
// date comparisons.
records::DriveFile FilterDocument() {  // a trashed Google-native document without times
  records::DriveFile file;
  file.Name = "Notes";
  file.MimeType = "application/vnd.google-apps.document";
  file.Starred = false;
  file.Trashed = true;
  return file;
}

// The answers are read by the file's index without a bounds check, so a row must hold as many of
// them as there are files, in the same order.
struct FilterEvaluationCase {
  std::string rule;
  // For the report, the folder, the document and a file without any member.
  std::vector<bool> expected;
};

// An absent member acts as null: ordered comparisons and string methods give false, even
// StartsWith(''), while "!=" against a real value gives true. NOT binds tighter than AND, and AND
// tighter than OR: "Trashed OR Starred AND Size > 0" accepts the trashed document, which has no
// size and would fail if the OR were grouped first. Keywords, property names and method names
// ignore case; string values do not.
TEST(DriveFilterExpressionTest, EvaluatesEveryOperatorOverPresentAndMissingMembers) {
  // File times are turned into local time before they are compared, so the zone is pinned for the
  // whole test. In Berlin the report's creation time would read 10:00 and "CreatedTime =
  // DateTime(2023, 6, 15, 8)" would fail.
  test_support::ScopedTimeZone utc("Etc/UTC");
  // This order is the one the expected answers follow; a file added here needs one more answer in
  // each row.
  const std::vector<records::DriveFile> files = {FilterReport(), FilterFolder(), FilterDocument(),
                                                 records::DriveFile{}};
  const std::vector<FilterEvaluationCase> cases = {
      {"Size > 0", {true, false, false, false}},
      {"Size != 0", {true, true, true, true}},
      {"Size <> 2000000", {false, true, true, true}},
      {"Size = null", {false, true, true, true}},
      {"Size != null", {true, false, false, false}},
      {"Size == 2000000", {true, false, false, false}},
      {"Size >= 2000000 && Size <= 2000000", {true, false, false, false}},
      {"Size < 2000000.5", {true, false, false, false}},
      {"Size > 1999999.99999999999999", {true, false, false, false}},
      {"Size > 1.9MB", {true, false, false, false}},
      {"Size < 1.9mB", {false, false, false, false}},
      {"Starred", {true, false, false, false}},
      {"NOT Starred", {false, true, true, true}},
      {"Starred = false", {false, false, true, false}},
      {"Starred != false", {true, true, false, true}},
      {"Trashed = true", {false, false, true, false}},
      {"Trashed = null", {false, true, false, true}},
      {"FileExtension = 'PDF'", {false, false, false, false}},
      {"FileExtension = 'pdf'", {true, false, false, false}},
      {"name = 'report.pdf' and SIZE > 1 Or nOt trashed", {true, true, false, true}},
      {"contains(file.mimetype, 'pdf')", {true, false, false, false}},
      {"MimeType.Contains('pdf')", {true, false, false, false}},
      {"MimeType.Contains('PDF')", {false, false, false, false}},
      {"STARTSWITH(MimeType, 'application/vnd.google-apps.')", {false, true, true, false}},
      {"Name.endswith('.pdf')", {true, false, false, false}},
      {"Name.StartsWith('')", {true, true, true, false}},
      {"Name.EndsWith(\"\")", {true, true, true, false}},
      {"Name IN ('Notes', null)", {false, false, true, true}},
      {"MimeType IN ('video/mp4', 'application/pdf')", {true, false, false, false}},
      {"Starred IN (true)", {true, false, false, false}},
      {"Size IN (2000000.000)", {true, false, false, false}},
      {"Name > 'Q'", {true, false, false, false}},
      {"Name < 'report.pdf1'", {true, true, true, false}},
      {"Name <= 'report.pdf'", {true, true, true, false}},
      {"NOT (Starred OR Trashed)", {false, true, false, true}},
      {"Trashed OR Starred AND Size > 0", {true, false, true, false}},
      {"NOT Starred AND Trashed", {false, false, true, false}},
      {"NOT NOT Starred", {true, false, false, false}},
      {"ModifiedTime >= DateTime(2024, 1, 1)", {true, false, false, false}},
      {"ModifiedTime = null", {false, false, true, true}},
      {"CreatedTime < DateTime(2023, 6, 15, 8, 0, 0, 1)", {true, true, false, false}},
      {"CreatedTime = DateTime(2023, 6, 15, 8)", {true, false, false, false}},
      {"CreatedTime != DateTime(2023, 6, 15, 8)", {false, true, true, true}},
      {"file.CreatedTime > DateTime(0001, 01, 01)", {true, true, false, false}},
  };
  for (const auto& c : cases) {
    // Compiled once and used for all the files, so an evaluation that left state behind in the
    // filter could show up as a wrong answer on a later file.
    const Filter rule = Filter::Parse(c.rule);
    // The text is kept as written, with its letter case and inner spacing, and is not rebuilt from
    // the parsed form.
    EXPECT_EQ(rule.ExpressionText(), c.rule);
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(rule.Evaluate(files[i]), c.expected[i]) << c.rule << " on file " << i;
  }
}

// MB stands for 1048576 bytes, in either letter case and with or without a space before it. The
// sizes sit on a limit or one byte past it, where a rounding error would change the answer.
TEST(DriveFilterExpressionTest, MegabytesAndDecimalsCompareExactly) {
  const std::vector<std::string> same = {"Size > 10MB", "Size > 10 mb", "Size > 10485760"};
  // 10 * 1048576 = 10485760, so the first size equals the limit and must fail the strict
  // comparison; only the size one byte larger passes.
  for (const int64_t size : {10485760LL, 10485761LL, 0LL}) {
    records::DriveFile file;
    file.Size = size;
    for (const auto& text : same)
      EXPECT_EQ(Filter::Parse(text).Evaluate(file), size == 10485761) << text << " " << size;
  }
  records::DriveFile file;
  // 1.5 * 1048576 = 1572864 exactly. The "=" rule accepts that size and the ">" rule only the next
  // one.
  for (const int64_t size : {1572864LL, 1572865LL}) {
    file.Size = size;
    EXPECT_EQ(Filter::Parse("Size > 1.5MB").Evaluate(file), size == 1572865);
    // The extra zero in 1.50 must not matter: equality is by value, not by the number of decimals
    // written.
    EXPECT_EQ(Filter::Parse("Size = 1.50MB").Evaluate(file), size == 1572864);
  }
  // 0.1 MB is 104857.6 bytes exactly, not the nearest binary fraction.
  file.Size = 104858;
  EXPECT_TRUE(Filter::Parse("Size > 0.1MB").Evaluate(file));
  // The literal exceeds 104857.6 only in its last decimal, and the size 104858 is still above it,
  // so long fractions must parse without upsetting the order.
  EXPECT_FALSE(Filter::Parse("Size < 104857.60000000000000000001").Evaluate(file));
  file.Size = 104857;
  EXPECT_TRUE(Filter::Parse("Size < 0.1MB").Evaluate(file));
  // The largest size Google can report and the largest literal.
  file.Size = INT64_MAX;
  // As a double this size would round up to 2^63, so the comparisons from here on need the
  // integer's exact digits.
  EXPECT_TRUE(Filter::Parse("Size = 9223372036854775807").Evaluate(file));
  EXPECT_TRUE(Filter::Parse("Size < 79228162514264337593543950335").Evaluate(file));
  // The literal is 2^43 and a megabyte 2^20, so the product is one more than INT64_MAX. In doubles
  // both sides would be equal and "<" would fail.
  EXPECT_TRUE(Filter::Parse("Size < 8796093022208MB").Evaluate(file));  // 2^63 bytes
}

// Covers the number type by itself: up to 28 decimals and a largest value of 2^96 - 1. Extra
// decimals are rounded away, while a value too large is refused with an empty result.
TEST(DriveFilterExpressionTest, DecimalParsingRoundsBeyondItsPrecision) {
  // The result is empty for a refused text, so it may be dereferenced only where the literal is
  // known to parse; the refusals below use has_value instead.
  const auto parse = [](const char* text) { return DriveFilterDecimal::Parse(text); };
  EXPECT_EQ(DriveFilterDecimal::Compare(*parse("1.50"), *parse("1.5")), 0);
  // A dot with no digits after it is accepted, although a dot alone is refused further down.
  EXPECT_EQ(DriveFilterDecimal::Compare(*parse("3."), DriveFilterDecimal::FromInteger(3)), 0);
  EXPECT_LT(DriveFilterDecimal::Compare(*parse("0.1"), *parse("0.10000000000000000000000001")), 0);
  // Beyond 28 decimals: half to even.
  EXPECT_EQ(DriveFilterDecimal::Compare(*parse("0.00000000000000000000000000005"),
                                        DriveFilterDecimal::FromInteger(0)),
            0);
  // This is 1.5 units of the 28th decimal. The tie goes to the even neighbour, 2, just as the half
  // unit above went to 0.
  EXPECT_EQ(DriveFilterDecimal::Compare(*parse("0.00000000000000000000000000015"),
                                        *parse("0.0000000000000000000000000002")),
            0);
  // At 0.51 of a unit there is no tie, so it rounds up to 1. The digit after the 5 has to be taken
  // into account, or this would end as 0 like the exact half.
  EXPECT_EQ(DriveFilterDecimal::Compare(*parse("0.000000000000000000000000000051"),
                                        *parse("0.0000000000000000000000000001")),
            0);
  // Beyond 29 significant digits the last kept digit rounds too.
  EXPECT_EQ(DriveFilterDecimal::Compare(*parse("7922816251426433759354395033.46"),
                                        *parse("7922816251426433759354395033.5")),
            0);
  // The largest value is 2^96 - 1; the next line's 2^96 is the first to be refused.
  EXPECT_TRUE(parse("79228162514264337593543950335").has_value());
  EXPECT_FALSE(parse("79228162514264337593543950336").has_value());
  // The half is a tie, and the last digit kept, 5, is odd, so rounding goes up to 2^96, which no
  // longer fits. The range therefore has to be checked after rounding too.
  EXPECT_FALSE(parse("79228162514264337593543950335.5").has_value());
  EXPECT_FALSE(parse("1.2.3").has_value());
  EXPECT_FALSE(parse(".").has_value());
  // Parse takes no sign, in keeping with the language, where '-' is an unsupported character.
  // Negative values in this test come from FromInteger.
  EXPECT_FALSE(parse("-1").has_value());
  // A product that does not fit gives up decimals, not digits.
  const auto product = parse("75557863725914323419135.123456")->MultiplyBy(1048576);
  // Fatal on purpose: the next line dereferences the product.
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ(DriveFilterDecimal::Compare(*product, *parse("79228162514264337593543031213")), 0);
  // The factor is exactly 2^76 and fits by itself; times 2^20 it is one past the largest value,
  // with no decimals to give up.
  EXPECT_FALSE(parse("75557863725914323419136")->MultiplyBy(1048576).has_value());  // 2^96
  // INT64_MIN has no positive counterpart in 64 bits, so a plain negation to get its magnitude
  // would overflow.
  EXPECT_LT(DriveFilterDecimal::Compare(DriveFilterDecimal::FromInteger(INT64_MIN),
                                        DriveFilterDecimal::FromInteger(-1)),
            0);
}

TEST(DriveFilterExpressionTest, DatesCompareInTheServersLocalTime) {
  // Compiled once, before a zone is set, yet its answers below differ by zone: the file's time is
  // converted when the rule is evaluated, not when it is parsed.
  const Filter rule = Filter::Parse("ModifiedTime >= DateTime(2024, 1, 1)");
  // The expected answers for one zone. The last instant equals the first, written with another
  // offset, so those two columns must agree in each row.
  struct ZoneCase {
    const char* zone;
    bool late_utc_evening;   // 2023-12-31T23:30:00Z
    bool early_utc_morning;  // 2024-01-01T03:00:00Z
    bool with_offset;        // 2024-01-01T00:30:00+01:00, 23:30 UTC
  };
  // Berlin is one hour ahead in winter, so 23:30 UTC is already 00:30 on 1 January. New York is
  // five hours behind, so 03:00 UTC is still 22:00 on 31 December. Kolkata, at +05:30, reads 05:00
  // for the first instant.
  const ZoneCase zones[] = {{"Etc/UTC", false, true, false},
                            {"Europe/Berlin", true, true, true},
                            {"America/New_York", false, false, false},
                            {"Asia/Kolkata", true, true, true}};
  for (const auto& z : zones) {
    // Lives for one pass of the loop, so a zone is given up before the next one is set.
    test_support::ScopedTimeZone zone(z.zone);
    records::DriveFile file;
    file.ModifiedTimeRaw = "2023-12-31T23:30:00Z";
    EXPECT_EQ(rule.Evaluate(file), z.late_utc_evening) << z.zone;
    file.ModifiedTimeRaw = "2024-01-01T03:00:00Z";
    EXPECT_EQ(rule.Evaluate(file), z.early_utc_morning) << z.zone;
    file.ModifiedTimeRaw = "2024-01-01T00:30:00+01:00";
    EXPECT_EQ(rule.Evaluate(file), z.with_offset) << z.zone;
  }
  // Stays in force to the end of the test; the local times below are Berlin's.
  test_support::ScopedTimeZone berlin("Europe/Berlin");
  records::DriveFile file;
  file.ModifiedTimeRaw = "2024-06-30T22:00:00.5Z";  // summer time: 00:00:00.5 local
  // The fraction .5 must arrive as 500 milliseconds: equality holds here, and the next rule puts
  // the same time below 501.
  EXPECT_TRUE(Filter::Parse("ModifiedTime = DateTime(2024, 7, 1, 0, 0, 0, 500)").Evaluate(file));
  EXPECT_TRUE(Filter::Parse("ModifiedTime < DateTime(2024, 7, 1, 0, 0, 0, 501)").Evaluate(file));
  // Four-digit years beyond the system clock's nanosecond range keep their order.
  file.ModifiedTimeRaw = "0000-01-01T00:00:00+23:59";
  // Taking off the offset moves this time into the year before 0000, earlier than the first date a
  // rule can write; it must still sort lowest rather than wrap or read as absent.
  EXPECT_TRUE(Filter::Parse("ModifiedTime < DateTime(1, 1, 1)").Evaluate(file));
  file.ModifiedTimeRaw = "9999-12-31T23:59:59.9999999-23:59";
  // The mirror case: the negative offset pushes the instant into year 10000, past the last date a
  // rule can write.
  EXPECT_TRUE(
      Filter::Parse("ModifiedTime > DateTime(9999, 12, 31, 23, 59, 59, 999)").Evaluate(file));
  file.ModifiedTimeRaw = "1601-01-01T00:00:00Z";
  // The two bounds leave a day on either side, so the check does not depend on the exact offset
  // the zone data gives for that century.
  EXPECT_TRUE(Filter::Parse("ModifiedTime < DateTime(1601, 1, 2)").Evaluate(file));
  EXPECT_TRUE(Filter::Parse("ModifiedTime > DateTime(1600, 12, 31)").Evaluate(file));
  // A time that is no RFC 3339 text reads as absent.
  file.ModifiedTimeRaw = "yesterday";
  EXPECT_TRUE(Filter::Parse("ModifiedTime = null").Evaluate(file));
  // An absent time is not treated as a very early one: it fails even against the first day of year
  // 1.
  EXPECT_FALSE(Filter::Parse("ModifiedTime > DateTime(1, 1, 1)").Evaluate(file));
}

// Strings are ordered code unit by code unit, with no folding of case or accents and no language
// rules. Comparing the UTF-8 bytes instead would give the code point order and fail the first
// check.
TEST(DriveFilterExpressionTest, TextsCompareByUtf16CodeUnits) {
  records::DriveFile file;
  file.Name = "\U0001F600";  // D83D DE00: below U+FF21 in UTF-16, above it as a code point
  EXPECT_TRUE(Filter::Parse("Name < '\uff21'").Evaluate(file));
  // Together with the line before, this places the surrogate pair between U+D7FF and U+FF21, where
  // its first unit D83D belongs.
  EXPECT_TRUE(Filter::Parse("Name > '\ud7ff'").Evaluate(file));
  file.Name = "\u00e9t\u00e9";
  // The accented letter is U+00E9 and 'z' is U+007A, so the name sorts after 'z'; a dictionary
  // order would put it near 'e'.
  EXPECT_TRUE(Filter::Parse("Name > 'z'").Evaluate(file));
  EXPECT_TRUE(Filter::Parse("Name.Contains('t\u00e9')").Evaluate(file));
  EXPECT_FALSE(Filter::Parse("Name = '\u00c9T\u00c9'").Evaluate(file));
  file.Name = "it's";
  // After C++ takes its own backslash, the filter sees 'it\'s'. The next line needs no escape, as
  // either quote can delimit a string and the other is then plain text.
  EXPECT_TRUE(Filter::Parse("Name = 'it\\'s'").Evaluate(file));
  EXPECT_TRUE(Filter::Parse("Name = \"it's\"").Evaluate(file));
  file.Name = "a\"\\\n\r\tb";
  // The rule holds two-character escapes for the quote, backslash, line feed, carriage return and
  // tab; the name holds the real characters, so the parser has to translate each one.
  EXPECT_TRUE(Filter::Parse("Name = 'a\\\"\\\\\\n\\r\\tb'").Evaluate(file));
}

TEST(DriveFilterExpressionTest, ParseManySkipsBlanksAndStopsAtTheFirstBadRule) {
  const auto rules = Filter::ParseMany({"Starred", "", "  ", "Trashed"});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].ExpressionText(), "Starred");
  EXPECT_EQ(rules[1].ExpressionText(), "Trashed");
  try {
    // Both the second and the third rule are bad, but "Foo" would give another message, so the
    // text checked below shows that the second one ended the parsing.
    Filter::ParseMany({"Starred", "Size >", "Foo"});
    FAIL() << "compiled";
  } catch (const DriveFilterFormatException& e) {
    // The position is counted within the failing rule, whose six characters end at 6, and not
    // across the list.
    EXPECT_STREQ(e.what(),
                 "Expected a string, number, Boolean, null, or DateTime literal. Position 6.");
  }
  EXPECT_TRUE(Filter::ParseMany({}).empty());
}

// Calls the evaluator's building blocks directly, with value pairs and enum numbers that the
// parser's own type checks would keep away from them.
TEST(DriveFilterExpressionTest, ValueOperationsGuardTheirContracts) {
  using Value = Filter::FilterValue;
  const auto number = Value::FromNumber(DriveFilterDecimal::FromInteger(1));
  const auto text = Value::FromString(std::string("1"));
  try {
    Filter::Compare(text, number);
    FAIL() << "compared";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cannot compare String with Number.");
  }
  // Equality between different kinds is simply false, whereas ordering them throws. A missing
  // string equals null but not a string with text.
  EXPECT_FALSE(Filter::ValuesEqual(text, number));
  EXPECT_TRUE(Filter::ValuesEqual(Value::Null(), Value::FromString(std::nullopt)));
  EXPECT_FALSE(Filter::ValuesEqual(Value::Null(), text));
  EXPECT_EQ(Filter::Compare(Value::FromBoolean(false), Value::FromBoolean(true)), -1);
  Value odd;
  odd.Type = static_cast<Filter::ValueKind>(9);
  // Both operands have the same kind, so a check for mismatched kinds cannot be what throws; the
  // unknown kind itself has to be refused.
  EXPECT_THROW(Filter::Compare(odd, odd), std::logic_error);
  EXPECT_THROW(Filter::GetPropertyValue(records::DriveFile{}, static_cast<Filter::Property>(8)),
               std::logic_error);
  EXPECT_THROW(Filter::GetPropertyKind(static_cast<Filter::Property>(-1)), std::logic_error);
}

TEST(DriveFilterExpressionTest, NestingAndLengthLimitsGiveTheFormatError) {
  // Puts the given number of openers before one property. Only parentheses get closers, since NOT
  // has none, so the text is well formed at whatever depth.
  const auto nested = [](int depth, const std::string& opener) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += opener;
    text += "Starred";
    if (opener == "(")
      text += std::string(depth, ')');
    return text;
  };
  // The depths follow the constant, but the expected messages spell out 64 and their positions, so
  // a new limit means new texts here.
  const int limit = Filter::kMaxNesting;
  EXPECT_EQ(FilterCompileError(nested(limit, "(")), "<compiled>");
  EXPECT_EQ(FilterCompileError(nested(limit + 1, "(")),
            "Drive filter expression cannot nest parentheses and NOT more than 64 deep. "
            "Position 65.");
  EXPECT_EQ(FilterCompileError(nested(limit, "NOT ")), "<compiled>");
  // 65 openers of four characters put the position at 260, where "Starred" begins; with
  // parentheses the same count gives 65.
  EXPECT_EQ(FilterCompileError(nested(limit + 1, "NOT ")),
            "Drive filter expression cannot nest parentheses and NOT more than 64 deep. "
            "Position 260.");
  // What the settings API once got: far beyond the length, refused before any parsing.
  EXPECT_EQ(FilterCompileError(std::string(100000, '(')),
            "Drive filter expression cannot be longer than 4096 characters.");
  // The fixed part, Name = '', takes nine characters. The length asked for must be at least that,
  // or the unsigned subtraction wraps around.
  const auto named = [](size_t length) { return "Name = '" + std::string(length - 9, 'x') + "'"; };
  EXPECT_EQ(FilterCompileError(named(Filter::kMaxTextLength)), "<compiled>");
  EXPECT_EQ(FilterCompileError(named(Filter::kMaxTextLength + 1)),
            "Drive filter expression cannot be longer than 4096 characters.");
  // The length counts UTF-16 code units, not bytes: 2,000 characters of three bytes each.
  std::string wide = "Name = '";
  // With the nine fixed characters this makes 2009 code units but 6009 bytes, so a limit of 4096
  // bytes would refuse it.
  for (int i = 0; i < 2000; ++i)
    wide += "\u65e5";
  EXPECT_EQ(FilterCompileError(wide + "'"), "<compiled>");
  // A long flat chain is no nesting and evaluates.
  std::string chain = "Starred";
  // Each added term is 11 characters, so the chain stops at 4088 with 371 ORs, far more than the
  // 64 levels allowed for nesting.
  while (chain.size() + 11 <= Filter::kMaxTextLength)
    chain += " OR Trashed";
  // The document is not starred, so the true result has to come from the added Trashed terms.
  EXPECT_TRUE(Filter::Parse(chain).Evaluate(FilterDocument()));
}

}  // namespace
}  // namespace backup
