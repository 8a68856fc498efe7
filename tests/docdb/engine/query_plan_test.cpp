// The planner's choices as the explain document shows them, and the index executors' edges.
#include <gtest/gtest.h>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::InsertJson;
using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

class QueryPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(MemorySettings());
    std::vector<std::string> documents;
    for (int i = 1; i <= 20; ++i) {
      documents.push_back("{\"_id\":" + std::to_string(i) + ",\"a\":" + std::to_string(i % 5) +
                          ",\"b\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) +
                          "\",\"tags\":[\"t" + std::to_string(i % 3) + "\",\"x\"]}");
    }
    InsertJson(*engine_, "c", documents);
    engine_->EnsureIndex("c", "a", BsonExpression::Create("$.a"), false);
    engine_->EnsureIndex("c", "b", BsonExpression::Create("$.b"), false);
    engine_->EnsureIndex("c", "name", BsonExpression::Create("$.name"), false);
    engine_->EnsureIndex("c", "tags", BsonExpression::Create("$.tags[*]"), false);
  }
  BsonValue Explain(const std::string& rest) {
    return SqlValue(*engine_, "EXPLAIN SELECT " + rest);
  }
  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(QueryPlanTest, CheapestIndexWinsAndTheOtherTermsFilter) {
  BsonValue plan = Explain("$ FROM c WHERE $.a = 1 AND $.b > 5");
  EXPECT_EQ(plan["index"]["name"].AsString(), "a");
  EXPECT_EQ(plan["index"]["cost"].AsInt32(), 10);
  EXPECT_EQ(plan["index"]["mode"].AsString(), "INDEX SEEK(a = 1)");
  ASSERT_EQ(plan["filters"].AsArray().Count(), 1);
  EXPECT_EQ(plan["filters"].AsArray()[0].AsString(), "$.b>5");
  EXPECT_EQ(plan["lookup"]["fields"].AsString(), "$");
  EXPECT_FALSE(plan.AsDocument().ContainsKey("limit"));
  EXPECT_FALSE(plan.AsDocument().ContainsKey("offset"));

  // Equal costs: the first term wins. A value on the left flips the range.
  EXPECT_EQ(Explain("$ FROM c WHERE $.b > 5 AND $.a > 1")["index"]["name"].AsString(), "b");
  EXPECT_EQ(Explain("$ FROM c WHERE 5 < $.b")["index"]["mode"].AsString(), "INDEX SCAN(b > 5)");
  EXPECT_EQ(Explain("$ FROM c WHERE $.b != 3")["index"]["cost"].AsInt32(), 80);
  BsonValue either = Explain("$ FROM c WHERE $.a = 1 OR $.b = 2");
  EXPECT_EQ(either["index"]["name"].AsString(), "_id");
  EXPECT_EQ(either["index"]["cost"].AsInt32(), 100);
  EXPECT_EQ(Explain("$ FROM c WHERE _id = 3")["index"]["cost"].AsInt32(), 1);
  EXPECT_EQ(Explain("$ FROM c WHERE $.a IN [1, 1, 2]")["index"]["cost"].AsInt32(), 30);
}

TEST_F(QueryPlanTest, KeyOnlyReadsAndOrderFromTheIndex) {
  BsonValue plan = Explain("$.name FROM c");
  EXPECT_EQ(plan["index"]["name"].AsString(), "name");
  EXPECT_EQ(plan["lookup"]["loader"].AsString(), "index");
  std::vector<BsonValue> names = Sql(*engine_, "SELECT $.name FROM c");
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names[0]["name"].AsString(), "n1");
  EXPECT_EQ(names[1]["name"].AsString(), "n10");

  BsonValue ordered = Explain("$ FROM c WHERE $.b > 3 ORDER BY $.b DESC LIMIT 2 OFFSET 1");
  EXPECT_FALSE(ordered.AsDocument().ContainsKey("orderBy"));
  EXPECT_EQ(ordered["index"]["order"].AsInt32(), -1);
  EXPECT_EQ(ordered["limit"].AsInt32(), 2);
  std::vector<BsonValue> rows =
      Sql(*engine_, "SELECT $ FROM c WHERE $.b > 3 ORDER BY $.b DESC LIMIT 2 OFFSET 1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["b"].AsInt32(), 19);
  EXPECT_EQ(rows[1]["b"].AsInt32(), 18);

  BsonValue sorted = Explain("$ FROM c INCLUDE $.tags WHERE $.a = 2 ORDER BY $.name");
  EXPECT_TRUE(sorted.AsDocument().ContainsKey("orderBy"));
  // The sort reloads documents, so includes run after it.
  EXPECT_EQ(sorted["includeAfter"].AsArray().Count(), 1);
}

