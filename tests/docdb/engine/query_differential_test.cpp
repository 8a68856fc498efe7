// Random queries through the planner and the index executors against a brute-force evaluation
// of the same predicate on every document: the index chosen must never change the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "docdb/engine/document_lookup.h"
#include "docdb/engine/index_service.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;
using fixtures::Sql;

class QueryDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(MemorySettings());
    std::mt19937 random(42);
    std::vector<int> unique(500);
    for (int i = 0; i < 500; ++i)
      unique[i] = i * 3;
    std::shuffle(unique.begin(), unique.end(), random);
    const char* letters[] = {"a", "b", "A", "c", "B"};
    for (int i = 0; i < 500; ++i) {
      BsonDocument document;
      document.Set("_id", BsonValue(i));
      int kind = std::uniform_int_distribution<int>(0, 9)(random);
      if (kind == 0) {
        document.Set("a", BsonValue::Null);
      } else if (kind == 1) {
        document.Set("a", BsonValue(std::string("x")));
      } else if (kind != 2) {
        document.Set("a", BsonValue(std::uniform_int_distribution<int>(0, 20)(random)));
      }
      std::string text;
      int length = std::uniform_int_distribution<int>(0, 4)(random);
      for (int c = 0; c < length; ++c)
        text += letters[std::uniform_int_distribution<int>(0, 4)(random)];
      document.Set("s", BsonValue(text));
      BsonArray tags;
      int count = std::uniform_int_distribution<int>(0, 3)(random);
      for (int t = 0; t < count; ++t)
        tags.Add(BsonValue(std::uniform_int_distribution<int>(0, 6)(random)));
      document.Set("t", tags);
      document.Set("u", BsonValue(unique[i]));
      documents_.push_back(document);
    }
    engine_->Insert("d", FromVector(documents_), BsonAutoId::Int32);
    engine_->EnsureIndex("d", "a", BsonExpression::Create("$.a"), false);
    engine_->EnsureIndex("d", "s", BsonExpression::Create("$.s"), false);
    engine_->EnsureIndex("d", "t", BsonExpression::Create("$.t[*]"), false);
    engine_->EnsureIndex("d", "u", BsonExpression::Create("$.u"), true);
  }

  std::string RandomTerm(std::mt19937& random) {
    auto number = [&](int high) {
      return std::to_string(std::uniform_int_distribution<int>(0, high)(random));
    };
    switch (std::uniform_int_distribution<int>(0, 13)(random)) {
      case 0:
        return "$.a = " + number(20);
      case 1:
        return "$.a > " + number(20);
      case 2:
        return "$.a <= " + number(20);
      case 3:
        return number(20) + " < $.a";
      case 4:
        return "$.a BETWEEN " + number(10) + " AND " + number(20);
      case 5:
        return "$.a IN [" + number(20) + ", " + number(20) + ", " + number(20) + "]";
      case 6:
        return "$.a != " + number(20);
      case 7:
        return "$.s = '" +
               std::string(std::uniform_int_distribution<int>(0, 1)(random) ? "ab" : "Ba") + "'";
      case 8: {
        // (A pattern without wildcards is left out: the expression library's LIKE also takes
        // repeats of the pattern's last character after it, which the index seek does not.)
        const char* patterns[] = {"a%", "A%", "b_", "%a", "a%b", "ab%", "%", "B%A%"};
        return "$.s LIKE '" +
               std::string(patterns[std::uniform_int_distribution<int>(0, 7)(random)]) + "'";
      }
      case 9:
        return "$.s >= 'b'";
      case 10:
        return "$.t[*] ANY = " + number(6);
      case 11:
        return "$.u > " + number(1500);
      case 12:
        return "$.u = " + std::to_string(std::uniform_int_distribution<int>(0, 499)(random) * 3);
      default:
        return "$.a = 'x'";
    }
  }

  std::unique_ptr<ZoltEngine> engine_;
  std::vector<BsonDocument> documents_;
};

TEST_F(QueryDifferentialTest, PlannedQueriesMatchBruteForce) {
  std::mt19937 random(7);
  const Collation& collation = engine_->Header().Pragmas.Collation();
  for (int round = 0; round < 300; ++round) {
    std::string where = RandomTerm(random);
    int extra = std::uniform_int_distribution<int>(0, 3)(random);
    if (extra == 1)
      where += " AND " + RandomTerm(random);
    if (extra == 2)
      where = "(" + where + " OR " + RandomTerm(random) + ")";
    bool ordered = std::uniform_int_distribution<int>(0, 2)(random) == 0;
    bool descending = std::uniform_int_distribution<int>(0, 1)(random) == 0;
    int offset = ordered ? std::uniform_int_distribution<int>(0, 5)(random) : 0;
    int limit = ordered ? std::uniform_int_distribution<int>(1, 40)(random) : INT32_MAX;
    SCOPED_TRACE(where);

    BsonExpressionPtr predicate = BsonExpression::Create(where);
    std::vector<std::pair<int32_t, int32_t>> expected;  // (u, _id)
    for (const BsonDocument& document : documents_) {
      BsonValue result = predicate->ExecuteScalar(document, &collation);
      if (result.IsBoolean() && result.AsBoolean()) {
        expected.emplace_back(document["u"].AsInt32(), document["_id"].AsInt32());
      }
    }
    std::string command = "SELECT _id, u FROM d WHERE " + where;
    if (ordered) {
      std::sort(expected.begin(), expected.end());
      if (descending)
        std::reverse(expected.begin(), expected.end());
      size_t from = std::min<size_t>(offset, expected.size());
      size_t to = std::min<size_t>(from + limit, expected.size());
      expected =
          std::vector<std::pair<int32_t, int32_t>>(expected.begin() + from, expected.begin() + to);
      command += std::string(" ORDER BY $.u ") + (descending ? "DESC" : "ASC") + " LIMIT " +
                 std::to_string(limit) + " OFFSET " + std::to_string(offset);
    }
    std::vector<std::pair<int32_t, int32_t>> actual;
    for (const BsonValue& row : Sql(*engine_, command)) {
      actual.emplace_back(row["u"].AsInt32(), row["_id"].AsInt32());
    }
    if (!ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
    }
    ASSERT_EQ(actual, expected) << command << "\n"
                                << fixtures::SqlValue(*engine_, "EXPLAIN " + command).ToString();
  }
}

