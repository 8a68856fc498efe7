// The texts that lists, reports and log lines show: exact strings, invariant culture.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ruv_utilities.h"

namespace host {
namespace {

using Text = std::optional<std::string>;

TEST(PrettySizeTest, BytesAndUnits) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 Byte"},
      {1, "1 Bytes"},
      {512, "512 Bytes"},
      {513, "0.5 KB"},
      {1023, "1.0 KB"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {512000, "500.0 KB"},
      {524288, "512.0 KB"},
      {524289, "0.5 MB"},
      {614400, "0.6 MB"},
      {1048576, "1.0 MB"},
      {1992294, "1.9 MB"},  // 1.89999... rounds up
      {5ll * 1024 * 1024 * 1024, "5.0 GB"},
      {1536ll * 1024 * 1024 * 1024 * 1024, "1.5 PB"},
      {std::numeric_limits<std::int64_t>::max(), "8,192.0 PB"},  // no unit above PB
      {-5000, "-5,000 Bytes"},
      {-1, "-1 Bytes"},
      {-1048576, "-1,048,576 Bytes"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808 Bytes"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(RuvUtilities::ToPrettySize(bytes), text) << bytes;
}

TEST(PrettySizeTest, ExactHalfTenthRoundsAwayFromZero) {
  // 1.25 KB is 1280 bytes: one decimal, half away from zero, gives 1.3 (not banker's 1.2).
  EXPECT_EQ(RuvUtilities::ToPrettySize(1280), "1.3 KB");
  EXPECT_EQ(RuvUtilities::ToPrettySize(1126), "1.1 KB");  // 1.0996
}

TEST(PrettySizeTest, KilobytesRoundUp) {
  // Whole kilobytes, rounded up; an exact multiple of 1024 is not one kilobyte more.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "1K"},          {0, "1K"},
      {1, "1K"},           {1023, "1K"},
      {1024, "1K"},        {1025, "2K"},
      {2047, "2K"},        {2048, "2K"},
      {2049, "3K"},        {1048576, "1,024K"},
      {1048577, "1,025K"}, {std::numeric_limits<std::int64_t>::max(), "9,007,199,254,740,992K"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(RuvUtilities::ToPrettySizeEx(bytes), text) << bytes;
}

TEST(PrettyDurationTest, SecondsMinutesHours) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {std::numeric_limits<std::int32_t>::min(), " - "},
      {-1, " - "},
      {0, " - "},
      {1, "1 second"},
      {2, "2 seconds"},
      {59, "59 seconds"},
      {60, "1 minute"},
      {119, "1 minute"},
      {120, "2 minutes"},
      {150, "2 minutes"},  // 2.5 to even
      {210, "4 minutes"},  // 3.5 to even
      {209, "3 minutes"},
      {211, "4 minutes"},
      {3569, "59 minutes"},
      {3570, "60 minutes"},
      {3599, "60 minutes"},
      {3600, "1.0 hours"},
      {3779, "1.0 hours"},
      {3780, "1.1 hours"},  // 1.05 exactly, half away from zero
      {4500, "1.3 hours"},
      {86400, "24.0 hours"},
      {std::numeric_limits<std::int32_t>::max(), "596523.2 hours"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(RuvUtilities::ToPrettyDuration(seconds), text) << seconds;
}

TEST(HtmlFriendlyTest, EscapesEachCharacterOnce) {
  const std::vector<std::pair<Text, std::string>> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"plain text", "plain text"},
      {"<", "&lt;"},
      {"a<b>c", "a&lt;b&gt;c"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp;", "&amp;amp;"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
      {"<a href=\"x\">é</a>", "&lt;a href=&quot;x&quot;&gt;é&lt;/a&gt;"},
  };
  for (const auto& [text, html] : cases)
    EXPECT_EQ(RuvUtilities::ToHTMLFriendly(text), html);
}

TEST(ReplaceFullWordsTest, OnlyWholeOccurrences) {
  struct Case {
    Text text;
    std::string word;
    Text replacement;
    Text expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "UID", "_id", std::nullopt},
      {"", "UID", "_id", ""},
      {"$.UID = @0 AND $.OrgUID = @1", "UID", "_id", "$._id = @0 AND $.OrgUID = @1"},
      {"UID", "UID", "_id", "_id"},
      {"UID=1 OR UID=2", "UID", "_id", "_id=1 OR _id=2"},
      {"x = UID", "UID", "_id", "x = _id"},
      {"_UID = 1", "UID", "_id", "_UID = 1"},
      {"UID_ = 1", "UID", "_id", "UID_ = 1"},
      {"UID2 2UID", "UID", "_id", "UID2 2UID"},
      {"éUID UIDé", "UID", "_id", "éUID UIDé"},  // letters outside ASCII touch too
      {"日UID", "UID", "_id", "日UID"},          // an ideograph is a letter
      {"٣UID", "UID", "_id", "٣UID"},            // so is any decimal digit
      // Exact general categories: a combining vowel sign (Mn) and a Roman numeral (Nl) are
      // boundaries, a letter of a recent script (Kawi, Lo) touches.
      {"UID\u0945 = 1", "UID", "_id", "_id\u0945 = 1"},
      {"\u2160UID", "UID", "_id", "\u2160_id"},
      {"UID\U00011F04", "UID", "_id", "UID\U00011F04"},
      {"(UID)-[UID].UID", "UID", "_id", "(_id)-[_id]._id"},
      {"UID UID", "UID", std::nullopt, " "},  // none replaces with nothing
      {"aaa", "aa", "b", "aaa"},  // occurrences never overlap: "aa" touches the third "a"
      {"aa aa", "aa", "b", "b b"},
      {"BID in (@0)", "UID", "_id", "BID in (@0)"},
      {"uid = 1", "UID", "_id", "uid = 1"},  // case-sensitive
      {"text", "", "x", "text"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RuvUtilities::ReplaceFullWords(c.text, c.word, c.replacement), c.expected)
        << c.text.value_or("(none)") << " / " << c.word;
}

TEST(ReplaceFullWordsTest, TextWithoutWholeOccurrenceComesBackUnchanged) {
  Text text = "OrgUID = @0";
  EXPECT_EQ(RuvUtilities::ReplaceFullWords(text, "UID", "_id"), text);
}

TEST(RecipientNameTest, NameAddressOrLocalPart) {
  const std::vector<std::pair<Text, std::string>> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"\"Jane Doe\" <jane@example.com>", "Jane Doe"},
      {"Jane Doe <jane@example.com>", "Jane Doe"},
      {"jane@example.com", "jane"},
      {"@example.com", "@example.com"},  // "@" first: no local part
      {"jane", "jane"},
      {"<jane@example.com>", "<jane"},
      {"\"Doe, Jane\" <jane@example.com>", "Doe, Jane"},
      // Greedy: the name runs to the last `" <` that still has an address after it.
      {"\"A\" <a@x.com>, \"B\" <b@x.com>", "A\" <a@x.com>, \"B"},
      {"A <a@x.com>, B <b@x.com>", "A <a@x.com>, B"},
      {"\"\" <a@x.com>", "\"\""},  // an empty quoted name: the unquoted pattern takes it
      {"Jane <>", "Jane <>"},      // no address between the brackets; no "@" either
      {"x@y <>", "x"},
      {"say \"Jane\" <jane@example.com>", "Jane"},
      {"first line\n\"Jane\" <jane@example.com>", "Jane"},  // the dot never crosses a line
      {"\"Ja\nne\" <jane@example.com>", "ne\""},
      {"Jane\r <jane@example.com>", "Jane\r"},  // only a line feed ends a line
  };
  for (const auto& [recipient, name] : cases)
    EXPECT_EQ(RuvUtilities::GetRecipientName(recipient), name) << recipient.value_or("(none)");
}

struct DomainInfo {};

TEST(LogSummaryTest, TypeNamesCountsAndTexts) {
  std::vector<int> three = {1, 2, 3};
  std::map<std::string, int> two = {{"a", 1}, {"b", 2}};
  std::string secret = "password1";
  const char* text = "literal";
  const char* none_text = nullptr;
  std::shared_ptr<DomainInfo> none_record;
  auto record = std::make_shared<DomainInfo>();
  std::optional<std::vector<int>> empty;

  EXPECT_EQ(RuvUtilities::ToLogSummary(nullptr), "");
  EXPECT_EQ(RuvUtilities::ToLogSummary(none_text), "");
  EXPECT_EQ(RuvUtilities::ToLogSummary(none_record), "");
  EXPECT_EQ(RuvUtilities::ToLogSummary(empty), "");
  EXPECT_EQ(RuvUtilities::ToLogSummary(secret), "password1");
  EXPECT_EQ(RuvUtilities::ToLogSummary(text), "literal");
  EXPECT_EQ(RuvUtilities::ToLogSummary("array"), "array");
  EXPECT_EQ(RuvUtilities::ToLogSummary(three), "vector(Count=3)");
  EXPECT_EQ(RuvUtilities::ToLogSummary(two), "map(Count=2)");
  EXPECT_EQ(RuvUtilities::ToLogSummary(&three), "vector(Count=3)");
  EXPECT_EQ(RuvUtilities::ToLogSummary(std::optional<std::vector<int>>(three)), "vector(Count=3)");
  EXPECT_EQ(RuvUtilities::ToLogSummary(DomainInfo{}), "DomainInfo");
  EXPECT_EQ(RuvUtilities::ToLogSummary(record), "DomainInfo");
  EXPECT_EQ(RuvUtilities::ToLogSummary(42), "int");
}

TEST(TotalPagesTest, RoundsUpAndNeverBelowOne) {
  struct Case {
    std::int32_t rows, page_size, pages;
  };
  for (const Case& c : std::vector<Case>{
           {0, 15, 1},
           {-3, 15, 1},
           {15, 0, 1},
           {15, -1, 1},
           {1, 15, 1},
           {15, 15, 1},
           {16, 15, 2},
           {30, 15, 2},
           {31, 15, 3},
           {std::numeric_limits<std::int32_t>::max(), 1, std::numeric_limits<std::int32_t>::max()},
           {std::numeric_limits<std::int32_t>::max(), 2, 1073741824}}) {
    EXPECT_EQ(RuvUtilities::CalculateTotalPages(c.rows, c.page_size), c.pages)
        << c.rows << "/" << c.page_size;
  }
}

TEST(Md5HashTest, LowerCaseHexOfUtf8Bytes) {
  const std::vector<std::pair<Text, std::string>> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"é", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
  };
  for (const auto& [text, hash] : cases)
    EXPECT_EQ(RuvUtilities::GetMd5Hash(text), hash);
}