TEST_F(QueryPlanTest, LoadsOnlyTheFieldsEachStepReads) {
  // COUNT(*) reads no field: the filter's alone, or the primary key from its index.
  BsonValue count = Explain("COUNT(*) FROM c WHERE $.b > 5 AND $.name != 'n3'");
  ASSERT_TRUE(count["lookup"]["fields"].IsArray()) << count.ToString();
  EXPECT_EQ(count["lookup"]["fields"].AsArray().Count(), 2);
  BsonValue all = Explain("COUNT(*) FROM c");
  EXPECT_EQ(all["lookup"]["loader"].AsString(), "index");
  EXPECT_EQ(all["lookup"]["fields"].AsArray()[0].AsString(), "_id");
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM c")["expr"].AsInt32(), 20);
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM c WHERE $.b > 5 AND $.name != 'n7'")["expr"]
                .AsInt32(),
            14);

  // A sort reads its key and the filters' fields first, the rest once sorted.
  BsonValue sorted = Explain("$ FROM c WHERE $.b + 0 > 2 ORDER BY $.tags[0] DESC");
  BsonArray key_fields = sorted["lookup"]["keyFields"].AsArray();
  ASSERT_EQ(key_fields.Count(), 2);
  EXPECT_EQ(key_fields[0].AsString(), "b");
  EXPECT_EQ(key_fields[1].AsString(), "tags");
  EXPECT_EQ(sorted["lookup"]["fields"].AsString(), "$");
  std::vector<BsonValue> rows =
      Sql(*engine_, "SELECT $ FROM c WHERE $.b + 0 > 2 ORDER BY $.tags[0] DESC");
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows[0]["b"].AsInt32(), 5);
  EXPECT_EQ(rows[0]["name"].AsString(), "n5");  // the whole document after the sort
  BsonValue grouped = Explain("{k: @key, s: SUM(*.b)} FROM c GROUP BY $.a % 3");
  EXPECT_EQ(grouped["lookup"]["keyFields"].AsArray().Count(), 1);
  // Nothing fewer to read first: no second list.
  BsonValue same = Explain("$.name FROM c WHERE $.b + 0 > 1 ORDER BY $.name");
  EXPECT_FALSE(same["lookup"].AsDocument().ContainsKey("keyFields"));
}

TEST_F(QueryPlanTest, AnyEqualityBecomesAnInSeek) {
  BsonValue plan = Explain("$ FROM c WHERE $.tags[*] ANY = 't1'");
  EXPECT_EQ(plan["index"]["name"].AsString(), "tags");
  std::vector<BsonValue> rows = Sql(*engine_, "SELECT $ FROM c WHERE $.tags[*] ANY = 't1'");
  EXPECT_EQ(rows.size(), 7u);  // i % 3 == 1 for i in 1..20
  // A multi-key index returns each document once.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.tags[*] ANY = 'x'").size(), 20u);
}

TEST_F(QueryPlanTest, LikeSeeksThePrefix) {
  EXPECT_EQ(Explain("$ FROM c WHERE $.name LIKE 'n1%'")["index"]["mode"].AsString(),
            "INDEX SEEK (+RANGE SCAN)(name LIKE \"n1%\")");
  EXPECT_EQ(Explain("$ FROM c WHERE $.name LIKE '%1'")["index"]["mode"].AsString(),
            "FULL INDEX SCAN(name LIKE \"%1\")");
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'N1%'").size(), 11u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'n1_'").size(), 10u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'n1'").size(), 1u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE '%0'").size(), 2u);
  std::vector<BsonValue> down =
      Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'n1%' ORDER BY $.name DESC");
  ASSERT_EQ(down.size(), 11u);
  EXPECT_EQ(down.front()["name"].AsString(), "n19");
  EXPECT_EQ(down.back()["name"].AsString(), "n1");
}

TEST_F(QueryPlanTest, RangesIncludeDuplicatesAtTheirEnds) {
  // $.a holds 0..4 four times each.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a >= 2").size(), 12u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a > 2").size(), 8u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a BETWEEN 1 AND 3").size(), 12u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a < 1").size(), 4u);
  // A range whose start lies above its end is empty, its start's duplicates included.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a BETWEEN 3 AND 1").size(), 0u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a BETWEEN 3 AND 3").size(), 4u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a > 2 ORDER BY $.a DESC").size(), 8u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a >= 2 ORDER BY $.a DESC").size(), 12u);
}

TEST_F(QueryPlanTest, GroupByAndAggregates) {
  std::vector<BsonValue> groups =
      Sql(*engine_,
          "SELECT {a: @key, n: COUNT(*), s: SUM(*.b)} FROM c GROUP BY $.a HAVING COUNT(*) > 3");
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0]["a"].AsInt32(), 0);
  EXPECT_EQ(groups[0]["n"].AsInt32(), 4);
  EXPECT_EQ(groups[0]["s"].AsInt32(), 5 + 10 + 15 + 20);
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM c WHERE $.a = 3")["expr"].AsInt32(), 4);
}

TEST_F(QueryPlanTest, MissingCollectionAndIncludes) {
  EXPECT_TRUE(Sql(*engine_, "SELECT $ FROM nothing").empty());
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM nothing")["expr"].AsInt32(), 0);
  InsertJson(*engine_, "owners", {R"({"_id":5,"name":"Ann"})"});
  InsertJson(*engine_, "pets",
             {R"({"_id":1,"owner":{"$id":5,"$ref":"owners"}})",
              R"({"_id":2,"owner":{"$id":6,"$ref":"owners"}})"});
  std::vector<BsonValue> pets = Sql(*engine_, "SELECT $ FROM pets INCLUDE $.owner");
  ASSERT_EQ(pets.size(), 2u);
  EXPECT_EQ(pets[0]["owner"]["name"].AsString(), "Ann");
  EXPECT_EQ(pets[0]["owner"]["$id"].AsInt32(), 5);
  EXPECT_FALSE(pets[0]["owner"].AsDocument().ContainsKey("$ref"));
  EXPECT_TRUE(pets[1]["owner"]["$missing"].AsBoolean());
}

TEST_F(QueryPlanTest, IntoAnotherCollection) {
  EXPECT_EQ(SqlValue(*engine_, "SELECT {x: $.b} INTO copy FROM c WHERE $.a = 0").AsInt32(), 4);
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM copy")["expr"].AsInt32(), 4);
}

}  // namespace
}  // namespace docdb