TEST_F(QueryDifferentialTest, SortsOnAnyExpressionMatchAStableSort) {
  const Collation& collation = engine_->Header().Pragmas.Collation();
  for (const char* key : {"$.s", "$.a", "LENGTH($.s)"}) {
    SCOPED_TRACE(key);
    std::vector<BsonValue> keys;
    for (const BsonDocument& document : documents_) {
      keys.push_back(BsonExpression::Create(key)->ExecuteScalar(document, &collation));
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const BsonValue& x, const BsonValue& y) {
      return x.CompareTo(y, collation) < 0;
    });
    std::vector<BsonValue> rows =
        Sql(*engine_, std::string("SELECT {k: ") + key + "} FROM d ORDER BY " + key);
    ASSERT_EQ(rows.size(), keys.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i]["k"].CompareTo(keys[i], collation), 0) << i;
    }
  }
}

// The same query on a collection with indexes and on a copy without any: index seeks, ordered
// index walks that skip their offset, partial loads and sorts must give the same rows in the
// same order. Some documents span several data pages, some lack the fields queried.
class IndexAndScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(MemorySettings());
    std::mt19937 random(5);
    std::vector<int> unique(400);
    for (int i = 0; i < 400; ++i)
      unique[i] = i * 2;
    std::shuffle(unique.begin(), unique.end(), random);
    std::vector<BsonDocument> documents;
    for (int i = 0; i < 400; ++i) {
      BsonDocument document;
      document.Set("_id", BsonValue(i));
      if (i % 37 == 0)  // ahead of the fields queried: they lie pages further on
        document.Set("big", BsonValue(std::string(20000 + i, 'z')));
      if (i % 7 != 3)
        document.Set("g", BsonValue("g" + std::to_string(random() % 6)));
      document.Set("u", BsonValue(unique[i]));
      if (i % 5 != 1)
        document.Set("v", BsonValue(static_cast<int32_t>(random() % 50)));
      documents.push_back(document);
    }
    engine_->Insert("d", FromVector(documents), BsonAutoId::Int32);
    engine_->Insert("p", FromVector(documents), BsonAutoId::Int32);
    engine_->EnsureIndex("d", "u", BsonExpression::Create("$.u"), true);
    engine_->EnsureIndex("d", "g", BsonExpression::Create("$.g"), false);
  }
  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(IndexAndScanTest, IndexedAndScannedQueriesGiveTheSameRows) {
  struct Case {
    std::string select;  // "SELECT <select> FROM <collection> <rest>"
    std::string rest;
    std::string plan;  // the index mode expected on the indexed collection
  };
  const Case cases[] = {
      {"$", "WHERE $.u >= 100 ORDER BY $.u LIMIT 20 OFFSET 30", "INDEX SCAN(u >= 100)"},
      {"$", "WHERE $.u >= 100 ORDER BY $.u LIMIT 20 OFFSET 350", "INDEX SCAN(u >= 100)"},
      {"$", "WHERE $.u >= 100 ORDER BY $.u OFFSET 5000", "INDEX SCAN(u >= 100)"},
      {"$", "WHERE $.u < 600 ORDER BY $.u DESC LIMIT 15 OFFSET 40", "INDEX SCAN(u < 600)"},
      {"$", "WHERE $.u BETWEEN 100 AND 500 ORDER BY $.u DESC OFFSET 190",
       "INDEX RANGE SCAN(u BETWEEN 100 AND 500)"},
      {"$", "WHERE $.u > 50 AND $.v > 20 ORDER BY $.u LIMIT 10 OFFSET 25", "INDEX SCAN(u > 50)"},
      {"{_id, v}", "WHERE $.u > 50 AND $.v < 10 ORDER BY $.u DESC LIMIT 10 OFFSET 8",
       "INDEX SCAN(u > 50)"},
      {"$", "ORDER BY $.u LIMIT 7 OFFSET 390", "FULL INDEX SCAN(u)"},
      {"COUNT(*)", "WHERE $.v > 25", "FULL INDEX SCAN(_id)"},
      {"COUNT(*)", "", "FULL INDEX SCAN(_id)"},
      {"COUNT(*)", "WHERE $.g = 'g2'", "INDEX SEEK(g = \"g2\")"},
      {"{k: @key, n: COUNT(*), s: SUM(*.v)}", "GROUP BY $.g", "FULL INDEX SCAN(g)"},
      {"{k: @key, n: COUNT(*), s: SUM(*.u)}", "WHERE $.u > 100 GROUP BY $.v",
       "INDEX SCAN(u > 100)"},
      {"{k: @key, s: SUM(*.u), l: MAX(*.big)}", "GROUP BY $.v % 4", "FULL INDEX SCAN(_id)"},
      {"{_id, u, g}", "WHERE $.v > 10 ORDER BY $.u DESC", "FULL INDEX SCAN(u)"},
      {"$", "WHERE $.u = 200", "INDEX SEEK(u = 200)"},
      {"$", "WHERE $.u = 201", "INDEX SEEK(u = 201)"},
      {"$", "WHERE $.u = 300 LIMIT 5", "INDEX SEEK(u = 300)"},
      {"$", "WHERE _id = 37", "INDEX SEEK(_id = 37)"},
      {"$", "WHERE $.v = 7", "FULL INDEX SCAN(_id)"},
  };
  for (const Case& c : cases) {
    std::string indexed = "SELECT " + c.select + " FROM d " + c.rest;
    std::string scanned = "SELECT " + c.select + " FROM p " + c.rest;
    SCOPED_TRACE(indexed);
    BsonValue plan = fixtures::SqlValue(*engine_, "EXPLAIN " + indexed);
    EXPECT_EQ(plan["index"]["mode"].AsString(), c.plan) << plan.ToString();
    std::vector<BsonValue> expected = Sql(*engine_, scanned);
    std::vector<BsonValue> actual = Sql(*engine_, indexed);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
      ASSERT_EQ(actual[i].ToString(), expected[i].ToString()) << i;
  }
}

