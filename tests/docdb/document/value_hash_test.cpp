// Values that compare equal hash equal, across number kinds, date kinds and separately built
// containers, so the set functions (DISTINCT, UNION, EXCEPT) drop every duplicate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/document/decimal.h"
#include "tests/docdb/document/expression_cases.h"

namespace docdb {
namespace {

using testing_cases::Case;
using B = BsonType;

// Local time nine hours ahead of UTC for the test's scope; a POSIX rule, so no zone files needed.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer from
  // getenv. The variable belongs to the whole process, so code running on other threads would see
  // the change too.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      had_old_ = true;
      old_ = old;
    }
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; local time conversions may otherwise keep using the
    // former zone.
    tzset();
  }
  // A variable that was not set before is removed again, which had_old_ keeps apart from one that
  // was set to an empty text.
  ~ScopedTimeZone() {
    if (had_old_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

struct EqualPair {
  const char* what;
  BsonValue a;
  BsonValue b;
};

// Prints only the description, so a failed check names the pair.
std::ostream& operator<<(std::ostream& out, const EqualPair& pair) {
  return out << pair.what;
}

TEST(ValueHashTest, ValuesThatCompareEqualHashEqual) {
  // Must come before the pairs are built, since ToLocalTime uses the zone in force. POSIX offsets
  // are what is added to local time to reach UTC, so -9 lies ahead of it: midnight UTC becomes
  // 09:00, and a hash of the raw ticks would differ.
  ScopedTimeZone zone("JST-9");
  const DateTime utc(2024, 1, 1, 0, 0, 0, 0, DateTimeKind::Utc);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The number pairs are exactly equal, not just close: 2^-20 is 0.00000095367431640625, and both
  // 1e20 and -2^63 are exact doubles. The largest Int64 is paired only with a Decimal, because no
  // double holds it. The unspecified date is built from local ticks, so it equals the UTC one only
  // if it is read as local time.
  const EqualPair pairs[] = {
      {"Int32 and Int64", BsonValue(1), BsonValue(int64_t{1})},
      {"Int32 and Double", BsonValue(1), BsonValue(1.0)},
      {"Int32 and Decimal", BsonValue(1), BsonValue(Decimal(1))},
      {"Double and Decimal with trailing zeros", BsonValue(1.0), BsonValue(Decimal::Parse("1.00"))},
      {"negative zero and zero", BsonValue(-0.0), BsonValue(0)},
      {"a fraction as Double and Decimal", BsonValue(0.5), BsonValue(Decimal::Parse("0.50"))},
      {"a small binary fraction", BsonValue(std::ldexp(1.0, -20)),
       BsonValue(Decimal::Parse("0.00000095367431640625"))},
      {"an integer beyond 64 bits", BsonValue(1e20),
       BsonValue(Decimal::Parse("100000000000000000000"))},
      {"the largest Int64 and its Decimal", BsonValue(std::numeric_limits<int64_t>::max()),
       BsonValue(Decimal::Parse("9223372036854775807"))},
      {"the smallest Int64 and its Double", BsonValue(std::numeric_limits<int64_t>::min()),
       BsonValue(-9223372036854775808.0)},
      {"the smallest Int64 and its Decimal", BsonValue(std::numeric_limits<int64_t>::min()),
       BsonValue(Decimal::Parse("-9223372036854775808"))},
      {"NaN of either sign", BsonValue(nan), BsonValue(-nan)},
      {"a UTC date and the same instant in local time", BsonValue(utc),
       BsonValue(utc.ToLocalTime())},
      {"a UTC date and the same instant unspecified", BsonValue(utc),
       BsonValue(DateTime(utc.ToLocalTime().Ticks(), DateTimeKind::Unspecified))},
      {"documents in another element order, name case and number kind",
       BsonDocument{{"a", 1}, {"b", 2}}, BsonDocument{{"B", 2.0}, {"a", int64_t{1}}}},
      {"documents whose other names hold Null", BsonDocument{{"a", 1}, {"b", BsonValue::Null}},
       BsonDocument{{"a", 1}, {"c", BsonValue::Null}}},
      {"nested containers", BsonDocument{{"x", BsonArray{1, BsonDocument{{"y", "z"}}}}},
       BsonDocument{{"x", BsonArray{1.0, BsonDocument{{"y", "z"}}}}}},
      {"arrays built apart", BsonArray{1, "x"}, BsonArray{Decimal(1), "x"}},
      {"binaries built apart", BsonValue(BsonValue::Bytes{1, 2, 3}),
       BsonValue(BsonValue::Bytes{1, 2, 3})},
  };
  for (const auto& pair : pairs) {
    // Equality is checked first because the hash rule applies only to equal values; without it, a
    // wrong pair could pass by sharing a hash.
    ASSERT_TRUE(pair.a.Equals(pair.b)) << pair;
    EXPECT_EQ(pair.a.GetHashCode(), pair.b.GetHashCode()) << pair;
    EXPECT_EQ(Collation::Binary().GetHashCode(pair.a), Collation::Binary().GetHashCode(pair.b))
        << pair;
  }
}

// The hash has to be taken under the collation that does the comparing: abc and ABC are equal here
// but differ under the binary one. The sharp s is the same in both texts, so no expansion to two
// letters is tested.
TEST(ValueHashTest, TextsEqualIgnoringCaseHashEqualUnderThatCollation) {
  const Collation ignore_case("en-US/IgnoreCase");
  const Collation ordinal_ignore_case("en-US/OrdinalIgnoreCase");
  const std::pair<const char*, const char*> texts[] = {
      {"abc", "ABC"},
      {"Stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},
      {"\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96"},
      {"mixed \xC3\xA9t\xC3\xA9", "MIXED \xC3\x89T\xC3\x89"}};
  for (const auto& [left, right] : texts) {
    for (const Collation* collation : {&ignore_case, &ordinal_ignore_case}) {
      ASSERT_TRUE(collation->Equals(BsonValue(left), BsonValue(right))) << left;
      EXPECT_EQ(collation->GetHashCode(BsonValue(left)), collation->GetHashCode(BsonValue(right)))
          << left << " under " << collation->ToString();
    }
  }
}

class SetFunctionCases : public ::testing::TestWithParam<Case> {};
TEST_P(SetFunctionCases, DropEveryDuplicate) {
  // In a zone equal to UTC, both dates of the first case would have the same ticks and the case
  // would prove nothing, so a shifted zone is set before the expression runs.
  ScopedTimeZone zone("JST-9");
  testing_cases::Check(GetParam());
}

// The first of several equal values is the one kept, so UNION gives 1 and 2.5 from its left side
// and adds only 3. The last case includes a binary that differs, which catches a DISTINCT that
// merges too much.
INSTANTIATE_TEST_SUITE_P(
    EqualValues, SetFunctionCases,
    ::testing::Values(
        Case{"COUNT(DISTINCT([DATETIME_UTC(2024, 1, 1), TO_LOCAL(DATETIME_UTC(2024, 1, 1))]))", "1",
             B::Int32},
        Case{"ARRAY(DISTINCT([1, INT64(1), 1.0, DECIMAL(1), DECIMAL('1.00')]))", "[1]", B::Array},
        Case{"ARRAY(UNION([1, 2.5], [1.0, DECIMAL('2.50'), 3]))", "[1,2.5,3]", B::Array},
        Case{"ARRAY(EXCEPT([1, 2.5, 4], [INT64(1), DECIMAL('2.5')]))", "[4]", B::Array},
        Case{"COUNT(DISTINCT([{a: 1, b: [2]}, {B: [2.0], a: INT64(1)}]))", "1", B::Int32},
        Case{"COUNT(DISTINCT([BINARY('AQID'), BINARY('AQID'), BINARY('AQIE')]))", "2", B::Int32}));

}  // namespace
}  // namespace docdb
