// A query's filters are tested on the fields they read, from the documents' bytes where the
// filters compare root fields with constants (LIKE and parameters included), and only the
// documents that pass, past the offset and within the limit, are loaded whole. Pages, projections
// and counts must give what loading every document and evaluating the filter on it gives, over
// missing fields, nulls, booleans, arrays, mixed numbers, nested paths, texts beyond ASCII,
// documents of several pages and names spelled in another case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

class FieldFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<BsonValue> numbers = {
        BsonValue(3),
        BsonValue(int64_t{5}),
        BsonValue(5.0),
        BsonValue(7.5),
        BsonValue(-2),
        BsonValue::Null,
        BsonValue("5"),
        BsonValue(true),
        BsonValue(BsonArray(std::vector<BsonValue>{BsonValue(9)})),
        BsonValue(BsonDocument()),
    };
    const std::vector<BsonValue> flags = {BsonValue(true), BsonValue(false), BsonValue::Null,
                                          BsonValue(1), BsonValue("true")};
    const std::vector<BsonValue> texts = {
        BsonValue("alpha"),    BsonValue("Beta"),
        BsonValue("gamma ab"), BsonValue("ABBA"),
        BsonValue(""),         BsonValue("\xC3\xA9t\xC3\xA9 ab"),
        BsonValue(12),         BsonValue(BsonDocument()),
    };
    std::vector<BsonDocument> documents;
    for (int i = 0; i < 240; ++i) {
      BsonDocument document;
      document.Set("_id", BsonValue(i));
      document.Set("k", BsonValue(i % 4));
      if (i % 11 != 3)
        document.Set(i % 19 == 0 ? "N" : "n", numbers[i % numbers.size()]);
      if (i % 7 != 2)
        document.Set("b", flags[i % flags.size()]);
      if (i % 13 != 6)
        document.Set(i % 23 == 0 ? "S" : "s", texts[i % texts.size()]);
      if (i % 5 != 0) {
        BsonDocument nested;
        nested.Set("x", BsonValue(i % 3));
        document.Set("o", nested);
      }
      BsonArray tags;
      for (int t = 0; t < i % 4; ++t)
        tags.Add(BsonValue((i + t) % 5));
      document.Set("t", tags);
      if (i % 17 == 0)
        document.Set("big", BsonValue(std::string(9000, 'b')));  // a document of several pages
      // Names past the lengths the scan tells apart by length alone.
      document.Set(
          i % 29 == 0 ? "A_name_of_thirty_two_characters_" : "a_name_of_thirty_two_characters_",
          BsonValue(i % 6));
      document.Set("a_name_of_thirty_one_characters", BsonValue(i % 5));
      document.Set("w", BsonValue("row " + std::to_string(i)));
      documents.push_back(document);
    }
    engine_.Insert("c", FromVector(documents), BsonAutoId::Int32);
    engine_.EnsureIndex("c", "k", BsonExpression::Create("$.k"), false);
    parameters_.Set("0", BsonValue(true));
    parameters_.Set("1", BsonValue("%b%"));
    parameters_.Set("2", BsonValue(int64_t{5}));
  }

  std::vector<BsonValue> Rows(const std::string& sql) { return Sql(engine_, sql, parameters_); }

  // The documents of `base` that `filter` keeps, evaluated on each whole document.
  std::vector<BsonDocument> Kept(const std::string& base, const std::string& filter) {
    BsonExpressionPtr predicate = BsonExpression::Create(filter, parameters_);
    const Collation& collation = engine_.Header().Pragmas.Collation();
    std::vector<BsonDocument> kept;
    for (const BsonValue& row : Rows("SELECT $ FROM c " + (base.empty() ? "" : "WHERE " + base))) {
      BsonValue keep = predicate->ExecuteScalar(row.AsDocument(), &collation);
      if (keep.IsBoolean() && keep.AsBoolean())
        kept.push_back(row.AsDocument());
    }
    return kept;
  }

  ZoltEngine engine_{MemorySettings()};
  BsonDocument parameters_;
};