// A seek walks the index from its head and steps within a page without looking it up again:
// every key, each absent one beside it and both ends must find what the scan finds, on the
// unique index and on the one with duplicates.
TEST_F(IndexAndScanTest, SeeksOfEveryKeyGiveTheRowsOfTheScan) {
  std::vector<std::string> filters;
  for (int u = -1; u <= 801; ++u)
    filters.push_back("$.u = " + std::to_string(u));
  for (int g = 0; g <= 6; ++g)
    filters.push_back("$.g = 'g" + std::to_string(g) + "'");
  filters.push_back("$.g = ''");
  for (const std::string& filter : filters) {
    SCOPED_TRACE(filter);
    std::vector<BsonValue> expected = Sql(*engine_, "SELECT $ FROM p WHERE " + filter);
    std::vector<BsonValue> actual = Sql(*engine_, "SELECT $ FROM d WHERE " + filter);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
      ASSERT_EQ(actual[i].ToString(), expected[i].ToString()) << i;
  }
}

// Index walks compare keys in place in the pages: keys of every type side by side, texts that
// differ only in case or past eight equal bytes, texts beyond ASCII, duplicates, absent fields
// and the two ends of the index must come out as the scan of an unindexed copy gives them, in
// the same order. `t` is multi-key (a document lies on several of its nodes), `k` is not.
class MixedKeyIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(MemorySettings());
    const std::vector<BsonValue> keys = {
        BsonValue(3),
        BsonValue(int64_t{3}),
        BsonValue(2.5),
        BsonValue(-7),
        BsonValue(INT32_MAX),
        BsonValue(INT32_MIN),
        BsonValue::Null,
        BsonValue(true),
        BsonValue(std::string("")),
        BsonValue(std::string("b")),
        BsonValue(std::string("B")),
        BsonValue(std::string("abc")),
        BsonValue(std::string("ABC")),
        BsonValue(std::string("user1234567890123")),
        BsonValue(std::string("USER1234567890124")),
        BsonValue(std::string("user12345678")),
        BsonValue(std::string("user1234567A")),
        BsonValue(std::string("user1234567a")),
        BsonValue(std::string("\xC3\xA9t\xC3\xA9")),  // été
        BsonValue(std::string("\xC3\x89T\xC3\x89")),  // ÉTÉ
        BsonValue(std::string("user\xC3\xA9")),       // ASCII up to a non-ASCII byte
        BsonValue(std::string("stra\xC3\x9F"
                              "e")),                 // ß has no simple upper case
        BsonValue(std::string("\xF0\x9F\x98\x80")),  // a pair of surrogates
        BsonValue(std::string("\xEE\x80\x80")),
    };
    std::mt19937 random(11);
    std::vector<BsonDocument> documents;
    for (int i = 0; i < 300; ++i) {
      BsonDocument document;
      document.Set("_id", BsonValue(i));
      if (i % 13 != 5)
        document.Set("k", keys[random() % keys.size()]);
      BsonArray tags;
      for (int t = static_cast<int>(random() % 4); t > 0; --t)
        tags.Add(keys[random() % 12]);  // repeats within a document too
      document.Set("t", tags);
      documents.push_back(document);
    }
    engine_->Insert("d", FromVector(documents), BsonAutoId::Int32);
    engine_->Insert("p", FromVector(documents), BsonAutoId::Int32);
    engine_->EnsureIndex("d", "k", BsonExpression::Create("$.k"), false);
    engine_->EnsureIndex("d", "t", BsonExpression::Create("$.t[*]"), false);
  }
  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(MixedKeyIndexTest, IndexWalksGiveTheRowsOfTheScan) {
  const std::string wheres[] = {
      "$.k = 'abc'",
      "$.k = 'B'",
      "$.k = 'USER1234567890123'",
      "$.k = '\xC3\x89t\xC3\xA9'",
      "$.k = 3",
      "$.k >= 'b'",
      "$.k > 'user1234567'",
      "$.k < 'USER1234567a'",
      "$.k BETWEEN 'abc' AND 'user1234567890123'",
      "$.k BETWEEN -7 AND 3",
      "$.k > null",
      "$.k <= null",
      "$.k >= 'user'",
      "$.k > '\xC3\xA9'",
      "$.k IN ['abc', 3, 'user\xC3\x89', null]",
      "$.k LIKE 'user%'",
      "$.k LIKE 'US%4'",
  };
  const Collation& collation = engine_->Header().Pragmas.Collation();
  auto rows = [&](const std::string& collection, const std::string& rest) {
    std::vector<std::string> texts;
    for (const BsonValue& row : Sql(*engine_, "SELECT $ FROM " + collection + " " + rest))
      texts.push_back(row.ToString());
    return texts;
  };
  for (const std::string& where : wheres) {
    for (const char* window : {"", " LIMIT 7 OFFSET 3", " OFFSET 1000"}) {
      std::string rest = "WHERE " + where + " ORDER BY $.k" + window;
      SCOPED_TRACE(rest);
      BsonValue plan = fixtures::SqlValue(*engine_, "EXPLAIN SELECT $ FROM d " + rest);
      EXPECT_EQ(plan["index"]["name"].AsString(), "k") << plan.ToString();
      ASSERT_EQ(rows("d", rest), rows("p", rest));
    }
    // Backwards, equal keys come in reverse order from the index and in input order from the
    // sort: the keys must follow each other alike, and the rows be the same.
    std::string rest = "WHERE " + where + " ORDER BY $.k DESC";
    SCOPED_TRACE(rest);
    std::vector<BsonValue> keys[2];
    std::vector<std::string> all[2];
    for (int side = 0; side < 2; ++side) {
      const char* collection = side == 0 ? "d" : "p";
      for (const BsonValue& row :
           Sql(*engine_, "SELECT {k} FROM " + std::string(collection) + " " + rest))
        keys[side].push_back(row["k"]);
      all[side] = rows(collection, rest);
      std::sort(all[side].begin(), all[side].end());
    }
    ASSERT_EQ(keys[0].size(), keys[1].size());
    for (size_t i = 0; i < keys[0].size(); ++i)
      ASSERT_EQ(keys[0][i].CompareTo(keys[1][i], collation), 0) << i;
    EXPECT_EQ(all[0], all[1]);
  }
}

