// Open, close and the document operations of the engine on real files.
#include <gtest/gtest.h>

#include <fstream>

#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::Json;
using fixtures::Sql;
using fixtures::SqlValue;

// GoogleTest builds a new fixture for each test, so each one gets its own TempFolder. File() only
// builds a path; nothing exists there until an engine or a stream creates it.
class EngineBasicTest : public ::testing::Test {
 protected:
  std::filesystem::path File(const std::string& name = "data.db9") { return folder_.Path() / name; }
  test_support::TempFolder folder_;
};

TEST_F(EngineBasicTest, InsertQueryAndReopen) {
  {
    // The inner scope matters: the engine's destructor closes the database before the log file is
    // looked for and the same path is opened again.
    ZoltEngine engine(FileSettings(File()));
    EXPECT_EQ(InsertJson(engine, "people",
                         {R"({"name":"Ann","age":31})", R"({"name":"bob","age":25})",
                          R"({"name":"Cid","age":47})"},
                         BsonAutoId::Int32),
              3);
    std::vector<BsonValue> rows = Sql(engine, "SELECT $ FROM people WHERE age > 30");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["name"].AsString(), "Ann");
    // Automatic Int32 ids start at 1 in an empty collection, so Ann, inserted first, gets 1.
    EXPECT_EQ(rows[0]["_id"].AsInt32(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(File("data-log.db9")));  // checkpointed and removed at close
  ZoltEngine engine(FileSettings(File()));
  std::vector<BsonValue> rows = Sql(engine, "SELECT name FROM people ORDER BY name");
  // The order is Ann, bob, Cid. By plain byte values the lower-case b would sort after C, and
  // rows[1] would be Cid.
  ASSERT_EQ(rows.size(), 3u);
  // The default collation ignores case.
  EXPECT_EQ(rows[1]["name"].AsString(), "bob");
  EXPECT_EQ(InsertJson(engine, "people", {R"({"name":"Dee"})"}, BsonAutoId::Int32), 1);
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM people")["expr"].AsInt32(), 4);
}

TEST_F(EngineBasicTest, NotADatabaseIsRefusedWith103) {
  {
    // The junk is 16384 bytes, two whole pages of 8192, so the refusal comes from the content and
    // not from a partial page.
    std::ofstream out(File(), std::ios::binary);
    std::string junk(16384, 'x');
    out << junk;
  }
  ExpectZolt(103, [&] { ZoltEngine engine(FileSettings(File())); });
}

TEST_F(EngineBasicTest, UpdateUpsertDeleteAndAutomaticIds) {
  ZoltEngine engine(FileSettings(File()));
  InsertJson(engine, "t", {R"({"a":1})", R"({"a":2})"}, BsonAutoId::Int32);
  InsertJson(engine, "t", {R"({"_id":10,"a":3})"});
  // The automatic id follows the greatest key in the _id index, not the number of documents: after
  // 1, 2 and the explicit 10 comes 11.
  InsertJson(engine, "t", {R"({"a":4})"}, BsonAutoId::Int32);
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM t WHERE a = 4")["_id"].AsInt32(), 11);

  // Update counts only documents it finds. _id 1 is replaced; _id 99 is absent and is not
  // inserted, which the final count of 3 confirms.
  EXPECT_EQ(engine.Update("t", FromVector(std::vector<BsonDocument>{Json(R"({"_id":1,"a":100})"),
                                                                    Json(R"({"_id":99,"a":0})")})),
            1);
  // Upsert returns the number of inserts, not of documents handled: _id 2 is replaced and adds
  // nothing, while the document without an id is inserted as 12.
  EXPECT_EQ(engine.Upsert("t",
                          FromVector(std::vector<BsonDocument>{Json(R"({"_id":2,"a":200})"),
                                                               Json(R"({"a":5})")}),
                          BsonAutoId::Int32),
            1);
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM t WHERE _id = 2")["a"].AsInt32(), 200);
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM t WHERE a = 5")["_id"].AsInt32(), 12);
  // The missing key 77 is skipped without an error. Removing _id 1 also takes away a = 100, so the
  // next command can only match _id 2 with a = 200.
  EXPECT_EQ(engine.Delete("t", FromVector(std::vector<BsonValue>{BsonValue(1), BsonValue(77)})), 1);
  EXPECT_EQ(SqlValue(engine, "DELETE t WHERE a >= 200").AsInt32(), 1);
  // Ids 1, 2, 10, 11 and 12 existed; 1 and 2 were deleted, which leaves the three with a = 3, 4
  // and 5.
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM t")["expr"].AsInt32(), 3);

  // An explicit null counts as a given id, so no automatic id takes its place.
  ExpectZolt(204, [&] { InsertJson(engine, "t", {R"({"_id":null})"}); });
  ExpectZolt(110, [&] { InsertJson(engine, "t", {R"({"_id":10})"}); });
}

TEST_F(EngineBasicTest, NumericAutoIdRefusesATextLastId) {
  ZoltEngine engine(FileSettings(File()));
  InsertJson(engine, "t", {R"({"_id":"x"})"});
  // The last key of the _id index is the text "x", which has no next number. The message quotes
  // that key as JSON, hence the quotation marks inside the parentheses.
  ExpectZolt(
      0, [&] { InsertJson(engine, "t", {R"({"a":1})"}, BsonAutoId::Int32); },
      "It's not possible use AutoId=Int32 because 't' collection contains not only "
      "numbers in _id index (\"x\").");
}

TEST_F(EngineBasicTest, DocumentSizeEdges) {
  ZoltEngine engine(FileSettings(File()));
  // {"_id":1,"p":"..."}: 4 + (1+4+4) + (1+2+4+n+1) + 1 bytes = 22 + n.
  auto document = [](int total) {
    BsonDocument doc;
    doc.Set("_id", BsonValue(1));
    // The text fills whatever the 22 fixed bytes leave: a total of 8150 needs 8128 characters.
    doc.Set("p", BsonValue(std::string(total - 22, 'x')));
    // This checks the arithmetic above, so a change in the encoding fails here and not as a
    // puzzling result at the limits. It must be EXPECT, because ASSERT cannot be used in a lambda
    // that returns a value.
    EXPECT_EQ(doc.GetBytesCount(true), total);
    return doc;
  };
  // Two neighbouring sizes just under the 8192-byte page, then the greatest size accepted, which
  // has to spread over many pages.
  for (int size : {8150, 8151, 16683050}) {
    // Each document has _id 1, so the previous one must go first. On the first pass the collection
    // does not exist, and the result is ignored.
    engine.DropCollection("t");
    EXPECT_EQ(engine.Insert("t", FromVector(std::vector<BsonDocument>{document(size)}),
                            BsonAutoId::ObjectId),
              1);
    BsonValue back = SqlValue(engine, "SELECT $ FROM t");
    EXPECT_EQ(back["p"].AsString().size(), static_cast<size_t>(size - 22));
  }
  engine.DropCollection("t");
  ExpectZolt(
      0,
      [&] {
        // One byte over the limit; the smaller neighbour was stored in the loop above.
        engine.Insert("t", FromVector(std::vector<BsonDocument>{document(16683051)}),
                      BsonAutoId::ObjectId);
      },
      "Document size exceed 16683050 limit");
}

TEST_F(EngineBasicTest, IndexKeyLengthEdges) {
  ZoltEngine engine(FileSettings(File()));
  // The collection does not exist yet. Making the index first means that each insert has to pass
  // the key length check.
  EXPECT_TRUE(engine.EnsureIndex("t", "k", BsonExpression::Create("$.k"), false));
  // A string key counts 2 bytes besides its text.
  auto insert = [&](size_t length) {
    BsonDocument doc;
    doc.Set("k", BsonValue(std::string(length, 'k')));
    engine.Insert("t", FromVector(std::vector<BsonDocument>{doc}), BsonAutoId::ObjectId);
  };
  // 1021 characters count as 1023 bytes and are accepted; 1022 count as 1024 and are refused.
  insert(1021);
  ExpectZolt(
      111, [&] { insert(1022); }, "Index key must be less than 1023 bytes.");
  // Only the first document remains: the refused insert leaves no document without its index
  // entry.
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM t")["expr"].AsInt32(), 1);
}

TEST_F(EngineBasicTest, ExplicitTransactionRollsBackOnUniqueViolation) {
  ZoltEngine engine(FileSettings(File()));
  InsertJson(engine, "t", {R"({"_id":1})"});
  EXPECT_TRUE(engine.BeginTrans());
  // The thread already has an open transaction, so this call joins nothing new and returns false
  // instead of failing.
  EXPECT_FALSE(engine.BeginTrans());
  InsertJson(engine, "t", {R"({"_id":2})"});
  ExpectZolt(110, [&] { InsertJson(engine, "t", {R"({"_id":1})"}); });
  EXPECT_FALSE(engine.Commit());  // the failing insert discarded the whole transaction
  // _id 1 was committed before BeginTrans and stays. _id 2 was inserted without error but belonged
  // to the discarded transaction.
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM t")["expr"].AsInt32(), 1);
  EXPECT_FALSE(engine.Rollback());
}

TEST_F(EngineBasicTest, CollectionsAndIndexes) {
  ZoltEngine engine(FileSettings(File()));
  InsertJson(engine, "a", {R"({"x":1})"});
  EXPECT_TRUE(engine.EnsureIndex("a", "ix", BsonExpression::Create("$.x"), false));
  // The same name with the same expression changes nothing and returns false; the same name with
  // another expression is an error, as the next check shows.
  EXPECT_FALSE(engine.EnsureIndex("a", "ix", BsonExpression::Create("$.x"), false));
  ExpectZolt(135, [&] { engine.EnsureIndex("a", "ix", BsonExpression::Create("$.y"), false); });
  ExpectZolt(129, [&] {
    engine.EnsureIndex("a", std::string(33, 'n'), BsonExpression::Create("$.y"), false);
  });
  // 32 characters is the longest index name accepted; the 33 above are refused.
  EXPECT_TRUE(engine.EnsureIndex("a", std::string(32, 'n'), BsonExpression::Create("$.y"), false));
  ExpectZolt(108, [&] { engine.DropIndex("a", "_id"); });
  EXPECT_TRUE(engine.DropIndex("a", "ix"));
  EXPECT_FALSE(engine.DropIndex("a", "ix"));
  // The two names differ only in case, which is refused with its own code and not carried out as a
  // rename.
  ExpectZolt(130, [&] { engine.RenameCollection("a", "A"); });
  InsertJson(engine, "b", {R"({"x":2})"});
  ExpectZolt(122, [&] { engine.RenameCollection("a", "b"); });
  EXPECT_TRUE(engine.RenameCollection("a", "c"));
  // The source is gone after the rename to c, which gives false, whereas a target already in use
  // throws.
  EXPECT_FALSE(engine.RenameCollection("a", "d"));
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM c")["x"].AsInt32(), 1);
  EXPECT_TRUE(engine.DropCollection("c"));
  EXPECT_FALSE(engine.DropCollection("c"));
  EXPECT_TRUE(engine.BeginTrans());
  // A collection cannot be dropped while the thread has an explicit transaction open, even one
  // that has done nothing yet.
  ExpectZolt(126, [&] { engine.DropCollection("b"); });
  engine.Rollback();
}

TEST_F(EngineBasicTest, PragmasPersistAndValidate) {
  {
    ZoltEngine engine(FileSettings(File()));
    EXPECT_TRUE(engine.Pragma("USER_VERSION", BsonValue(3)));
    // The name matches in any case, and setting the value already stored returns false because
    // nothing changes.
    EXPECT_FALSE(engine.Pragma("user_version", BsonValue(3)));
    ExpectZolt(
        0, [&] { engine.Pragma("TIMEOUT", BsonValue(0)); },
        "Pragma TIMEOUT must be greater than zero");
    // Four pages of 8192 bytes are 32768, so 32767 is the greatest value refused.
    ExpectZolt(
        0, [&] { engine.Pragma("LIMIT_SIZE", BsonValue(32767)); },
        "Pragma LIMIT_SIZE must be at least 4 pages (32768 bytes)");
    ExpectZolt(
        0, [&] { engine.Pragma("COLLATION", BsonValue(std::string("en-US/None"))); },
        "Pragma COLLATION is read only. Use Rebuild options.");
    ExpectZolt(
        0, [&] { engine.Pragma("VERSION"); }, "Pragma `VERSION` not exist");
    EXPECT_TRUE(engine.Pragma("TIMEOUT", BsonValue(90)));
  }
  // A second engine reads the values from the file, so 3 and 90 cannot come from the memory of the
  // first one.
  ZoltEngine engine(FileSettings(File()));
  EXPECT_EQ(engine.Pragma("USER_VERSION").AsInt32(), 3);
  EXPECT_EQ(engine.Pragma("TIMEOUT").AsInt32(), 90);
  EXPECT_EQ(SqlValue(engine, "PRAGMA COLLATION").AsString(), "/IgnoreCase");
}

TEST_F(EngineBasicTest, ClosedEngineRefusesOperations) {
  ZoltEngine engine(FileSettings(File()));
  engine.Dispose();
  // Closing again after Dispose does nothing and reports no errors.
  EXPECT_TRUE(engine.Close().empty());
  ExpectZolt(
      137, [&] { engine.BeginTrans(); }, "This engine instance already disposed.");
  ExpectZolt(137, [&] { InsertJson(engine, "t", {R"({"a":1})"}); });
}

TEST_F(EngineBasicTest, ReadOnlyOpenLeavesTheFileAlone) {
  {
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "t", {R"({"a":1})"});
  }
  {
    // Appending 100 bytes leaves the length off a multiple of 8192, as an interrupted write would.
    std::ofstream out(File(), std::ios::binary | std::ios::app);
    out << std::string(100, '\1');  // a torn last page
  }
  // Measured after the tail is added, so the later comparison shows that the read-only open kept
  // those 100 bytes.
  auto length = std::filesystem::file_size(File());
  EngineSettings settings = FileSettings(File());
  settings.ReadOnly = true;
  {
    ZoltEngine engine(settings);
    EXPECT_EQ(Sql(engine, "SELECT $ FROM t").size(), 1u);
    ExpectZolt(0, [&] { InsertJson(engine, "t", {R"({"a":2})"}); });
  }
  EXPECT_EQ(std::filesystem::file_size(File()), length);
  {
    ZoltEngine engine(FileSettings(File()));  // a writable open cuts the partial page
  }
  EXPECT_EQ(std::filesystem::file_size(File()) % 8192, 0u);
}

}  // namespace
}  // namespace docdb
