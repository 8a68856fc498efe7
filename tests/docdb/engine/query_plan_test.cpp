// The planner's choices as the explain document shows them, and the index executors' edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::InsertJson;
using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

// Runs queries against a small engine filled in SetUp and compares the explain document (chosen
// index, cost, mode, filters, loaded fields) with the rows the same kind of query returns.
// QueryPlanTest keeps 20 documents whose values all derive from the loop counter, so expected rows
// can be worked out by hand. StalePlanTest repeats one-field lookups while indexes are added,
// dropped, committed by another thread or rolled back, and expects mode and ids to follow. gtest
// builds a new fixture for each test, so a collection or index made in one test is not seen by the
// next.
class QueryPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(MemorySettings());
    std::vector<std::string> documents;
    for (int i = 1; i <= 20; ++i) {
      // Document 7, for example, is a = 2, b = 7, name n7, tags [t1, x]. The expected counts below
      // depend on these formulas and on the range 1 to 20, so a change here moves them.
      documents.push_back("{\"_id\":" + std::to_string(i) + ",\"a\":" + std::to_string(i % 5) +
                          ",\"b\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) +
                          "\",\"tags\":[\"t" + std::to_string(i % 3) + "\",\"x\"]}");
    }
    InsertJson(*engine_, "c", documents);
    engine_->EnsureIndex("c", "a", BsonExpression::Create("$.a"), false);
    engine_->EnsureIndex("c", "b", BsonExpression::Create("$.b"), false);
    engine_->EnsureIndex("c", "name", BsonExpression::Create("$.name"), false);
    // The [*] makes a key of each array element, so every document has two entries here, one of
    // them under x.
    engine_->EnsureIndex("c", "tags", BsonExpression::Create("$.tags[*]"), false);
  }
  // Takes the query text from the projection on, without SELECT, so the same string can be
  // explained here and run through Sql with SELECT put before it.
  BsonValue Explain(const std::string& rest) {
    return SqlValue(*engine_, "EXPLAIN SELECT " + rest);
  }
  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(QueryPlanTest, CheapestIndexWinsAndTheOtherTermsFilter) {
  BsonValue plan = Explain("$ FROM c WHERE $.a = 1 AND $.b > 5");
  EXPECT_EQ(plan["index"]["name"].AsString(), "a");
  // The equality on a is costed at 10 and beats the range on b, which then stays behind as a
  // filter on the loaded documents.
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
  // An inequality is costed at 80, still below the 100 of the full _id scan checked further down.
  EXPECT_EQ(Explain("$ FROM c WHERE $.b != 3")["index"]["cost"].AsInt32(), 80);
  // Neither side of an OR across two fields can narrow the result alone, so the plan falls back to
  // a full walk of _id.
  BsonValue either = Explain("$ FROM c WHERE $.a = 1 OR $.b = 2");
  EXPECT_EQ(either["index"]["name"].AsString(), "_id");
  EXPECT_EQ(either["index"]["cost"].AsInt32(), 100);
  EXPECT_EQ(Explain("$ FROM c WHERE _id = 3")["index"]["cost"].AsInt32(), 1);
  // The estimate is 10 for each listed value: three values give 30, the repeated 1 included.
  EXPECT_EQ(Explain("$ FROM c WHERE $.a IN [1, 1, 2]")["index"]["cost"].AsInt32(), 30);
}