TEST_F(MixedKeyIndexTest, EveryDocumentOnceFromAMultiKeyIndex) {
  for (std::string where :
       {"$.t[*] ANY >= 'b'", "$.t[*] ANY > -100", "$.t[*] ANY = 3", "$.t[*] ANY != 'abc'"}) {
    SCOPED_TRACE(where);
    BsonValue plan = fixtures::SqlValue(*engine_, "EXPLAIN SELECT $ FROM d WHERE " + where);
    EXPECT_EQ(plan["index"]["name"].AsString(), "t") << plan.ToString();
    std::vector<int32_t> expected, actual;
    for (const BsonValue& row : Sql(*engine_, "SELECT _id FROM p WHERE " + where))
      expected.push_back(row["_id"].AsInt32());
    for (const BsonValue& row : Sql(*engine_, "SELECT _id FROM d WHERE " + where))
      actual.push_back(row["_id"].AsInt32());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
  }
}

// A count gives as many as the same query returns rows, after its offset, limit and includes,
// on the indexed collection and on the plain one.
TEST_F(IndexAndScanTest, CountsTheRowsTheQueryReturns) {
  const std::string rests[] = {
      "",
      "WHERE $.v > 25",
      "WHERE $.u >= 100 ORDER BY $.u",
      "WHERE $.g = 'g2' AND $.v < 30",
      "WHERE $.v > 10 LIMIT 17 OFFSET 40",
      "WHERE $.u < 300 OFFSET 1000",
      "WHERE $.big != null",
      "LIMIT 0",
  };
  for (std::string collection : {"d", "p"}) {
    for (const std::string& rest : rests) {
      SCOPED_TRACE(collection + " " + rest);
      size_t rows = Sql(*engine_, "SELECT $ FROM " + collection + " " + rest).size();
      for (std::string count : {"COUNT(*)", "count( * )"}) {
        std::vector<BsonValue> result =
            Sql(*engine_, "SELECT " + count + " FROM " + collection + " " + rest);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].ToString(), "{\"expr\":" + std::to_string(rows) + "}");
      }
      BsonValue more =
          fixtures::SqlValue(*engine_, "SELECT {n: COUNT(*) + 1} FROM " + collection + " " + rest);
      EXPECT_EQ(more["n"].AsInt32(), static_cast<int32_t>(rows) + 1);
    }
  }
}

