// Aggregate selects through the query pipe: the one-pass grouping and the sequence evaluation
// of a group (shapes it leaves, HAVING) give the same rows, with missing fields and mixed kinds.
#include <gtest/gtest.h>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

class AggregateSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(fixtures::MemorySettings());
    fixtures::InsertJson(*engine_, "c",
                         {R"({"_id": 1, "g": "a", "v": 1, "w": 2.5})",
                          R"({"_id": 2, "g": "a", "v": {"$numberLong": "5000000000"}})",
                          R"({"_id": 3, "g": "b", "v": null, "w": 1})",
                          R"({"_id": 4, "g": "b", "v": "x"})", R"({"_id": 5, "g": "c", "v": 4})"},
                         BsonAutoId::Int32);
  }

  std::string Rows(const std::string& command) {
    std::string rows;
    for (const BsonValue& row : fixtures::Sql(*engine_, command))
      rows += row.ToString() + ";";
    return rows;
  }

  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(AggregateSelectTest, OnePassRowsMatchTheSequenceEvaluation) {
  struct Case {
    const char* one_pass;
    // The same values through a shape the one-pass grouping leaves to the sequence evaluation.
    const char* sequence;
    const char* rows;
  };
  const Case cases[] = {
      {"SELECT {n: COUNT(*), s: SUM(*.v), w: SUM(*.w), m: MAX(*.v)} FROM c",
       "SELECT {n: COUNT(TOP(*, 99)), s: SUM(MAP(TOP(*, 99) => @.v)), w: SUM(MAP(TOP(*, 99) => "
       "@.w)), m: MAX(MAP(TOP(*, 99) => @.v))} FROM c",
       R"({"n":5,"s":{"$numberLong":"5000000005"},"w":3.5,"m":"x"};)"},
      {"SELECT {k: @key, n: COUNT(*), s: SUM(*.v), f: FIRST(*.w)} FROM c GROUP BY $.g",
       "SELECT {k: @key, n: COUNT(TOP(*, 99)), s: SUM(MAP(TOP(*, 99) => @.v)), f: "
       "FIRST(MAP(TOP(*, 99) => @.w))} FROM c GROUP BY $.g",
       R"({"k":"a","n":2,"s":{"$numberLong":"5000000001"},"f":2.5};)"
       R"({"k":"b","n":2,"s":0,"f":1};)"
       R"({"k":"c","n":1,"s":4,"f":null};)"},
      {"SELECT {k: @key, a: AVG(*.v)} FROM c GROUP BY $.g HAVING COUNT(*) > 1",
       "SELECT {k: @key, a: AVG(MAP(TOP(*, 99) => @.v))} FROM c GROUP BY $.g HAVING "
       "COUNT(TOP(*, 99)) > 1",
       R"({"k":"a","a":2500000000.5};{"k":"b","a":0};)"},
      {"SELECT {n: COUNT(*), s: SUM(*.v)} FROM c WHERE $.g = 'none'",
       "SELECT {n: COUNT(TOP(*, 99)), s: SUM(MAP(TOP(*, 99) => @.v))} FROM c WHERE $.g = 'none'",
       R"({"n":0,"s":0};)"},
      {"SELECT {n: COUNT(*), s: SUM(*.v), m: MAX(*.v), f: LAST(*.v)} FROM m",
       "SELECT {n: COUNT(TOP(*, 99)), s: SUM(MAP(TOP(*, 99) => @.v)), m: MAX(MAP(TOP(*, 99) => "
       "@.v)), f: LAST(MAP(TOP(*, 99) => @.v))} FROM m",
       R"({"n":4,"s":3,"m":{"x":1},"f":{"x":1}};)"},
  };
  // Members whose fields the bytes' reading leaves to a load: a name in another case, a text
  // that is not ASCII, a document.
  fixtures::InsertJson(*engine_, "m",
                       {R"({"v": 1})", R"({"V": 2})", R"({"v": "\u00e9"})", R"({"v": {"x": 1}})"},
                       BsonAutoId::Int32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.one_pass);
    EXPECT_EQ(Rows(c.sequence), c.rows);
    EXPECT_EQ(Rows(c.one_pass), c.rows);
  }
}

}  // namespace
}  // namespace docdb
