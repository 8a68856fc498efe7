// The inspection collections ($cols, $database, $indexes, $sequences, $transactions,
// $snapshots, $open_cursors), the registry and the option rules, all reached through SQL.
#include <gtest/gtest.h>

#include <thread>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/system_collection.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::InsertJson;
using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

// Queries the engine's self-describing collections and checks their rows, field order and error
// texts. The tests move the engine into a known state with inserts, an index or an explicit
// transaction, and then read that state back through SQL. Such a query runs in a transaction and
// holds a cursor of its own, so it shows up in its own results and the expected counts include it.
// The helper here pulls one text field out of the rows, keeping their order, so that lists can be
// compared as a whole. The option tests at the end call the static functions of SystemCollection
// directly.
std::vector<std::string> Strings(const std::vector<BsonValue>& rows, const char* field) {
  std::vector<std::string> out;
  for (const BsonValue& row : rows)
    out.push_back(row[field].AsString());
  return out;
}

// In registration order, which `$cols` must reproduce. The number of entries, 11, also appears as
// a literal in the grouping test below and in the `$file` tests, so a newly registered collection
// changes those as well.
const std::vector<std::string> kSystemNames = {
    "$database",     "$cols", "$indexes", "$sequences", "$transactions", "$snapshots",
    "$open_cursors", "$file", "$dump",    "$page_list", "$query"};

class SystemCollectionTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so every test starts with an
  // empty in-memory database.
  ZoltEngine engine_{MemorySettings()};
};

TEST_F(SystemCollectionTest, ColsListsUserCollectionsThenSystemOnesInRegistrationOrder) {
  std::vector<BsonValue> fresh = Sql(engine_, "SELECT $ FROM $cols");
  EXPECT_EQ(Strings(fresh, "name"), kSystemNames);
  for (const BsonValue& row : fresh)
    EXPECT_EQ(row["type"].AsString(), "system");

  InsertJson(engine_, "people", {R"({name: "a"})"});
  InsertJson(engine_, "orders", {R"({n: 1})"});
  // The spellings $COLS here and $Cols below must find the same collection: system names ignore
  // case.
  std::vector<BsonValue> rows = Sql(engine_, "SELECT $ FROM $COLS");
  ASSERT_EQ(rows.size(), kSystemNames.size() + 2);
  // User collections come first and in order of creation; sorted by name, orders would precede
  // people. The system list therefore starts at index 2.
  EXPECT_EQ(rows[0]["name"].AsString(), "people");
  EXPECT_EQ(rows[0]["type"].AsString(), "user");
  EXPECT_EQ(rows[1]["name"].AsString(), "orders");
  EXPECT_EQ(rows[2]["name"].AsString(), "$database");
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM $Cols WHERE type = 'user'").size(), 2u);
}

TEST_F(SystemCollectionTest, UnknownNamesAndOutputAreRefused) {
  ExpectZolt(
      0, [&] { Sql(engine_, "SELECT $ FROM $nothing"); },
      "System collection '$nothing' are not registered as system collection");
  // These can be read but not written. Selecting from `$cols` supplies rows even in an empty
  // database, so the refusal cannot be missed for want of something to write.
  for (const char* target : {"$cols", "$dump", "$query", "$database"}) {
    ExpectZolt(
        0, [&] { Sql(engine_, std::string("SELECT {a: 1} INTO ") + target + " FROM $cols"); },
        std::string(target) + " do not support as output collection");
  }
  // The argument list is never closed, which is a syntax error (203) and not an error of the
  // collection, whose refusals above carry code 0.
  ExpectZolt(203, [&] { Sql(engine_, "SELECT $ FROM $dump(5"); });
}