TEST_F(QueryPlanTest, KeyOnlyReadsAndOrderFromTheIndex) {
  // The projection needs nothing but the key of the name index, so the values come from the index
  // and no document is loaded.
  BsonValue plan = Explain("$.name FROM c");
  EXPECT_EQ(plan["index"]["name"].AsString(), "name");
  EXPECT_EQ(plan["lookup"]["loader"].AsString(), "index");
  std::vector<BsonValue> names = Sql(*engine_, "SELECT $.name FROM c");
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names[0]["name"].AsString(), "n1");
  // Keys compare as strings, which puts n10 directly after n1 and before n2.
  EXPECT_EQ(names[1]["name"].AsString(), "n10");

  BsonValue ordered = Explain("$ FROM c WHERE $.b > 3 ORDER BY $.b DESC LIMIT 2 OFFSET 1");
  // The index on b already yields the requested order when walked backwards (order -1), so the
  // plan has no separate sort step.
  EXPECT_FALSE(ordered.AsDocument().ContainsKey("orderBy"));
  EXPECT_EQ(ordered["index"]["order"].AsInt32(), -1);
  EXPECT_EQ(ordered["limit"].AsInt32(), 2);
  std::vector<BsonValue> rows =
      Sql(*engine_, "SELECT $ FROM c WHERE $.b > 3 ORDER BY $.b DESC LIMIT 2 OFFSET 1");
  ASSERT_EQ(rows.size(), 2u);
  // Descending from 20, the offset skips 20 and the limit keeps 19 and 18.
  EXPECT_EQ(rows[0]["b"].AsInt32(), 19);
  EXPECT_EQ(rows[1]["b"].AsInt32(), 18);

  // The seek on a gives no order by name, so this query needs a real sort.
  BsonValue sorted = Explain("$ FROM c INCLUDE $.tags WHERE $.a = 2 ORDER BY $.name");
  EXPECT_TRUE(sorted.AsDocument().ContainsKey("orderBy"));
  // The sort reloads documents, so includes run after it.
  EXPECT_EQ(sorted["includeAfter"].AsArray().Count(), 1);
}

TEST_F(QueryPlanTest, LoadsOnlyTheFieldsEachStepReads) {
  // COUNT(*) reads no field: the filter's alone, or the primary key from its index.
  BsonValue count = Explain("COUNT(*) FROM c WHERE $.b > 5 AND $.name != 'n3'");
  // The plan gives fields as an array for a partial load and as the string "$" for the whole
  // document, so the type is asserted before the array is read.
  ASSERT_TRUE(count["lookup"]["fields"].IsArray()) << count.ToString();
  EXPECT_EQ(count["lookup"]["fields"].AsArray().Count(), 2);
  BsonValue all = Explain("COUNT(*) FROM c");
  EXPECT_EQ(all["lookup"]["loader"].AsString(), "index");
  EXPECT_EQ(all["lookup"]["fields"].AsArray()[0].AsString(), "_id");
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM c")["expr"].AsInt32(), 20);
  // b > 5 leaves the 15 documents 6 to 20, and dropping n7 leaves 14.
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM c WHERE $.b > 5 AND $.name != 'n7'")["expr"]
                .AsInt32(),
            14);

  // A sort reads its key and the filters' fields first, the rest once sorted.
  BsonValue sorted = Explain("$ FROM c WHERE $.b + 0 > 2 ORDER BY $.tags[0] DESC");
  // Adding 0 to b keeps the term from matching the index on $.b, so it remains a filter, and b has
  // to be read before the sort together with the sort key tags.
  BsonArray key_fields = sorted["lookup"]["keyFields"].AsArray();
  ASSERT_EQ(key_fields.Count(), 2);
  EXPECT_EQ(key_fields[0].AsString(), "b");
  EXPECT_EQ(key_fields[1].AsString(), "tags");
  EXPECT_EQ(sorted["lookup"]["fields"].AsString(), "$");
  std::vector<BsonValue> rows =
      Sql(*engine_, "SELECT $ FROM c WHERE $.b + 0 > 2 ORDER BY $.tags[0] DESC");
  ASSERT_EQ(rows.size(), 18u);
  // Descending order puts t2 first, the tag of 2, 5, 8 and so on. Document 2 fails the filter, so
  // 5 leads, ahead of the later documents with an equal key.
  EXPECT_EQ(rows[0]["b"].AsInt32(), 5);
  EXPECT_EQ(rows[0]["name"].AsString(), "n5");  // the whole document after the sort
  // Grouping needs just the field behind $.a % 3 at first; the b that SUM reads is not among the
  // key fields.
  BsonValue grouped = Explain("{k: @key, s: SUM(*.b)} FROM c GROUP BY $.a % 3");
  EXPECT_EQ(grouped["lookup"]["keyFields"].AsArray().Count(), 1);
  // Nothing fewer to read first: no second list.
  BsonValue same = Explain("$.name FROM c WHERE $.b + 0 > 1 ORDER BY $.name");
  EXPECT_FALSE(same["lookup"].AsDocument().ContainsKey("keyFields"));
}

