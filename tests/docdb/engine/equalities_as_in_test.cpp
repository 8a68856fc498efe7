// An OR of equalities of one indexed field with constants seeks the values in the index where
// the index's order cannot show: counts, and rows ordered by _id. Both must give what testing the
// OR on every document gives, over missing fields, nulls, mixed numbers, texts, arrays,
// parameters, a unique index and values repeated; other shapes keep the scan that filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;
using fixtures::Sql;

class EqualitiesAsInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<BsonValue> values = {
        BsonValue(1),
        BsonValue(int64_t{2}),
        BsonValue(3.0),
        BsonValue::Null,
        BsonValue("x"),
        BsonValue(5),
        BsonValue(2.5),
        BsonValue(int64_t{4}),
        BsonValue(BsonArray(std::vector<BsonValue>{BsonValue(1), BsonValue(2)})),
    };
    std::vector<BsonDocument> documents;
    for (int i = 0; i < 300; ++i) {
      BsonDocument document;
      document.Set("_id", BsonValue(i));
      if (i % 10 != 7)
        document.Set("a", values[i % values.size()]);
      document.Set("b", BsonValue(i % 6));
      document.Set("u", BsonValue(i * 3));
      documents.push_back(document);
    }
    engine_.Insert("c", FromVector(documents), BsonAutoId::Int32);
    engine_.EnsureIndex("c", "a", BsonExpression::Create("$.a"), false);
    engine_.EnsureIndex("c", "u", BsonExpression::Create("$.u"), true);
    parameters_.Set("0", BsonValue(int64_t{4}));
    parameters_.Set("1", BsonValue(5.0));
  }

  std::vector<BsonValue> Rows(const std::string& sql) { return Sql(engine_, sql, parameters_); }

  // The ids of the documents `where` keeps, tested on each document, in _id order.
  std::vector<int32_t> Kept(const std::string& where) {
    BsonExpressionPtr predicate = BsonExpression::Create(where, parameters_);
    const Collation& collation = engine_.Header().Pragmas.Collation();
    std::vector<int32_t> kept;
    for (const BsonValue& row : Rows("SELECT $ FROM c ORDER BY _id")) {
      BsonValue keep = predicate->ExecuteScalar(row.AsDocument(), &collation);
      if (keep.IsBoolean() && keep.AsBoolean())
        kept.push_back(row["_id"].AsInt32());
    }
    return kept;
  }

  ZoltEngine engine_{MemorySettings()};
  BsonDocument parameters_;
};

TEST_F(EqualitiesAsInTest, SeeksGiveTheRowsAndCountsOfTheFilter) {
  struct Case {
    const char* where;
    const char* seek;  // the index mode of the count, "" where the OR stays a filter
  };
  const Case cases[] = {
      {"$.a = 1 OR $.a = 3", "INDEX SEEK(a IN [1,3])"},
      {"$.a = 5 OR $.a = 5", "INDEX SEEK(a IN [5,5])"},
      {"$.a = null OR $.a = 2", "INDEX SEEK(a IN [null,2])"},
      {"$.a = 'x' OR $.a = 2.0 OR $.a = @0 OR $.a = @1",
       "INDEX SEEK(a IN [\"x\",2.0,{\"$numberLong\":\"4\"},5.0])"},
      {"($.a = 1 OR $.a = 2) AND $.b > 3", "INDEX SEEK(a IN [1,2])"},
      {"$.u = 6 OR $.u = 9 OR $.u = 1000", "INDEX SEEK(u IN [6,9,1000])"},
      {"$.a = [1, 2] OR $.a = 1", "INDEX SEEK(a IN [[1,2],1])"},
      {"$.a = 1 OR $.b = 2", ""},
      {"$.a = 1 OR $.a > 4", ""},
      {"$.b = 1 OR $.b = 2", ""},
  };
  struct Page {
    const char* clause;
    size_t offset;
    size_t limit;
  };
  const Page pages[] = {{"", 0, SIZE_MAX},
                        {"LIMIT 3", 0, 3},
                        {"LIMIT 4 OFFSET 2", 2, 4},
                        {"OFFSET 1000", 1000, SIZE_MAX}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.where);
    const std::vector<int32_t> kept = Kept(test.where);
    const std::string where = std::string(" FROM c WHERE ") + test.where;
    BsonValue plan = Rows("EXPLAIN SELECT COUNT(*)" + where).front();
    const std::string mode = plan["index"]["mode"].AsString();
    if (*test.seek == 0) {
      EXPECT_EQ(mode.find(" IN "), std::string::npos) << mode;
    } else {
      EXPECT_EQ(mode, test.seek);
    }
    EXPECT_EQ(
        Rows("EXPLAIN SELECT $" + where + " ORDER BY _id DESC")[0]["index"]["mode"].AsString(),
        *test.seek == 0 ? Rows("EXPLAIN SELECT $" + where)[0]["index"]["mode"].AsString() : mode);
    // Without an order the rows keep the walk of the scan.
    EXPECT_EQ(Rows("EXPLAIN SELECT $" + where)[0]["index"]["mode"].AsString().find(" IN "),
              std::string::npos);
    for (bool descending : {false, true}) {
      std::vector<int32_t> ordered = kept;
      if (descending)
        std::reverse(ordered.begin(), ordered.end());
      for (const Page& page : pages) {
        SCOPED_TRACE(page.clause);
        std::vector<int32_t> expected;
        for (size_t i = page.offset; i < ordered.size() && expected.size() < page.limit; ++i)
          expected.push_back(ordered[i]);
        std::vector<int32_t> ids;
        const std::string rest = where + (descending ? " ORDER BY _id DESC " : " ORDER BY _id ");
        for (const BsonValue& row : Rows("SELECT $" + rest + page.clause))
          ids.push_back(row["_id"].AsInt32());
        EXPECT_EQ(ids, expected);
        const auto count = static_cast<int32_t>(expected.size());
        EXPECT_EQ(Rows("SELECT COUNT(*)" + where + " " + page.clause)[0]["expr"].AsInt32(), count);
        EXPECT_EQ(Rows("SELECT {n: COUNT(*)}" + where + " " + page.clause)[0]["n"].AsInt32(),
                  count);
      }
    }
  }
}

}  // namespace
}  // namespace docdb