TEST_F(SystemCollectionTest, DatabaseDescribesTheEngine) {
  BsonValue db = SqlValue(engine_, "SELECT $ FROM $database");
  EXPECT_EQ(db["name"].AsString(), ":memory:");
  EXPECT_FALSE(db["encrypted"].AsBoolean());
  EXPECT_FALSE(db["readOnly"].AsBoolean());
  // The starting state: nothing in the log, no free page, shown as -1, and page 0 as the last
  // page.
  EXPECT_EQ(db["logFileSize"].AsInt32(), 0);
  EXPECT_EQ(db["freeEmptyPageID"].AsInt32(), -1);
  EXPECT_EQ(db["lastPageID"].AsInt32(), 0);
  EXPECT_TRUE(db["creationTime"].IsDateTime());
  // A search with rfind from position 0 is a prefix test, so the version that follows is left
  // open.
  EXPECT_EQ(db["engine"].AsString().rfind("dovuro-ce-v", 0), 0u);
  EXPECT_EQ(db["pragmas"].AsDocument().Keys(),
            (std::vector<std::string>{"USER_VERSION", "COLLATION", "TIMEOUT", "LIMIT_SIZE",
                                      "UTC_DATE", "CHECKPOINT"}));
  EXPECT_EQ(db["cache"].AsDocument().Count(), 6);
  EXPECT_EQ(db["transactions"]["maxOpenTransactions"].AsInt32(), 100);
  EXPECT_EQ(db["transactions"]["open"].AsInt32(), 1);  // the query's own

  // One insert adds pages, writes to the log and uses up a transaction id. The checks ask for
  // growth alone, since exact values would tie the test to the page layout.
  InsertJson(engine_, "col", {R"({a: 1})"});
  BsonValue after = SqlValue(engine_, "SELECT $ FROM $database");
  EXPECT_GT(after["lastPageID"].AsInt32(), 0);
  EXPECT_GT(after["logFileSize"].AsInt32(), 0);
  EXPECT_GT(after["lastTransactionID"].AsInt32(), 0);
}

TEST(SystemCollectionFileTest, DatabaseNamesTheFileAndItsPassword) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("syscoll_db_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The engine has a block of its own so that it is closed before the folder is deleted. For a
    // file database, `name` is the file name without its folder.
    ZoltEngine engine(fixtures::FileSettings(dir / "cat.db9", "secret"));
    BsonValue db = SqlValue(engine, "SELECT name, encrypted FROM $database");
    EXPECT_EQ(db["name"].AsString(), "cat.db9");
    EXPECT_TRUE(db["encrypted"].AsBoolean());
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SystemCollectionTest, IndexesListEveryIndexOfEveryCollection) {
  InsertJson(engine_, "people", {R"({name: "a", tags: ["x"]})"});
  // Holds one document despite its name. No index is created on it, so it contributes its `_id`
  // index alone.
  InsertJson(engine_, "empty", {R"({n: 1})"});
  Sql(engine_, "CREATE UNIQUE INDEX by_name ON people ($.name)");
  std::vector<BsonValue> rows = Sql(engine_, "SELECT $ FROM $indexes");
  // Two indexes of people, `_id` and by_name, plus the `_id` index of the other collection. Rows
  // are grouped by collection, with `_id` first.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["collection"].AsString(), "people");
  EXPECT_EQ(rows[0]["name"].AsString(), "_id");
  EXPECT_EQ(rows[0]["expression"].AsString(), "$._id");
  EXPECT_TRUE(rows[0]["unique"].AsBoolean());
  EXPECT_EQ(rows[1]["name"].AsString(), "by_name");
  EXPECT_EQ(rows[1]["expression"].AsString(), "$.name");
  EXPECT_TRUE(rows[1]["unique"].AsBoolean());
  EXPECT_EQ(rows[2]["collection"].AsString(), "empty");
  EXPECT_EQ(rows[0].AsDocument().Keys(),
            (std::vector<std::string>{"collection", "name", "expression", "unique"}));
}

TEST_F(SystemCollectionTest, SequencesReportTheLastAutomaticIds) {
  EXPECT_TRUE(Sql(engine_, "SELECT $ FROM $sequences").empty());
  // The `:int` suffix selects integer ids, so the three documents take 1, 2 and 3 and the sequence
  // stands at 3. The value is reported as a 64-bit integer, and the name without the suffix.
  Sql(engine_, "INSERT INTO Numbers:int VALUES {a: 1}, {a: 2}, {a: 3}");
  Sql(engine_, "INSERT INTO objects VALUES {a: 1}");  // ObjectId: no sequence
  std::vector<BsonValue> rows = Sql(engine_, "SELECT $ FROM $sequences");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["collection"].AsString(), "Numbers");
  EXPECT_TRUE(rows[0]["value"].IsInt64());
  EXPECT_EQ(rows[0]["value"].AsInt64(), 3);
}