struct Page {
  const char* clause;
  size_t offset;
  size_t limit;
};

TEST_F(FieldFilterTest, PagesAndCountsAreThoseOfTheWholeDocuments) {
  const std::string filters[] = {
      "$.b = true",
      "$.b = false",
      "$.b != true",
      "$.b = @0",
      "$.s LIKE '%ab%'",
      "$.s LIKE 'a%'",
      "$.s LIKE @1",
      "$.s LIKE '%\xC3\xA9%'",
      "$.s LIKE 5",
      "$.s = 'alpha'",
      "$.n > 3",
      "$.n = @2",
      "$.n = 5",
      "$.n != null",
      "$.N >= 2",
      "$.n <= 5.0",
      "$.o.x = 1",
      "$.t[*] ANY = 2",
      "$.n > 1 AND $.b = true",
      "$.s LIKE '%a%' OR $.n = 3",
      "$.n + 1 > 4",
      "$.big LIKE 'b%'",
      "$.a_name_of_thirty_two_characters_ > 3",
      "$.a_name_of_thirty_one_characters = 2 AND $.a_name_of_thirty_two_characters_ != 1",
  };
  const Page pages[] = {
      {"", 0, SIZE_MAX},           {"LIMIT 5", 0, 5}, {"LIMIT 7 OFFSET 11", 11, 7},
      {"OFFSET 40", 40, SIZE_MAX}, {"LIMIT 0", 0, 0}, {"OFFSET 1000", 1000, SIZE_MAX}};
  for (const std::string base : {"", "$.k = 2"}) {
    for (const std::string& filter : filters) {
      const std::string where = base.empty() ? filter : base + " AND (" + filter + ")";
      SCOPED_TRACE(where);
      BsonValue plan = Sql(engine_, "EXPLAIN SELECT $ FROM c WHERE " + where, parameters_).front();
      EXPECT_TRUE(plan["lookup"].AsDocument().ContainsKey("filterFields")) << plan.ToString();
      const std::vector<BsonDocument> kept = Kept(base, filter);
      for (const Page& page : pages) {
        SCOPED_TRACE(page.clause);
        std::vector<BsonDocument> expected;
        for (size_t i = page.offset; i < kept.size() && expected.size() < page.limit; ++i)
          expected.push_back(kept[i]);
        const std::string rest = "FROM c WHERE " + where + " " + page.clause;
        std::vector<BsonValue> whole = Rows("SELECT $ " + rest);
        std::vector<BsonValue> projected = Rows("SELECT {_id, w} " + rest);
        ASSERT_EQ(whole.size(), expected.size());
        ASSERT_EQ(projected.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ(whole[i].ToString(), BsonValue(expected[i]).ToString());
          EXPECT_EQ(projected[i]["_id"].AsInt32(), expected[i]["_id"].AsInt32());
          EXPECT_EQ(projected[i]["w"].AsString(), expected[i]["w"].AsString());
        }
        const auto count = static_cast<int32_t>(expected.size());
        EXPECT_EQ(Rows("SELECT COUNT(*) " + rest).front()["expr"].AsInt32(), count);
        EXPECT_EQ(Rows("SELECT {n: COUNT(*)} " + rest).front()["n"].AsInt32(), count);
      }
    }
  }
}

// Where every field loaded is one the filters read, or the filters read the whole document, the
// documents are loaded once, as before.
TEST_F(FieldFilterTest, NoSecondLoadWhereTheFiltersReadAsMuch) {
  const std::string queries[] = {
      "SELECT {b} FROM c WHERE $.b = true",
      "SELECT COUNT(*) FROM c WHERE $.s LIKE '%a%'",
      "SELECT $ FROM c WHERE $ != null",
      "SELECT $ FROM c WHERE $.n > 1 ORDER BY $.w",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    BsonValue plan = SqlValue(engine_, "EXPLAIN " + query);
    EXPECT_FALSE(plan["lookup"].AsDocument().ContainsKey("filterFields")) << plan.ToString();
  }
}

}  // namespace
}  // namespace docdb