// A count whose filters compare root fields with constants reads the fields from the documents'
// bytes: every kind of value, a name that differs only in case, a name that is not ASCII, a
// missing field and a document of several pages must count as the filtered rows do.
TEST(CountFilterTest, CountsTheRowsTheFiltersKeep) {
  ZoltEngine engine(MemorySettings());
  const std::vector<BsonValue> values = {
      BsonValue(3),
      BsonValue(5),
      BsonValue(int64_t{5}),
      BsonValue(5.0),
      BsonValue(7.5),
      BsonValue(-2),
      BsonValue::Null,
      BsonValue(std::string("5")),
      BsonValue(true),
      BsonValue(BsonArray(std::vector<BsonValue>{BsonValue(9)})),
      BsonValue(BsonDocument()),
      BsonValue::MinValue,
  };
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 300; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    if (i % 11 == 0)
      document.Set("big", BsonValue(std::string(9000, 'b')));  // the fields lie pages on
    if (i % 13 == 0)
      document.Set("\xC3\xA9t\xC3\xA9", BsonValue(1));
    if (i % 17 != 4)
      document.Set(i % 19 == 0 ? "N" : "n", values[i % values.size()]);
    document.Set("m", BsonValue(i % 4));
    documents.push_back(document);
  }
  engine.Insert("c", FromVector(documents), BsonAutoId::Int32);
  const std::string filters[] = {
      "$.n > 3",
      "$.n = 5",
      "$.n != 5",
      "$.n <= 5.0",
      "$.n >= 'a'",
      "$.n < null",
      "$.n = null",
      "$.n > -100 AND $.m = 2",
      "$.m >= 1 AND $.n != 3 AND $.m < 3",
      "$.N > 3",
      "$.n > $.m",
      "$.n + 1 > 4",
  };
  for (const std::string& filter : filters) {
    SCOPED_TRACE(filter);
    size_t rows = Sql(engine, "SELECT $ FROM c WHERE " + filter).size();
    BsonValue count = fixtures::SqlValue(engine, "SELECT COUNT(*) FROM c WHERE " + filter);
    EXPECT_EQ(count["expr"].AsInt32(), static_cast<int32_t>(rows));
    BsonValue limited =
        fixtures::SqlValue(engine, "SELECT COUNT(*) FROM c WHERE " + filter + " LIMIT 9 OFFSET 3");
    size_t limited_rows =
        Sql(engine, "SELECT $ FROM c WHERE " + filter + " LIMIT 9 OFFSET 3").size();
    EXPECT_EQ(limited["expr"].AsInt32(), static_cast<int32_t>(limited_rows));
  }
}

// The scan of the bytes reads names eight bytes at a time: names of every length around those
// words, a byte beyond ASCII before or right after a name's end, a name that folds to a wanted
// one only beyond ASCII (long s, dotless i) and values whose bytes look like names must count as
// the loaded documents do.
TEST(CountFilterTest, NamesOfEveryLengthCountAsTheLoadedDocuments) {
  ZoltEngine engine(MemorySettings());
  std::vector<std::string> wanted;
  for (int length = 1; length <= 18; ++length)
    wanted.push_back(std::string(length - 1, 'q') + "n");
  const std::vector<std::string> others = {"",
                                           "a",
                                           "abcdefg",
                                           "abcdefgh",
                                           "abcdefghi",
                                           "\xC3\xA9",
                                           "abcdef\xC3\xA9",
                                           "abcdefg\xC3\xA9",
                                           "abcdefghijklmno\xC3\xA9",
                                           "\xC5\xBF",
                                           "qqqqqqq\xC5\xBF",
                                           "qqqqqq\xC4\xB1",
                                           "s"};

  std::vector<BsonDocument> documents;
  for (int i = 0; i < 400; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    const std::string& other = others[i % others.size()];
    if (i % 3 == 0)
      document.Set(other, i % 2 ? BsonValue(-1) : BsonValue(std::string("n\xC3\xA9")));
    // Negative values put bytes beyond ASCII right after the name's end.
    document.Set(wanted[i % wanted.size()], BsonValue(i % 5 - 3));
    if (i % 3 == 1)
      document.Set(other, BsonValue(-1));
    documents.push_back(document);
  }
  engine.Insert("c", FromVector(documents), BsonAutoId::Int32);
  std::vector<std::string> filters;
  for (const std::string& name : wanted)
    filters.push_back("$." + name + " < 0");
  filters.push_back("$.s = -1");
  filters.push_back("$.qqqqqqqs >= -3");
  filters.push_back("$.qqqqqqi < 5");
  filters.push_back("$.abcdefgh = null");
  for (const std::string& filter : filters) {
    SCOPED_TRACE(filter);
    size_t rows = Sql(engine, "SELECT $ FROM c WHERE " + filter).size();
    BsonValue count = fixtures::SqlValue(engine, "SELECT COUNT(*) FROM c WHERE " + filter);
    EXPECT_EQ(count["expr"].AsInt32(), static_cast<int32_t>(rows));
  }
}

