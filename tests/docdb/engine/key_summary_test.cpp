// Summaries stand in for keys in a sorted search: one below another must mean the key is below
// the other under the collation, for every pair of keys that have one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "docdb/document/decimal.h"
#include "docdb/document/object_id.h"
#include "docdb/engine/key_summary.h"

namespace docdb {
namespace {

std::vector<BsonValue> Keys() {
  using namespace std::string_literals;
  std::vector<BsonValue> keys = {
      BsonValue::MinValue, BsonValue::Null, BsonValue::MaxValue, BsonValue(true), BsonValue(false),
      BsonValue(std::numeric_limits<int32_t>::min()), BsonValue(-1), BsonValue(0), BsonValue(1),
      BsonValue(int64_t{-1}), BsonValue(int64_t{1} << 53), BsonValue((int64_t{1} << 53) + 1),
      BsonValue(std::numeric_limits<int64_t>::max()), BsonValue(-0.0), BsonValue(0.0),
      BsonValue(0.5), BsonValue(1.0), BsonValue(9007199254740992.0), BsonValue(1e300),
      BsonValue(-std::numeric_limits<double>::infinity()),
      BsonValue(std::numeric_limits<double>::infinity()),
      BsonValue(std::numeric_limits<double>::quiet_NaN()), BsonValue(Decimal(3)),
      BsonValue(ObjectId()),
      // Texts: case, the characters between the upper and lower case letters, ends, zero bytes,
      // seven-byte boundaries, and characters beyond ASCII (the dotless i folds to an ASCII I).
      BsonValue(""), BsonValue("a"), BsonValue("A"), BsonValue("ab"), BsonValue("aB"),
      BsonValue("AB"), BsonValue("aC"), BsonValue("a_"), BsonValue("aZ"), BsonValue("az"),
      BsonValue("ab\0"s), BsonValue("ab\x01"), BsonValue("ab\x7f"), BsonValue("abI"),
      BsonValue("abJ"), BsonValue("ab\xC4\xB1"), BsonValue("ab\xC3\xA9"), BsonValue("\xC3\xA9"),
      BsonValue("abcdefg"), BsonValue("abcdefG"), BsonValue("abcdefgh"), BsonValue("abcdefgH"),
      BsonValue("abcdefg\xC3\xA9"), BsonValue("abcdeg"), BsonValue("user123456"),
      BsonValue("user123457"), BsonValue("USER12"), BsonValue("user13")};
  return keys;
}

TEST(KeySummaryTest, ASummaryBelowAnotherMeansTheKeyIsBelowIt) {
  for (const Collation* collation : {&Collation::Binary(), &Collation::Default()}) {
    SCOPED_TRACE(collation->ToString());
    std::vector<BsonValue> keys = Keys();
    for (const BsonValue& a : keys) {
      std::optional<uint64_t> left = KeySummary(a, *collation);
      if (!left)
        continue;
      for (const BsonValue& b : keys) {
        std::optional<uint64_t> right = KeySummary(b, *collation);
        if (right && *left < *right) {
          EXPECT_LT(a.CompareTo(b, *collation), 0) << a.ToString() << " " << b.ToString();
        }
      }
    }
  }
}

// Without summaries the tables are searched key by key: the common kinds of keys must have them.
TEST(KeySummaryTest, CommonKeysHaveOneAndOthersNone) {
  const BsonValue some[] = {BsonValue::Null,         BsonValue(7),
                            BsonValue(int64_t{7}),   BsonValue(0.5),
                            BsonValue("user123456"), BsonValue("abcdefg\xC3\xA9")};
  for (const BsonValue& key : some)
    EXPECT_TRUE(KeySummary(key, Collation::Default())) << key.ToString();
  const BsonValue none[] = {BsonValue(std::numeric_limits<double>::quiet_NaN()),
                            BsonValue(Decimal(3)), BsonValue(ObjectId()), BsonValue("ab\xC4\xB1"),
                            BsonValue("\xC3\xA9")};
  for (const BsonValue& key : none)
    EXPECT_FALSE(KeySummary(key, Collation::Default())) << key.ToString();
}

}  // namespace
}  // namespace docdb
