// The one order over all values must be a strict weak order: sorting and indexes rely on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/collation.h"
#include "random_values.h"

namespace docdb {
namespace {

// Checks the order of BsonValue in two ways. Hand-picked pairs state the exact result and are
// compared in both directions, while a seeded test draws random values and checks the laws of a
// strict weak order on them. That test fills a matrix of results first, proves antisymmetry and
// transitivity from it, and only then sorts the same values. Sign reduces each matrix entry to -1,
// 0 or 1, so that entries can be compared for equality after negation.
int Sign(int c) {
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(BsonOrderTest, KindsAndNumbersAsDocumented) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    BsonValue left, right;
    int expected;
  };
  // Numbers of different kinds compare by exact value, not through a common rounded type.
  // INT64_MAX turned into a double would round up to 2^63 and tie with 9.2233720368547758e18, yet
  // -1 is expected. The double 0.1 lies slightly above one tenth, so it is greater than the
  // Decimal 0.1. NaN equals itself and sits below negative infinity. In arrays the first
  // difference decides, and length counts only when one is a prefix of the other.
  const Case cases[] = {
      {1, int64_t{1}, 0},
      {1, 1.0, 0},
      {1, Decimal(1), 0},
      {1.0, Decimal::Parse("1.00"), 0},
      {2, 1.5, 1},
      {BsonValue::MinValue, BsonValue::Null, -1},
      {BsonValue::Null, -1e300, -1},
      {"", 1e300, 1},
      {BsonValue::MaxValue, DateTime::MaxValue(), 1},
      {BsonDocument{{"a", 1}, {"b", 2}}, BsonDocument{{"a", 1}}, 1},
      {BsonDocument{{"a", 1}}, BsonDocument{{"a", 1}, {"b", 2}}, -1},
      {BsonDocument{{"a", 1}, {"b", 2}}, BsonDocument{{"b", 2}, {"a", 1}}, 0},
      {BsonArray{1, 2}, BsonArray{1, 2, 0}, -1},
      {BsonArray{1, 2}, BsonArray{1, 1, 9}, 1},
      {nan, nan, 0},
      {nan, -std::numeric_limits<double>::infinity(), -1},
      {1.0000000000000002, 1, 1},  // exact: no rounding to 15 digits
      {0.1, Decimal::Parse("0.1"), 1},
      {1e30, Decimal::MaxValue(), 1},
      {-1e30, Decimal::MinValue(), -1},
      {std::numeric_limits<double>::infinity(), int64_t{INT64_MAX}, 1},
      {int64_t{INT64_MAX}, 9.2233720368547758e18, -1},
      {BsonValue(ObjectId("800000000000000000000000")), ObjectId("7f0000000000000000000000"), -1},
      {false, true, -1},
      {"abc", "ABC", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left.CompareTo(c.right), c.expected)
        << c.left.ToString() << " vs " << c.right.ToString();
    // The swapped call must give the exact negation, so one row covers both directions.
    EXPECT_EQ(c.right.CompareTo(c.left), -c.expected)
        << c.right.ToString() << " vs " << c.left.ToString();
  }
  EXPECT_EQ(BsonValue("abc").CompareTo("ABC", Collation::Default()), 0);
  // Inside containers texts compare under the binary collation whatever the outer collation.
  EXPECT_NE(BsonValue(BsonArray{"abc"}).CompareTo(BsonArray{"ABC"}, Collation::Default()), 0);
}

TEST(BsonOrderTest, DocumentsWithDifferentNamesAreOrderedOneWay) {
  // Walking one side's names made each of these greater than the other.
  BsonDocument left{{"a", 1}, {"b", 2}}, right{{"a", 1}, {"c", 5}};
  EXPECT_EQ(left.CompareTo(right), -right.CompareTo(left));
  // Two zeros would also pass the negation check above, so a tie has to be ruled out separately.
  EXPECT_NE(left.CompareTo(right), 0);
  BsonDocument x{{"x", 1}, {"y", 2}}, y{{"y", 1}, {"x", 2}};
  EXPECT_EQ(x.CompareTo(y), -y.CompareTo(x));
}

TEST(BsonOrderTest, NanAgainstOtherNumbersDoesNotThrow) {
  BsonValue nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(BsonValue(1).CompareTo(nan), 1);
  EXPECT_EQ(nan.CompareTo(Decimal(1)), -1);
  EXPECT_EQ(nan.CompareTo(int64_t{INT64_MIN}), -1);
}

TEST(BsonOrderTest, DateTimesCompareAsInstants) {
  DateTime utc(2024, 6, 1, 12, 0, 0, 0, DateTimeKind::Utc);
  EXPECT_EQ(BsonValue(utc).CompareTo(BsonValue(utc.ToLocalTime())), 0);
  // One millisecond is the smallest step a BsonValue keeps, so this is the closest pair that must
  // still differ.
  EXPECT_EQ(BsonValue(utc.AddMilliseconds(1)).CompareTo(BsonValue(utc.ToLocalTime())), 1);
}

class StrictWeakOrderTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StrictWeakOrderTest, AntisymmetricAndTransitive) {
  test::RandomValues random(GetParam());
  std::vector<BsonValue> values;
  for (int i = 0; i < 160; ++i)
    values.push_back(random.Value());
  const size_t n = values.size();
  // Each pair is compared once, 160 * 160 = 25600 calls, and the cubic loop below then reads only
  // stored integers.
  std::vector<std::vector<int>> cmp(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      cmp[i][j] = Sign(values[i].CompareTo(values[j]));
    }
  }
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(cmp[i][i], 0) << values[i].ToString();
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(cmp[i][j], -cmp[j][i]) << values[i].ToString() << " / " << values[j].ToString();
    }
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      // Only chains that start with a <= b say anything about a and c. The opposite pair is met
      // when i and j trade places.
      if (cmp[i][j] > 0)
        continue;
      for (size_t k = 0; k < n; ++k) {
        // a <= b and b <= c give a <= c; a == b == c gives a == c.
        if (cmp[j][k] <= 0) {
          ASSERT_LE(cmp[i][k], 0) << values[i].ToString() << " / " << values[j].ToString() << " / "
                                  << values[k].ToString();
          // Equivalence has to be transitive too: if a ties with b and b with c, a must not be
          // ordered against c.
          if (cmp[i][j] == 0 && cmp[j][k] == 0) {
            ASSERT_EQ(cmp[i][k], 0);
          }
        }
      }
    }
  }
  // std::sort has undefined behaviour when its comparator is not a strict weak order. The fatal
  // assertions above leave the test before this point if a law is broken.
  std::sort(values.begin(), values.end(),
            [](const BsonValue& a, const BsonValue& b) { return a.CompareTo(b) < 0; });
  // Looking at neighbours is enough, because transitivity over these same values has already been
  // shown.
  for (size_t i = 1; i < n; ++i)
    ASSERT_LE(values[i - 1].CompareTo(values[i]), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StrictWeakOrderTest, ::testing::Values(1u, 2u, 3u, 42u));

}  // namespace
}  // namespace docdb