TEST_F(QueryPlanTest, AnyEqualityBecomesAnInSeek) {
  // The left side is the very expression the tags index was built on, which lets the element test
  // be answered by that index.
  BsonValue plan = Explain("$ FROM c WHERE $.tags[*] ANY = 't1'");
  EXPECT_EQ(plan["index"]["name"].AsString(), "tags");
  std::vector<BsonValue> rows = Sql(*engine_, "SELECT $ FROM c WHERE $.tags[*] ANY = 't1'");
  EXPECT_EQ(rows.size(), 7u);  // i % 3 == 1 for i in 1..20
  // A multi-key index returns each document once.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.tags[*] ANY = 'x'").size(), 20u);
}

// Each query must project _id under the name i, because the test reads the ids from that field.
struct ElementSeekCase {
  const char* query;         // after SELECT
  bool reads_tags;           // whether the lookup loads the array the seek answers
  std::vector<int32_t> ids;  // the rows' _id, ascending
};

// The seek has already settled the ANY term, so the tags array is loaded only if the projection or
// another filter reads it. Each case checks the field list and then the rows, since a field
// wrongly left out would show up as a wrong result.
TEST_F(QueryPlanTest, AnElementSeekLoadsOnlyTheFieldsBesideItsArray) {
  // The ids follow from i % 3: t1 is 1, 4, 7 and so on, t0 the multiples of 3, and t2 with b above
  // 10 leaves 11, 14, 17 and 20.
  const std::vector<ElementSeekCase> cases = {
      {"{ n: $.name, i: $._id } FROM c WHERE $.tags[*] ANY = 't1'",
       false,
       {1, 4, 7, 10, 13, 16, 19}},
      {"{ i: $._id, t: $.tags } FROM c WHERE $.tags[*] ANY = 't1'",
       true,
       {1, 4, 7, 10, 13, 16, 19}},
      {"{ i: $._id } FROM c WHERE $.tags[*] ANY = 't2' AND $.b + 0 > 10", false, {11, 14, 17, 20}},
      {"{ i: $._id } FROM c WHERE $.tags[*] ANY = 't0' AND COUNT($.tags) = 2",
       true,
       {3, 6, 9, 12, 15, 18}},
      {"{ i: $._id } FROM c WHERE $.tags[*] ANY = 'none'", false, {}},
  };
  for (const ElementSeekCase& c : cases) {
    BsonValue plan = Explain(c.query);
    EXPECT_EQ(plan["index"]["name"].AsString(), "tags") << c.query;
    const BsonValue& fields = plan["lookup"]["fields"];
    ASSERT_TRUE(fields.IsArray()) << c.query << ": " << plan.ToString();
    bool reads_tags = false;
    for (int i = 0; i < fields.AsArray().Count(); ++i)
      reads_tags = reads_tags || fields.AsArray()[i].AsString() == "tags";
    EXPECT_EQ(reads_tags, c.reads_tags) << c.query << ": " << plan.ToString();
    std::vector<int32_t> ids;
    for (const BsonValue& row : Sql(*engine_, std::string("SELECT ") + c.query))
      ids.push_back(row["i"].AsInt32());
    // The query asks for no order, so the ids are sorted before they are compared with the
    // ascending list.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  EXPECT_EQ(
      SqlValue(*engine_, "SELECT COUNT(*) FROM c WHERE $.tags[*] ANY = 'x'")["expr"].AsInt32(), 20);
}

TEST_F(QueryPlanTest, LikeSeeksThePrefix) {
  // The text before the first wildcard gives a start point in the index; a pattern that opens with
  // a wildcard has none and must test every key.
  EXPECT_EQ(Explain("$ FROM c WHERE $.name LIKE 'n1%'")["index"]["mode"].AsString(),
            "INDEX SEEK (+RANGE SCAN)(name LIKE \"n1%\")");
  EXPECT_EQ(Explain("$ FROM c WHERE $.name LIKE '%1'")["index"]["mode"].AsString(),
            "FULL INDEX SCAN(name LIKE \"%1\")");
  // The match ignores case: N1% finds n1 and n10 to n19, 11 rows.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'N1%'").size(), 11u);
  // The underscore stands for exactly one character, so n1 itself drops out and 10 rows remain.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'n1_'").size(), 10u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'n1'").size(), 1u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE '%0'").size(), 2u);
  // In descending order the walk has to begin at the far end of the prefix range, and still reach
  // n1, the key equal to the prefix.
  std::vector<BsonValue> down =
      Sql(*engine_, "SELECT $ FROM c WHERE $.name LIKE 'n1%' ORDER BY $.name DESC");
  ASSERT_EQ(down.size(), 11u);
  EXPECT_EQ(down.front()["name"].AsString(), "n19");
  EXPECT_EQ(down.back()["name"].AsString(), "n1");
}

