// Every command of the command language end to end, and its syntax errors.
#include <gtest/gtest.h>

#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

// Sends command text to an engine held in memory and checks the value, the rows or the error code
// that comes back. GoogleTest builds a new fixture for each test, so tests share no data.
// Statements within one test do share the engine, and many counts depend on the inserts, updates
// and drops above them, so moving a statement can change what later lines must expect.
class SqlParserTest : public ::testing::Test {
 protected:
  ZoltEngine engine_{MemorySettings()};
};

TEST_F(SqlParserTest, SelectWithoutFrom) {
  // A bare expression comes back under the key "expr", while a document literal is itself the
  // result, so its own keys are read.
  EXPECT_EQ(SqlValue(engine_, "SELECT 1 + 1")["expr"].AsInt32(), 2);
  EXPECT_EQ(SqlValue(engine_, "SELECT {a: 1, b: 'x'}")["b"].AsString(), "x");
}

TEST_F(SqlParserTest, InsertUpdateDeleteAndAutoIds) {
  EXPECT_EQ(SqlValue(engine_, "INSERT INTO col VALUES {a:1}, {a:2}").AsInt32(), 2);
  EXPECT_TRUE(SqlValue(engine_, "SELECT $ FROM col WHERE a = 1")["_id"].IsObjectId());
  EXPECT_EQ(SqlValue(engine_, "insert into num:int values {a:1}, {a:2};").AsInt32(), 2);
  // Integer ids start at 1 and follow insertion order: {a:2} is the second document, so it has _id
  // 2.
  EXPECT_EQ(SqlValue(engine_, "SELECT $ FROM num WHERE a = 2")["_id"].AsInt32(), 2);
  EXPECT_EQ(SqlValue(engine_, "INSERT INTO g:guid VALUES {a:1}").AsInt32(), 1);
  EXPECT_TRUE(SqlValue(engine_, "SELECT $ FROM g")["_id"].IsGuid());
  EXPECT_EQ(SqlValue(engine_, "INSERT INTO l:long VALUES {a:1}").AsInt32(), 1);
  EXPECT_TRUE(SqlValue(engine_, "SELECT $ FROM l")["_id"].IsInt64());
  ExpectZolt(203, [&] { Sql(engine_, "INSERT INTO col:date VALUES {a:1}"); });
  ExpectZolt(203, [&] { Sql(engine_, "INSERT INTO col VALUES 1"); });

  // The right side is computed from the stored document: a is 2, so b becomes 20.
  EXPECT_EQ(SqlValue(engine_, "UPDATE num SET b = a * 10 WHERE a = 2").AsInt32(), 1);
  EXPECT_EQ(SqlValue(engine_, "SELECT $ FROM num WHERE _id = 2")["b"].AsInt32(), 20);
  // The document form of SET merges its fields: the DELETE below still finds _id 1 afterwards.
  EXPECT_EQ(SqlValue(engine_, "UPDATE num SET {c: true}").AsInt32(), 2);
  ExpectZolt(136, [&] { Sql(engine_, "UPDATE num SET _id = 9"); });
  EXPECT_EQ(SqlValue(engine_, "DELETE num WHERE _id = 1").AsInt32(), 1);
  EXPECT_EQ(SqlValue(engine_, "DELETE num").AsInt32(), 1);
  ExpectZolt(203, [&] { Sql(engine_, "UPDATE num b = 1"); });
}

