// A count that the index answers (no filter left, nothing else looks at the documents) walks the
// index's nodes without loading a document: it must give as many as the same query returns rows,
// with offsets and limits, over the primary key, a field index, a unique one and a multi-key
// one, also inside a transaction that deleted, updated and inserted documents before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

class QueryPipeCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<BsonDocument> documents;
    for (int i = 1; i <= 600; ++i)
      documents.push_back(Document(i, i % 7, i * 3));
    engine_.Insert("c", FromVector(documents), BsonAutoId::Int32);
    engine_.EnsureIndex("c", "a", BsonExpression::Create("$.a"), false);
    engine_.EnsureIndex("c", "u", BsonExpression::Create("$.u"), true);
    engine_.EnsureIndex("c", "t", BsonExpression::Create("$.t[*]"), false);
  }

  static BsonDocument Document(int id, int a, int u) {
    BsonDocument document;
    document.Set("_id", BsonValue(id));
    document.Set("a", BsonValue(a));
    document.Set("u", BsonValue(u));
    BsonArray tags;
    for (int t = 0; t < id % 4; ++t)
      tags.Add(BsonValue((id + t) % 5));
    document.Set("t", tags);
    if (id % 13 == 0)
      document.Set("pad", BsonValue(std::string(9000, 'p')));  // a document of several pages
    return document;
  }

  // Every count form against the rows the same query returns.
  void ExpectCountsOfRows() {
    const std::string wheres[] = {
        "",
        "WHERE _id <= 400",
        "WHERE _id > 550",
        "WHERE _id = 17",
        "WHERE _id BETWEEN 30 AND 90",
        "WHERE $.a = 3",
        "WHERE $.a >= 5",
        "WHERE $.u < 100",
        "WHERE $.t[*] ANY = 2",
    };
    const std::string pages[] = {"",
                                 "LIMIT 5",
                                 "OFFSET 10",
                                 "LIMIT 0",
                                 "LIMIT 7 OFFSET 300",
                                 "OFFSET 100000",
                                 "LIMIT 2147483647 OFFSET 2147483647"};
    for (const std::string& where : wheres) {
      const std::string plan =
          SqlValue(engine_, "EXPLAIN SELECT COUNT(*) FROM c " + where).ToString();
      EXPECT_EQ(plan.find("\"filters\""), std::string::npos) << where << ": " << plan;
      for (const std::string& page : pages) {
        const std::string rest = "FROM c " + where + " " + page;
        SCOPED_TRACE(rest);
        const auto rows = static_cast<int32_t>(Sql(engine_, "SELECT $ " + rest).size());
        EXPECT_EQ(SqlValue(engine_, "SELECT COUNT(*) " + rest)["expr"].AsInt32(), rows);
        EXPECT_EQ(SqlValue(engine_, "SELECT {n: COUNT(*)} " + rest)["n"].AsInt32(), rows);
        EXPECT_EQ(SqlValue(engine_, "SELECT {n: COUNT(*._id)} " + rest)["n"].AsInt32(), rows);
      }
    }
  }

  ZoltEngine engine_{MemorySettings()};
};

TEST_F(QueryPipeCountTest, CountsAsTheRowsOfTheQuery) {
  ExpectCountsOfRows();
}

TEST_F(QueryPipeCountTest, CountsTheTransactionsOwnChangesAndThenTheRolledBackState) {
  const int32_t before = SqlValue(engine_, "SELECT COUNT(*) FROM c")["expr"].AsInt32();
  ASSERT_TRUE(engine_.BeginTrans());
  std::vector<BsonValue> deleted;
  for (int i = 2; i <= 600; i += 5)
    deleted.emplace_back(i);
  ASSERT_EQ(engine_.Delete("c", FromVector(deleted)), 120);
  std::vector<BsonDocument> moved, added;
  for (int i = 1; i <= 600; i += 9)
    moved.push_back(Document(i, (i + 3) % 7, 5000 + i));  // keys of both field indexes move
  engine_.Update("c", FromVector(moved));
  for (int i = 601; i <= 700; ++i)
    added.push_back(Document(i, i % 7, i * 3));
  ASSERT_EQ(engine_.Insert("c", FromVector(added), BsonAutoId::Int32), 100);
  ExpectCountsOfRows();
  ASSERT_TRUE(engine_.Rollback());
  EXPECT_EQ(SqlValue(engine_, "SELECT COUNT(*) FROM c")["expr"].AsInt32(), before);
  ExpectCountsOfRows();
}

// What the index cannot answer keeps its filter and counts as before.
TEST_F(QueryPipeCountTest, FilteredCountsStayWithTheirFilters) {
  // (An OR of equalities of the one indexed field is a seek now: EqualitiesAsInTest.)
  const std::string wheres[] = {"WHERE $.a = 3 OR $.u = 4", "WHERE _id <= 300 AND $.u > 200",
                                "WHERE $.a + 1 = 4"};
  for (const std::string& where : wheres) {
    SCOPED_TRACE(where);
    const std::string plan =
        SqlValue(engine_, "EXPLAIN SELECT COUNT(*) FROM c " + where).ToString();
    EXPECT_NE(plan.find("\"filters\""), std::string::npos) << plan;
    const auto rows = static_cast<int32_t>(Sql(engine_, "SELECT $ FROM c " + where).size());
    EXPECT_EQ(SqlValue(engine_, "SELECT COUNT(*) FROM c " + where)["expr"].AsInt32(), rows);
  }
}

}  // namespace
}  // namespace docdb