// A filtered COUNT(*) over the whole collection walks its data pages in one loop; with a limit it
// goes through the index's nodes, and a select loads and filters every document. The three must
// agree on a collection with holes left by deleted documents and refilled by later inserts,
// documents grown by an update to several blocks and shrunk back, pages of another collection
// between its own, and fields missing, of other kinds or spelled in another case.
TEST(CountFilterTest, TheBlockWalkCountsAsTheNodeWalkAndTheLoadedDocuments) {
  ZoltEngine engine(MemorySettings());
  const std::vector<BsonValue> values = {BsonValue(3),    BsonValue(7),         BsonValue(5.5),
                                         BsonValue::Null, BsonValue("seven"),   BsonValue(-1),
                                         BsonValue(true), BsonValue(int64_t{9})};
  auto document = [&](int id, size_t pad) {
    BsonDocument result;
    result.Set("_id", BsonValue(id));
    if (pad > 0)
      result.Set("pad", BsonValue(std::string(pad, 'p')));
    if (id % 23 != 5)
      result.Set(id % 29 == 0 ? "V" : "v", values[id % values.size()]);
    result.Set("w", BsonValue(id % 6));
    return result;
  };
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 900; ++i)
    documents.push_back(document(i, i % 50 == 0 ? 20000 : 40));
  engine.Insert("c", FromVector(documents), BsonAutoId::Int32);
  std::vector<BsonValue> deleted;
  for (int i = 0; i < 900; i += 3)
    deleted.emplace_back(i);
  ASSERT_EQ(engine.Delete("c", FromVector(deleted)), 300);
  std::vector<BsonDocument> grown, shrunk, refill;
  for (int i = 1; i < 900; i += 31)
    grown.push_back(document(i, 17000));
  for (int i = 100; i < 900; i += 50)
    shrunk.push_back(document(i, 10));
  for (int i = 900; i < 1100; ++i)
    refill.push_back(document(i, 40));
  engine.Insert("other", FromVector(refill), BsonAutoId::Int32);
  engine.Update("c", FromVector(grown));
  engine.Update("c", FromVector(shrunk));
  engine.Insert("c", FromVector(refill), BsonAutoId::Int32);

  const std::string filters[] = {
      "$.v > 4",
      "$.v = 3",
      "$.v != 3",
      "$.v >= 'a'",
      "$.v = null",
      "$.v <= 5.5",
      "$.v > 2 AND $.w < 4",
      "$.V > 0",
      "$.w = 7",
      "$.missing < 1",
  };
  for (const std::string& filter : filters) {
    SCOPED_TRACE(filter);
    const std::string count = "SELECT COUNT(*) FROM c WHERE " + filter;
    EXPECT_EQ(fixtures::SqlValue(engine, "EXPLAIN " + count)["index"]["mode"].AsString(),
              "FULL INDEX SCAN(_id)");
    int32_t walked = fixtures::SqlValue(engine, count)["expr"].AsInt32();
    int32_t noded = fixtures::SqlValue(engine, count + " LIMIT 2147483646")["expr"].AsInt32();
    size_t loaded = Sql(engine, "SELECT $ FROM c WHERE " + filter).size();
    EXPECT_EQ(walked, noded);
    EXPECT_EQ(walked, static_cast<int32_t>(loaded));
  }
  // A sort or grouping by a root field with nothing before it walks the same blocks: it gives
  // the rows of the node walk after a filter that keeps every row, in the same order.
  const std::string queries[] = {
      "SELECT $ FROM c {where} ORDER BY $.v",
      "SELECT _id, w FROM c {where} ORDER BY $.w DESC",
      "SELECT {k: @key, n: COUNT(*), ids: ARRAY(*._id)} FROM c {where} GROUP BY $.v",
      "SELECT {k: @key, s: SUM(*.w), p: MAX(*.pad)} FROM c {where} GROUP BY $.w",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    auto with = [&](const std::string& where) {
      std::string sql = query;
      sql.replace(sql.find("{where}"), 7, where);
      return sql;
    };
    EXPECT_EQ(fixtures::SqlValue(engine, "EXPLAIN " + with(""))["index"]["mode"].AsString(),
              "FULL INDEX SCAN(_id)");
    std::vector<BsonValue> walked = Sql(engine, with(""));
    std::vector<BsonValue> noded = Sql(engine, with("WHERE $.w >= 0"));
    ASSERT_EQ(walked.size(), noded.size());
    EXPECT_GT(walked.size(), 1u);
    for (size_t i = 0; i < walked.size(); ++i)
      ASSERT_EQ(walked[i].ToString(), noded[i].ToString()) << i;
  }
}