TEST_F(QueryPlanTest, RangesIncludeDuplicatesAtTheirEnds) {
  // $.a holds 0..4 four times each.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a >= 2").size(), 12u);
  // An exclusive start must skip all four entries equal to 2, not just the one the seek lands on,
  // leaving 3 and 4 with four rows each.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a > 2").size(), 8u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a BETWEEN 1 AND 3").size(), 12u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a < 1").size(), 4u);
  // A range whose start lies above its end is empty, its start's duplicates included.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a BETWEEN 3 AND 1").size(), 0u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a BETWEEN 3 AND 3").size(), 4u);
  // Walking downwards, the bound 2 is met at the end of the walk instead of the start, so
  // exclusive and inclusive bounds are checked again in this direction.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a > 2 ORDER BY $.a DESC").size(), 8u);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a >= 2 ORDER BY $.a DESC").size(), 12u);
}

TEST_F(QueryPlanTest, GroupByAndAggregates) {
  std::vector<BsonValue> groups =
      Sql(*engine_,
          "SELECT {a: @key, n: COUNT(*), s: SUM(*.b)} FROM c GROUP BY $.a HAVING COUNT(*) > 3");
  // All five values of a occur four times, so every group passes the HAVING, and the groups come
  // out in key order starting with 0.
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0]["a"].AsInt32(), 0);
  EXPECT_EQ(groups[0]["n"].AsInt32(), 4);
  EXPECT_EQ(groups[0]["s"].AsInt32(), 5 + 10 + 15 + 20);
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM c WHERE $.a = 3")["expr"].AsInt32(), 4);
}

TEST_F(QueryPlanTest, MissingCollectionAndIncludes) {
  EXPECT_TRUE(Sql(*engine_, "SELECT $ FROM nothing").empty());
  // An aggregate still gives one row with 0 when the collection does not exist, while the plain
  // select above gives no rows.
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM nothing")["expr"].AsInt32(), 0);
  InsertJson(*engine_, "owners", {R"({"_id":5,"name":"Ann"})"});
  // Owner 5 exists and owner 6 does not, which covers a resolved and an unresolved reference in
  // one query.
  InsertJson(*engine_, "pets",
             {R"({"_id":1,"owner":{"$id":5,"$ref":"owners"}})",
              R"({"_id":2,"owner":{"$id":6,"$ref":"owners"}})"});
  std::vector<BsonValue> pets = Sql(*engine_, "SELECT $ FROM pets INCLUDE $.owner");
  ASSERT_EQ(pets.size(), 2u);
  EXPECT_EQ(pets[0]["owner"]["name"].AsString(), "Ann");
  EXPECT_EQ(pets[0]["owner"]["$id"].AsInt32(), 5);
  // A resolved reference takes on the owner's fields and keeps $id but loses $ref; an unresolved
  // one is marked with $missing.
  EXPECT_FALSE(pets[0]["owner"].AsDocument().ContainsKey("$ref"));
  EXPECT_TRUE(pets[1]["owner"]["$missing"].AsBoolean());
}

TEST_F(QueryPlanTest, IntoAnotherCollection) {
  // With INTO the result is the number of documents written: 5, 10, 15 and 20 have a = 0, so 4.
  EXPECT_EQ(SqlValue(*engine_, "SELECT {x: $.b} INTO copy FROM c WHERE $.a = 0").AsInt32(), 4);
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM copy")["expr"].AsInt32(), 4);
}