TEST_F(SystemCollectionTest, TransactionsSnapshotsAndCursorsOfAnOpenTransaction) {
  InsertJson(engine_, "col", {R"({a: 1})", R"({a: 2})"});
  // The transaction is bound to this thread, so the inserts and queries up to the rollback all run
  // inside it.
  ASSERT_TRUE(engine_.BeginTrans());
  InsertJson(engine_, "col", {R"({a: 3})"});
  InsertJson(engine_, "fresh", {R"({a: 1})"});  // a new collection page: dirty

  std::vector<BsonValue> transactions = Sql(engine_, "SELECT $ FROM $transactions");
  ASSERT_EQ(transactions.size(), 1u);  // the query runs in the thread's transaction
  BsonValue t = transactions[0];
  EXPECT_EQ(t["mode"].AsString(), "Write");
  // The page allowance a transaction starts with, not its current size.
  EXPECT_EQ(t["maxTransactionSize"].AsInt32(), 1000);
  EXPECT_GT(t["modifiedPages"].AsInt32(), 0);
  EXPECT_TRUE(t["startTime"].IsDateTime());
  EXPECT_EQ(t.AsDocument().Keys(),
            (std::vector<std::string>{"threadID", "transactionID", "startTime", "mode",
                                      "transactionSize", "maxTransactionSize", "pagesInLogFile",
                                      "newPages", "deletedPages", "modifiedPages"}));

  std::vector<BsonValue> snapshots = Sql(engine_, "SELECT $ FROM $snapshots");
  std::vector<std::string> collections;
  for (const BsonValue& s : snapshots) {
    // Every snapshot has to belong to the one open transaction. The order of the collections is
    // not fixed, so names are gathered here and looked up after the loop.
    EXPECT_EQ(s["transactionID"].AsInt32(), t["transactionID"].AsInt32());
    collections.push_back(s["collection"].AsString());
    if (s["collection"].AsString() == "fresh") {
      EXPECT_EQ(s["mode"].AsString(), "Write");
      EXPECT_TRUE(s["collectionDirty"].AsBoolean());
      EXPECT_GT(s["pagesInMemory"].AsInt32(), 0);
    }
  }
  EXPECT_NE(std::find(collections.begin(), collections.end(), "col"), collections.end());
  EXPECT_NE(std::find(collections.begin(), collections.end(), "fresh"), collections.end());

  std::vector<BsonValue> cursors = Sql(engine_, "SELECT $ FROM $open_cursors");
  ASSERT_EQ(cursors.size(), 1u);  // this query's own cursor
  EXPECT_EQ(cursors[0]["collection"].AsString(), "$open_cursors");
  // Cursors report their mode in lower case, whereas transactions and snapshots use `Read` and
  // `Write`.
  EXPECT_EQ(cursors[0]["mode"].AsString(), "read");
  EXPECT_EQ(cursors[0]["threadID"].AsInt32(), t["threadID"].AsInt32());
  // The statement is reported as a single line.
  EXPECT_EQ(cursors[0]["sql"].AsString().find('\n'), std::string::npos);
  EXPECT_NE(cursors[0]["sql"].AsString().find("$open_cursors"), std::string::npos);
  // Without this the next query would still join the explicit transaction and report `Write`
  // instead of `Read`.
  ASSERT_TRUE(engine_.Rollback());

  // Outside a transaction the query's own transaction is the only one.
  std::vector<BsonValue> alone = Sql(engine_, "SELECT $ FROM $transactions");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0]["mode"].AsString(), "Read");
}