// A sort or grouping by a root field reads the keys from the documents' bytes when nothing
// filters before it, and carries the documents it gives (whole, or the fields the later steps
// read) through the sort unless a limit keeps few; with a filter that keeps every row it loads
// the documents. Both must give the same rows in the same order (ties in input order) for every
// kind of key, a name that differs only in case, a name that is not ASCII, a missing key, a
// document of several pages, a carried field that is not a scalar and, with the padding, a sort
// whose carried documents spill.
TEST(SortKeyFromBytesTest, OrdersAsTheLoadedDocuments) {
  ZoltEngine engine(MemorySettings());
  const std::vector<BsonValue> keys = {
      BsonValue(3),
      BsonValue(int64_t{3}),
      BsonValue(2.5),
      BsonValue(-7),
      BsonValue::Null,
      BsonValue(std::string("b")),
      BsonValue(std::string("B")),
      BsonValue(std::string("ab")),
      BsonValue(std::string("user1234567890123")),
      BsonValue(std::string("user1234567890124")),
      BsonValue(std::string("\xC3\xA9t\xC3\xA9")),
      BsonValue(std::string("")),
      BsonValue(true),
      BsonValue(BsonArray(std::vector<BsonValue>{BsonValue(1)})),
      BsonValue(BsonDocument()),
  };
  std::mt19937 random(8);
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 400; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    if (i % 23 == 0)
      document.Set("big", BsonValue(std::string(9000, 'b')));
    if (i % 29 == 0)
      document.Set("\xC3\xA9t\xC3\xA9", BsonValue(1));
    if (i % 17 != 4)
      document.Set(i % 19 == 0 ? "K" : "k", keys[random() % keys.size()]);
    document.Set("m", BsonValue(i % 4));
    document.Set("o", i % 7 == 0 ? BsonValue(BsonDocument()) : BsonValue(i));
    if (i % 3 != 0)
      document.Set("pad", BsonValue(std::string(6000, 'p')));
    documents.push_back(document);
  }
  engine.Insert("c", FromVector(documents), BsonAutoId::Int32);
  const std::string queries[] = {
      "SELECT $ FROM c {where} ORDER BY $.k",
      "SELECT $ FROM c {where} ORDER BY $.k DESC OFFSET 7",
      "SELECT {_id, k} FROM c {where} ORDER BY $.k DESC LIMIT 50 OFFSET 30",
      "SELECT {_id, k, o} FROM c {where} ORDER BY $.k",
      "SELECT {_id, K} FROM c {where} ORDER BY $.k",
      "SELECT {k: @key, n: COUNT(*), s: SUM(*.m)} FROM c {where} GROUP BY $.k",
      "SELECT {k: @key, ids: ARRAY(*._id)} FROM c {where} GROUP BY $.k",
      "SELECT {k: @key, o: ARRAY(*.o), n: COUNT(*), s: SUM(*.m)} FROM c {where} GROUP BY $.k",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    auto with = [&](const std::string& where) {
      std::string text = query;
      text.replace(text.find("{where}"), 7, where);
      return Sql(engine, text);
    };
    std::vector<BsonValue> read = with("");
    std::vector<BsonValue> loaded = with("WHERE $.m >= 0");
    EXPECT_FALSE(read.empty());
    ASSERT_EQ(read.size(), loaded.size());
    for (size_t i = 0; i < read.size(); ++i)
      ASSERT_EQ(read[i].ToString(), loaded[i].ToString()) << i;
  }
  EXPECT_GT(engine.Sort().Length(), 0);  // the carried documents did not fit one container
}