// A lookup of one field by one value is planned from the collection's index table each time:
// repeated with other values, it must follow every change of that table (an index added, a
// second one on the same field, one dropped, another collection, another thread's commit, its
// own transaction's index) and never keep the value, the index or the collection of an earlier
// lookup.
class StalePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(MemorySettings());
    for (const char* collection : {"c", "o"}) {
      std::vector<BsonDocument> documents;
      for (int i = 0; i < 60; ++i) {
        BsonDocument document;
        document.Set("_id", BsonValue(i));
        // The two collections repeat n at different steps, so a lookup that read the wrong one
        // would return other ids: n = 2 is 2, 9, 16 in c but 2, 7, 12 in o.
        document.Set("n", BsonValue(collection[0] == 'c' ? i % 7 : i % 5));
        documents.push_back(document);
      }
      engine_->Insert(collection, FromVector(documents), BsonAutoId::Int32);
    }
  }
  // Builds a new Query on each call, so nothing carries over between lookups except what the
  // engine itself keeps. The explain flag selects the plan instead of the rows for the same
  // condition.
  std::shared_ptr<Query> Lookup(int value, bool explain = false) {
    auto query = std::make_shared<Query>();
    query->Where.push_back(Query::EQ("$.n", BsonValue(value)));
    query->ExplainPlan = explain;
    return query;
  }
  // The index mode the lookup runs with, and its ids in order (an index gives equal keys in its
  // own order).
  std::string Mode(const std::string& collection, int value) {
    // The plan arrives as the first row of the reader, so Read must succeed before Current is
    // used.
    auto reader = engine_->Query(collection, Lookup(value, true));
    EXPECT_TRUE(reader->Read());
    return reader->Current()["index"]["mode"].AsString();
  }
  std::vector<int> Ids(const std::string& collection, int value) {
    std::vector<int> ids;
    for (const BsonValue& row : fixtures::ReadAll(*engine_->Query(collection, Lookup(value))))
      ids.push_back(row["_id"].AsInt32());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Both values of the lookup on `collection` run with `mode` (its value put in for `#`) and
  // give every document whose n is the value.
  void Expect(const std::string& collection, const std::string& mode) {
    // These steps must stay equal to the ones SetUp uses for n, and the 60 below to its number of
    // documents.
    int modulus = collection == "c" ? 7 : 5;
    // The second value would reveal a plan that still held the first one.
    for (int value : {2, 3}) {
      SCOPED_TRACE(collection + " n = " + std::to_string(value));
      std::string expected_mode = mode;
      // A mode without # is compared as it stands, as for a full scan, which names no value.
      if (size_t hash = expected_mode.find('#'); hash != std::string::npos)
        expected_mode.replace(hash, 1, std::to_string(value));
      EXPECT_EQ(Mode(collection, value), expected_mode);
      std::vector<int> expected;
      // For c and value 3 this gives 3, 10, 17 and so on up to 59.
      for (int i = value; i < 60; i += modulus)
        expected.push_back(i);
      EXPECT_EQ(Ids(collection, value), expected);
    }
  }
  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(StalePlanTest, LookupFollowsEveryChangeOfTheIndexTable) {
  Expect("c", "FULL INDEX SCAN(_id)");
  engine_->EnsureIndex("c", "n1", BsonExpression::Create("$.n"), false);
  Expect("c", "INDEX SEEK(n1 = #)");
  // The index was added to c alone, so the same lookup on o must still scan.
  Expect("o", "FULL INDEX SCAN(_id)");
  // Two indexes on the field: the first in the table, as the general planning picks it.
  engine_->EnsureIndex("c", "n2", BsonExpression::Create("$.n"), false);
  Expect("c", "INDEX SEEK(n1 = #)");
  engine_->DropIndex("c", "n1");
  // With n1 gone the lookup has to move to the remaining index, not fall back to a scan or use the
  // dropped one.
  Expect("c", "INDEX SEEK(n2 = #)");
  engine_->DropIndex("c", "n2");
  Expect("c", "FULL INDEX SCAN(_id)");
  // An index on another expression of the field is no index on the field.
  engine_->EnsureIndex("c", "n3", BsonExpression::Create("$.n + 0"), false);
  Expect("c", "FULL INDEX SCAN(_id)");
}

TEST_F(StalePlanTest, LookupSeesAnotherThreadsCommittedIndex) {
  Expect("o", "FULL INDEX SCAN(_id)");
  // The whole transaction runs on the other thread, and the join below ensures it has committed
  // before this thread plans its next lookup.
  std::thread other([&] {
    engine_->BeginTrans();
    engine_->EnsureIndex("o", "n", BsonExpression::Create("$.n"), false);
    engine_->Commit();
  });
  other.join();
  Expect("o", "INDEX SEEK(n = #)");
  std::thread dropper([&] { engine_->DropIndex("o", "n"); });
  dropper.join();
  Expect("o", "FULL INDEX SCAN(_id)");
}

TEST_F(StalePlanTest, LookupInsideATransactionSeesItsOwnIndexAndRows) {
  engine_->BeginTrans();
  Expect("c", "FULL INDEX SCAN(_id)");
  engine_->EnsureIndex("c", "n", BsonExpression::Create("$.n"), false);
  Expect("c", "INDEX SEEK(n = #)");
  // Added after the Expect calls above, because Expect works out its ids from 0 to 59 and would
  // fail on the extra row 1000.
  BsonDocument added;
  added.Set("_id", BsonValue(1000));
  added.Set("n", BsonValue(3));
  engine_->Insert("c", FromVector(std::vector<BsonDocument>{added}), BsonAutoId::Int32);
  EXPECT_EQ(Ids("c", 3), (std::vector<int>{3, 10, 17, 24, 31, 38, 45, 52, 59, 1000}));
  engine_->Rollback();
  // The rollback takes back both the index and row 1000, so the scan and the original ids must
  // return.
  Expect("c", "FULL INDEX SCAN(_id)");
}

// Only one `expr = constant` term over whole documents is planned from the table alone; every
// other shape takes the general steps and keeps what they decide.
TEST_F(QueryPlanTest, OnlyPlainLookupsSkipTheGeneralPlanning) {
  struct Case {
    std::string query;  // after "SELECT "
    std::string mode;
    std::string loader;
    int filters;
  };
  // The edge cases: a parameter with no value bound is sought as null, a comparison of two fields
  // has no constant to seek and becomes a filter, and a projection of just the indexed field is
  // read from the index.
  const Case cases[] = {
      {"$ FROM c WHERE $.a = 1", "INDEX SEEK(a = 1)", "document", 0},
      {"$ FROM c WHERE $.a = @0", "INDEX SEEK(a = null)", "document", 0},
      {"$ FROM c WHERE $.b + 0 = 4", "FULL INDEX SCAN(_id)", "document", 1},
      {"$ FROM c WHERE $.a = $.b", "FULL INDEX SCAN(_id)", "document", 1},
      {"$ FROM c WHERE 1 = $.a", "INDEX SEEK(a = 1)", "document", 0},
      {"$.a FROM c WHERE $.a = 1", "INDEX SEEK(a = 1)", "index", 0},
      {"{b} FROM c WHERE $.a = 1", "INDEX SEEK(a = 1)", "document", 0},
      {"$ FROM c WHERE $.tags[*] ANY = 't1'", "INDEX SEEK(tags = \"t1\")", "document", 0},
      {"$ FROM c WHERE $.a = 1 AND $.b = 6", "INDEX SEEK(a = 1)", "document", 1},
      {"$ FROM c WHERE $.a = 1 ORDER BY $.name", "INDEX SEEK(a = 1)", "document", 0},
      {"$ FROM c WHERE $.a = 1 LIMIT 2 OFFSET 1", "INDEX SEEK(a = 1)", "document", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    BsonValue plan = Explain(c.query);
    EXPECT_EQ(plan["index"]["mode"].AsString(), c.mode);
    EXPECT_EQ(plan["lookup"]["loader"].AsString(), c.loader);
    // A plan without filters has no such key at all, so its absence counts as 0.
    int filters = plan.AsDocument().ContainsKey("filters") ? plan["filters"].AsArray().Count() : 0;
    EXPECT_EQ(filters, c.filters);
  }
  BsonValue plain = Explain("$ FROM c WHERE $.a = 1 LIMIT 2 OFFSET 1");
  EXPECT_EQ(plain["lookup"]["fields"].AsString(), "$");
  EXPECT_EQ(plain["limit"].AsInt32(), 2);
  EXPECT_EQ(plain["offset"].AsInt32(), 1);
  EXPECT_EQ(Explain("$ FROM c WHERE $.a = 1 ORDER BY $.name")["orderBy"]["expr"].AsString(),
            "$.name");
  EXPECT_EQ(
      SqlValue(*engine_, "EXPLAIN SELECT $ FROM c WHERE $.a = 1 FOR UPDATE")["snaphost"].AsString(),
      "write");
  // a = 1 holds for 1, 6, 11 and 16; skipping one and taking two gives 2 rows.
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM c WHERE $.a = 1 LIMIT 2 OFFSET 1").size(), 2u);
}

}  // namespace
}  // namespace docdb