TEST_F(SystemCollectionTest, TransactionsOfOtherThreadsAreListed) {
  InsertJson(engine_, "col", {R"({a: 1})"});
  std::thread other([&] {
    ASSERT_TRUE(engine_.BeginTrans());
    InsertJson(engine_, "col", {R"({a: 2})"});
    std::vector<BsonValue> mine = Sql(engine_, "SELECT $ FROM $transactions");
    EXPECT_EQ(mine.size(), 1u);
    // Left open while the main thread looks at it.
    std::vector<BsonValue> all;
    // A query on the current thread would join the open transaction and list one row, as `mine`
    // shows. A further thread gets a transaction of its own, so it sees two: the open one and its
    // own.
    std::thread looker([&] { all = Sql(engine_, "SELECT $ FROM $transactions"); });
    // Joining first makes it safe to read `all`, which the other thread fills.
    looker.join();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(engine_.Rollback());
  });
  other.join();
}

TEST_F(SystemCollectionTest, SystemCollectionsCanBeFilteredSortedAndGrouped) {
  // The pattern matches `$database` and `$dump`; descending order puts `$dump` first because u
  // sorts after a.
  std::vector<BsonValue> rows =
      Sql(engine_, "SELECT name FROM $cols WHERE name LIKE '$d%' ORDER BY name DESC");
  EXPECT_EQ(Strings(rows, "name"), (std::vector<std::string>{"$dump", "$database"}));
  // A new database has system collections alone, so there is one group, and its count is the full
  // list of 11.
  BsonValue grouped =
      SqlValue(engine_, "SELECT {type: @key, n: COUNT(*)} FROM $cols GROUP BY type");
  EXPECT_EQ(grouped["n"].AsInt32(), 11);
}

TEST(SystemCollectionOptionTest, GetOptionFollowsTheTypeOfTheDefault) {
  BsonDocument options{{"indent", BsonValue(2.0)}, {"Name", BsonValue("x")}};
  try {
    // With a default given, the stored value must have the default's type: the double 2.0 is not
    // converted to Int32, even though nothing would be lost.
    SystemCollection::GetOption(options, "indent", BsonValue(4));
    ADD_FAILURE();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_STREQ(e.what(), "Parameter `indent` expect Int32 value type");
  }
  // When the argument is a bare value and not a document, a parameter with a default takes that
  // default, here 4. One without a default takes the bare value itself, which is how `$file('x')`
  // can supply its filename.
  EXPECT_EQ(SystemCollection::GetOption(BsonValue("x"), "indent", BsonValue(4))->AsInt32(), 4);
  EXPECT_EQ(SystemCollection::GetOption(BsonValue("x"), "filename")->AsString(), "x");
  EXPECT_EQ(SystemCollection::GetOption(options, "name")->AsString(), "x");  // keys ignore case
  // Missing without a default gives an empty optional, which callers must test before use; with a
  // default, the next call returns it.
  EXPECT_FALSE(SystemCollection::GetOption(options, "missing").has_value());
  EXPECT_EQ(SystemCollection::GetOption(options, "missing", BsonValue(7))->AsInt32(), 7);
  EXPECT_THROW(SystemCollection("cols", {}), ArgumentException);
}

TEST(SystemCollectionOptionTest, ToInt32UsesTheGeneralConversion) {
  EXPECT_EQ(SystemCollection::ToInt32(BsonValue(int64_t{5})), 5);
  // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Plain truncation would give 3
  // for the second.
  EXPECT_EQ(SystemCollection::ToInt32(BsonValue(2.5)), 2);
  EXPECT_EQ(SystemCollection::ToInt32(BsonValue(3.5)), 4);
  EXPECT_EQ(SystemCollection::ToInt32(BsonValue("12")), 12);
  EXPECT_EQ(SystemCollection::ToInt32(BsonValue(true)), 1);
  // Null converts to 0, so a caller cannot tell it from a real zero afterwards.
  EXPECT_EQ(SystemCollection::ToInt32(BsonValue::Null), 0);
  // 2^40 lies far beyond the Int32 maximum of 2147483647 and must raise an error instead of
  // wrapping. Text that is no number and values with no numeric form each have their own exception
  // type.
  EXPECT_THROW(SystemCollection::ToInt32(BsonValue(int64_t{1} << 40)), OverflowException);
  EXPECT_THROW(SystemCollection::ToInt32(BsonValue("x")), FormatException);
  EXPECT_THROW(SystemCollection::ToInt32(BsonDocument()), InvalidCastException);
}

}  // namespace
}  // namespace docdb