// A grouping after a sort ends each group where the sort's keys differ; one that walks an index
// of its key evaluates the key of every document. Numbers equal across types, texts equal but
// for case, null beside a missing key, booleans and dates (whose keys the sort does not keep
// as evaluated) must give the same groups, keys and members in the same order both ways, with
// and without a filter before the sort; so must the few Int32 and short text keys, repeated
// through spilled runs, that the sort gathers by key.
TEST(GroupBySortKeyTest, GroupsAsTheIndexWalkGroups) {
  ZoltEngine engine(MemorySettings());
  const std::vector<BsonValue> mixed = {
      BsonValue(3),
      BsonValue(int64_t{3}),
      BsonValue(3.0),
      BsonValue(2.5),
      BsonValue(-7),
      BsonValue::Null,
      BsonValue(std::string("b")),
      BsonValue(std::string("B")),
      BsonValue(std::string("ab")),
      BsonValue(std::string("")),
      BsonValue(std::string("\xC3\xA9t\xC3\xA9")),
      BsonValue(std::string("\xC3\x89T\xC3\x89")),
      BsonValue(true),
      BsonValue(false),
      BsonValue(DateTime(2020, 1, 2, 0, 0, 0, 0, DateTimeKind::Utc)),
      BsonValue(DateTime(2020, 1, 3, 0, 0, 0, 0, DateTimeKind::Utc)),
  };
  const std::vector<BsonValue> gathered = {
      BsonValue(3),
      BsonValue(-7),
      BsonValue::Null,
      BsonValue(std::string("city7")),
      BsonValue(std::string("CITY7")),
      BsonValue(std::string("city70")),
      BsonValue(std::string("")),
      BsonValue(std::string("abcdefghijklmnop")),
      BsonValue(std::string("ABCDEFGHIJKLMNOp")),
  };
  struct Case {
    const char* name;
    const std::vector<BsonValue>* keys;
    int count;
  };
  const Case cases[] = {{"mixed", &mixed, 500}, {"gathered", &gathered, 30000}};
  std::mt19937 random(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string walk = std::string(c.name) + "_walk";
    const std::string sort = std::string(c.name) + "_sort";
    std::vector<BsonDocument> documents;
    for (int i = 0; i < c.count; ++i) {
      BsonDocument document;
      document.Set("_id", BsonValue(i));
      if (i % 17 != 4)
        document.Set("k", (*c.keys)[random() % c.keys->size()]);
      document.Set("m", BsonValue(i % 5));
      documents.push_back(document);
    }
    engine.Insert(walk, FromVector(documents), BsonAutoId::Int32);
    engine.Insert(sort, FromVector(documents), BsonAutoId::Int32);
    engine.EnsureIndex(walk, "k", BsonExpression::Create("$.k"), false);
    for (const char* where : {"", "WHERE $.m >= 1"}) {
      std::string rest = std::string(where) + " GROUP BY $.k";
      SCOPED_TRACE(rest);
      std::string select = "SELECT {k: @key, n: COUNT(*), s: SUM(*.m), ids: ARRAY(*._id)} FROM ";
      BsonValue plan = fixtures::SqlValue(engine, "EXPLAIN " + select + walk + " " + rest);
      EXPECT_EQ(plan["index"]["name"].AsString(), "k") << plan.ToString();
      std::vector<BsonValue> walked = Sql(engine, select + walk + " " + rest);
      std::vector<BsonValue> sorted = Sql(engine, select + sort + " " + rest);
      EXPECT_GT(walked.size(), 5u);
      ASSERT_EQ(sorted.size(), walked.size());
      for (size_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(sorted[i].ToString(), walked[i].ToString()) << i;
    }
  }
  EXPECT_GT(engine.Sort().Length(), 0);  // the gathered keys' sort spilled
}

// A load of some fields reads them from the document's bytes when it can: for every kind of
// value, a name that differs only in case, a name that is not ASCII, a missing field, a null, a
// date and a document of several pages it must give what the full reader gives, the fields in
// the document's order.
TEST(PartialLoadTest, GivesWhatTheFullReaderGives) {
  ZoltEngine engine(MemorySettings());
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 120; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    if (i % 11 == 0)
      document.Set("big", BsonValue(std::string(9000, 'b')));
    if (i % 3 != 0)
      document.Set("b", i % 2 ? BsonValue(int64_t{i}) : BsonValue::Null);
    document.Set(i % 7 == 0 ? "A" : "a",
                 i % 5 ? BsonValue(i * 0.5) : BsonValue("t" + std::to_string(i)));
    if (i % 13 == 0)
      document.Set("\xC3\xA9t\xC3\xA9", BsonValue(1));
    if (i % 4 == 0)
      document.Set("s", BsonValue(std::string("\xC3\xA9")));
    if (i % 9 == 0)
      document.Set("d", BsonValue(DateTime(2020, 1, 1 + i % 28, 0, 0, 0, 0, DateTimeKind::Utc)));
    documents.push_back(document);
  }
  engine.Insert("c", FromVector(documents), BsonAutoId::Int32);
  const std::vector<std::vector<std::string>> field_sets = {
      {"b", "a"},   {"a"}, {"A"}, {"s", "_id"}, {"d", "b"}, {"none", "b"}, {"\xC3\xA9t\xC3\xA9"},
      {"big", "a"},
  };
  bool is_new = false;
  auto transaction = engine.Monitor().GetTransaction(true, true, is_new);
  {
    std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Read, "c", false);
    const uint32_t max_items = engine.Disk().MAX_ITEMS_COUNT();
    const Collation& collation = engine.Header().Pragmas.Collation();
    bool utc = engine.Header().Pragmas.UtcDate();
    IndexService indexer(*snapshot, collation, max_items);
    DatafileLookup whole(std::make_unique<DataService>(*snapshot, max_items), utc, {});
    CollectionIndex* pk = snapshot->GetCollectionPage()->GetCollectionIndex("_id");
    ASSERT_NE(pk, nullptr);
    for (const std::vector<std::string>& fields : field_sets) {
      SCOPED_TRACE(fields.front());
      DatafileLookup partial(std::make_unique<DataService>(*snapshot, max_items), utc, fields);
      int loaded = 0;
      for (IndexNode& node : indexer.FindAll(*pk, 1)) {
        BsonDocument full = whole.Load(node);
        BsonDocument expected;
        std::vector<bool> taken(fields.size(), false);
        for (const auto& [name, value] : full) {
          for (size_t i = 0; i < fields.size(); ++i) {
            if (!taken[i] && NamesEqualIgnoreCase(name, fields[i])) {
              taken[i] = true;
              expected.Set(name, value);
              break;
            }
          }
        }
        BsonDocument actual = partial.Load(node);
        ASSERT_EQ(BsonValue(actual).ToString(), BsonValue(expected).ToString())
            << BsonValue(full).ToString();
        EXPECT_EQ(actual.StorageAddress(), node.DataBlock());
        loaded++;
      }
      EXPECT_EQ(loaded, 120);
    }
  }
  engine.Monitor().ReleaseTransaction(transaction);
}

}  // namespace
}  // namespace docdb