TEST(FirstLetterUpperTest, FirstCharacterOnly) {
  const std::vector<std::pair<Text, Text>> cases = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"a", "a"},  // a single character stays as it is
      {"é", "é"},
      {"ab", "Ab"},
      {"hELLO", "HELLO"},
      {"already", "Already"},
      {"1st", "1st"},
      {"éte", "Éte"},
      {"ßa", "ßa"},  // no single upper-case character: simple mapping keeps it
      {"ǆa", "Ǆa"},  // simple upper case of the dz digraph, not its title case
      {"σος", "Σος"},
      {"\xFFz", "\xFFz"},              // an invalid byte is left alone
      {"\u0945a", "\u0945a"},          // a combining mark has no upper case
      {"\U0001E922x", "\U0001E900x"},  // Adlam small letter
  };
  for (const auto& [text, upper] : cases)
    EXPECT_EQ(RuvUtilities::ToFirstLetterUpper(text), upper) << text.value_or("(none)");
}

TEST(CheckPasswordTest, LengthAndTwoClasses) {
  const std::vector<std::pair<Text, bool>> cases = {
      {std::nullopt, false}, {"", false},        {"abc123", false},  // too short
      {"abcdef1", false},                                            // seven characters
      {"12345678", false},                                           // one class
      {"abcdefgh", false},                                           // one class
      {"ABCDefgh", false},                        // upper and lower case are one class
      {"!@#$%^&*", false},                        // one class
      {"abcdefg1", true},                         // seven letters and a digit
      {"1234567!", true},    {"abcdefg ", true},  // a blank is "other"
      {"abcdéfgh", true},                         // an accented letter is "other"
      {"éééééééé", false},                        // eight characters, all "other"
      {"ééééééé1", true},                         // counted in characters, not bytes
      {"éééé1", false},                           // nine bytes but five characters
  };
  for (const auto& [password, ok] : cases)
    EXPECT_EQ(RuvUtilities::CheckPassword(password), ok) << password.value_or("(none)");
}

}  // namespace
}  // namespace host