TEST_F(SqlParserTest, IndexesCollectionsAndTransactions) {
  Sql(engine_, "INSERT INTO c:int VALUES {n:'x'}, {n:'y'}");
  EXPECT_TRUE(SqlValue(engine_, "CREATE UNIQUE INDEX n ON c ($.n)").AsBoolean());
  // An index n on the same expression exists, so nothing is created and the result is false. The
  // existing index stays unique, as the duplicate insert below shows.
  EXPECT_FALSE(SqlValue(engine_, "CREATE INDEX n ON c ($.n)").AsBoolean());
  ExpectZolt(110,
             [&] { Sql(engine_, "INSERT INTO c VALUES {n:'X'}"); });  // the collation ignores case
  EXPECT_TRUE(SqlValue(engine_, "DROP INDEX c.n").AsBoolean());
  ExpectZolt(203, [&] { Sql(engine_, "DROP TABLE c"); });
  EXPECT_TRUE(SqlValue(engine_, "RENAME COLLECTION c TO d").AsBoolean());
  // The drop succeeds under the new name, which shows that the rename took effect.
  EXPECT_TRUE(SqlValue(engine_, "DROP COLLECTION d").AsBoolean());

  for (const char* begin : {"BEGIN", "BEGIN TRANS", "BEGIN TRANSACTION"}) {
    EXPECT_TRUE(SqlValue(engine_, begin).AsBoolean()) << begin;
    // True means that a transaction was open, so each spelling of BEGIN did start one. It also has
    // to end here before the next round begins.
    EXPECT_TRUE(SqlValue(engine_, "ROLLBACK").AsBoolean());
  }
  ExpectZolt(203, [&] { Sql(engine_, "BEGIN TRANS x"); });
  // This can return true only because the rejected BEGIN above left no transaction open.
  EXPECT_TRUE(SqlValue(engine_, "BEGIN").AsBoolean());
  Sql(engine_, "INSERT INTO e VALUES {a:1}");
  EXPECT_TRUE(SqlValue(engine_, "COMMIT TRANSACTION").AsBoolean());
  // The transaction is already committed, so a second COMMIT finds nothing to end and returns
  // false.
  EXPECT_FALSE(SqlValue(engine_, "COMMIT").AsBoolean());
  EXPECT_GE(SqlValue(engine_, "CHECKPOINT").AsInt32(), 0);
  // A database in memory has no file to rebuild: nothing happens and it stays open.
  EXPECT_EQ(SqlValue(engine_, "REBUILD").AsInt32(), 0);
  EXPECT_EQ(SqlValue(engine_, "SELECT COUNT(*) FROM e")["expr"].AsInt32(), 1);
}

TEST_F(SqlParserTest, PragmasAndClauseOrder) {
  EXPECT_EQ(SqlValue(engine_, "PRAGMA USER_VERSION").AsInt32(), 0);
  EXPECT_TRUE(SqlValue(engine_, "PRAGMA USER_VERSION = 1").AsBoolean());
  // The result says whether the value changed: 0 to 1 gave true, 1 to 1 gives false.
  EXPECT_FALSE(SqlValue(engine_, "PRAGMA USER_VERSION = 1").AsBoolean());
  ExpectZolt(203, [&] { Sql(engine_, "PRAGMA USER_VERSION 1"); });

  Sql(engine_, "INSERT INTO col VALUES {a:1}");
  EXPECT_TRUE(SqlValue(engine_, "EXPLAIN SELECT $ FROM col").AsDocument().ContainsKey("index"));
  ExpectZolt(203, [&] { Sql(engine_, "SELECT $ FROM col WHERE a = 1 LIMIT x"); });
  // The order of clauses is fixed: a WHERE after ORDER BY is a syntax error.
  ExpectZolt(203, [&] { Sql(engine_, "SELECT $ FROM col ORDER BY a WHERE a = 1"); });
  ExpectZolt(203, [&] { Sql(engine_, "SELEC $ FROM col"); });
  ExpectZolt(203, [&] { Sql(engine_, "SELECT $ col"); });
  std::vector<BsonValue> rows = Sql(engine_, "select $ from col for update");
  EXPECT_EQ(rows.size(), 1u);
}

TEST_F(SqlParserTest, ParametersAndSystemCollectionNames) {
  Sql(engine_, "INSERT INTO p VALUES {a:5}, {a:6}");
  BsonDocument parameters;
  parameters.Set("v", BsonValue(6));
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM p WHERE a = @v", parameters).size(), 1u);
  ExpectZolt(
      0, [&] { Sql(engine_, "SELECT $ FROM $nothing"); },
      "System collection '$nothing' are not registered as system collection");
  int count = 0;
  engine_.RegisterSystemCollection("$numbers", [&](const BsonValue& options) {
    // Without parentheses after the name the options are null and the default of 3 applies; {n: 5}
    // gives 5.
    count = options.IsNull() ? 3 : options["n"].AsInt32();
    // The count is passed as a parameter because a coroutine copies its parameters into its frame.
    // A capture would live in the temporary lambda, which is gone before the first document is
    // pulled.
    return [](int n) -> Generator<BsonDocument> {
      for (int i = 0; i < n; ++i) {
        BsonDocument document;
        document.Set("i", BsonValue(i));
        co_yield document;
      }
    }(count);
  });
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM $NUMBERS").size(), 3u);  // names ignore case
  // With n = 5 the collection yields 0 to 4, and i >= 2 keeps 4, 3 and 2.
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM $numbers({n: 5}) WHERE $.i >= 2 ORDER BY $.i DESC").size(),
            3u);
}

}  // namespace
}  // namespace docdb
