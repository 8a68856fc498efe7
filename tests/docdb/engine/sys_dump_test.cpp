// $dump, $page_list and $query through SQL: a fresh database, a file of many pages, free lists
// after a drop, and nested statements.
#include <gtest/gtest.h>

#include "docdb/document/platform_errors.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

// Inserts `count` documents of about 300 bytes: several data pages.
void Fill(ZoltEngine& engine, const std::string& collection, int count) {
  std::vector<BsonDocument> documents;
  for (int i = 0; i < count; ++i) {
    // The text is one letter repeated 300 times, chosen by i % 26, so document 26 has the same
    // text as document 0. An index on text must therefore allow duplicates.
    documents.push_back(
        BsonDocument{{"_id", BsonValue(i)}, {"text", BsonValue(std::string(300, 'a' + i % 26))}});
  }
  engine.Insert(collection, FromVector(std::move(documents)), BsonAutoId::Int32);
}

// Each test starts from an engine without collections, so page numbers count up from the lone
// header page.
class SysDumpTest : public ::testing::Test {
 protected:
  ZoltEngine engine_{MemorySettings()};
};

TEST_F(SysDumpTest, FreshDatabaseHasOnlyTheHeaderPage) {
  std::vector<BsonValue> pages = Sql(engine_, "SELECT $ FROM $dump");
  ASSERT_EQ(pages.size(), 1u);
  BsonValue header = pages[0];
  EXPECT_EQ(header["pageID"].AsInt32(), 0);
  EXPECT_EQ(header["pageType"].AsString(), "Header");
  EXPECT_EQ(header["_origin"].AsString(), "None");
  // The position is a byte offset, page id times 8192, and is kept in 64 bits even when it is 0.
  EXPECT_TRUE(header["_position"].IsInt64());
  EXPECT_EQ(header["_position"].AsInt64(), 0);
  EXPECT_EQ(header["_version"].AsInt32(), 0);
  EXPECT_EQ(header["collection"].AsString(), "-");
  EXPECT_EQ(header["prevPageID"].AsInt32(), -1);
  // The raw bytes are left out of the full listing; they appear when a single page is asked for,
  // as below.
  EXPECT_FALSE(header.AsDocument().ContainsKey("buffer"));
  // The keys are compared as a sequence, so adding, removing or reordering a field of the dump
  // fails here.
  EXPECT_EQ(header.AsDocument().Keys(),
            (std::vector<std::string>{"pageID", "pageType", "_position", "_origin", "_version",
                                      "prevPageID", "nextPageID", "slot", "collection",
                                      "itemsCount", "freeBytes", "usedBytes", "fragmentedBytes",
                                      "nextFreePosition", "highestIndex"}));

  BsonValue one = SqlValue(engine_, "SELECT $ FROM $dump(0)");
  ASSERT_TRUE(one["buffer"].IsBinary());
  EXPECT_EQ(one["buffer"].AsBinary().size(), 8192u);
  // Page 0 is the only page, so -1 and 1 both lie outside the file. Such ids give no rows and
  // raise no error.
  EXPECT_TRUE(Sql(engine_, "SELECT $ FROM $dump({pageID: -1})").empty());
  EXPECT_TRUE(Sql(engine_, "SELECT $ FROM $dump(1)").empty());
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM $dump({other: 1})").size(), 1u);  // no pageID: all
  // A text is converted to a number, so '0' selects page 0. A text that is no number fails with
  // FormatException, and an array, which has no conversion, with InvalidCastException.
  EXPECT_EQ(SqlValue(engine_, "SELECT $ FROM $dump('0')")["buffer"].AsBinary().size(), 8192u);
  EXPECT_THROW(Sql(engine_, "SELECT $ FROM $dump({pageID: 'x'})"), FormatException);
  EXPECT_THROW(Sql(engine_, "SELECT $ FROM $dump({pageID: [1]})"), InvalidCastException);
}

TEST_F(SysDumpTest, MultiPageFileListsEveryPage) {
  // 200 texts of 300 characters make 60,000 bytes, more than seven pages of 8192 bytes can hold.
  // This is what the lower bounds of 5 below rest on.
  Fill(engine_, "big", 200);
  Sql(engine_, "CREATE INDEX by_text ON big ($.text)");
  int32_t last = SqlValue(engine_, "SELECT $ FROM $database")["lastPageID"].AsInt32();
  ASSERT_GT(last, 5);
  std::vector<BsonValue> pages = Sql(engine_, "SELECT $ FROM $dump");
  // Page ids start at 0, so the file has one page more than its last id.
  ASSERT_EQ(pages.size(), static_cast<size_t>(last + 1));
  int data = 0;
  int collections = 0;
  for (int i = 0; i <= last; ++i) {
    const BsonValue& page = pages[i];
    // The row number equals the page id, so the dump runs in id order without gaps or repeats.
    EXPECT_EQ(page["pageID"].AsInt32(), i);
    const std::string type = page["pageType"].AsString();
    if (type == "Data") {
      ++data;
      EXPECT_EQ(page["collection"].AsString(), "big");
      EXPECT_EQ(page["_origin"].AsString(), "Log");  // not yet checkpointed
    }
    if (type == "Collection") {
      ++collections;
      // The collection page keeps five free list heads for its data pages. This is an ASSERT, as
      // the checks after it make sense only on a page of the expected shape.
      ASSERT_EQ(page["dataPageList"].AsArray().Count(), 5);
      BsonArray indexes = page["indexes"].AsArray();
      // The _id index exists without being asked for and comes first; by_text follows as the one
      // created above.
      ASSERT_EQ(indexes.Count(), 2);
      EXPECT_EQ(indexes[0]["name"].AsString(), "_id");
      EXPECT_EQ(indexes[1]["name"].AsString(), "by_text");
      EXPECT_EQ(indexes[1]["expression"].AsString(), "$.text");
      // The index was created after the documents were inserted, so it must already have been
      // filled from them.
      EXPECT_FALSE(indexes[1]["empty"].AsBoolean());
      EXPECT_TRUE(indexes[1]["head"]["pageID"].IsInt32());
      EXPECT_TRUE(indexes[1]["freeIndexPageList"].IsInt32());
    }
  }
  EXPECT_GT(data, 5);
  EXPECT_EQ(collections, 1);

  // One page of the middle, with its bytes, and a query over the dump.
  BsonValue middle = SqlValue(engine_, "SELECT $ FROM $dump(3)");
  EXPECT_EQ(middle["pageID"].AsInt32(), 3);
  EXPECT_EQ(middle["buffer"].AsBinary().size(), 8192u);
  // The filter runs over the rows of the dump and must agree with the count made by hand in the
  // loop. Nothing may write to the engine between the two.
  EXPECT_EQ(
      SqlValue(engine_, "SELECT COUNT(*) FROM $dump WHERE pageType = 'Data'")["expr"].AsInt32(),
      data);

  // After a checkpoint the pages come from the data file.
  engine_.Checkpoint();
  BsonValue after = SqlValue(engine_, "SELECT $ FROM $dump(3)");
  EXPECT_EQ(after["_origin"].AsString(), "Data");
  // Page 3 starts at byte 24576 of the data file. The position follows from the id only now that
  // the page is no longer read from the log.
  EXPECT_EQ(after["_position"].AsInt64(), 3 * 8192);
}

TEST_F(SysDumpTest, EmptyCollectionPageHasEmptyFreeLists) {
  // Creating an index on a collection that does not exist creates the collection too, which gives
  // a collection page without any documents.
  Sql(engine_, "CREATE INDEX n ON empty ($.n)");
  BsonValue page = SqlValue(engine_, "SELECT $ FROM $dump WHERE pageType = 'Collection'");
  // With no data pages each list is empty, and -1 marks an empty list.
  for (const BsonValue& head : page["dataPageList"].AsArray())
    EXPECT_EQ(head.AsInt32(), -1);
  EXPECT_EQ(page["collection"].AsString(), "empty");
}

class SysPageListTest : public ::testing::Test {
 protected:
  ZoltEngine engine_{MemorySettings()};
};

TEST_F(SysPageListTest, FreshDatabaseHasNoFreePages) {
  // The header page is in use and is not part of a free list.
  EXPECT_TRUE(Sql(engine_, "SELECT $ FROM $page_list").empty());
}

TEST_F(SysPageListTest, PartlyFilledDataPagesCarryTheirCollection) {
  Fill(engine_, "big", 50);
  std::vector<BsonValue> pages = Sql(engine_, "SELECT $ FROM $page_list");
  ASSERT_FALSE(pages.empty());
  // The list may hold pages of other types as well, so the loop checks the data pages alone and
  // this flag proves that there was at least one.
  bool data_list = false;
  for (const BsonValue& page : pages) {
    if (page["pageType"].AsString() == "Data") {
      data_list = true;
      EXPECT_EQ(page["collection"].AsString(), "big");
      EXPECT_TRUE(page["index"].IsNull());
    }
  }
  EXPECT_TRUE(data_list);
}

TEST_F(SysPageListTest, DroppedCollectionPagesLieOnTheFreeEmptyList) {
  Fill(engine_, "gone", 200);
  ASSERT_TRUE(engine_.DropCollection("gone"));
  int32_t head = SqlValue(engine_, "SELECT $ FROM $database")["freeEmptyPageID"].AsInt32();
  // A head of -1 would mean an empty list, and the comparisons below would have nothing to work
  // on.
  ASSERT_NE(head, -1);
  std::vector<BsonValue> all = Sql(engine_, "SELECT $ FROM $page_list");
  ASSERT_GT(all.size(), 5u);
  // The listing starts at the head stored in the header and follows the list, so its first row is
  // that page.
  EXPECT_EQ(all[0]["pageID"].AsInt32(), head);
  for (const BsonValue& page : all) {
    // The drop also releases the index pages and the collection page. They all become Empty and
    // lose their tie to a collection or index.
    EXPECT_EQ(page["pageType"].AsString(), "Empty");
    EXPECT_TRUE(page["collection"].IsNull());
    EXPECT_TRUE(page["index"].IsNull());
  }
  EXPECT_EQ(all[0].AsDocument().Keys(),
            (std::vector<std::string>{"pageID", "pageType", "slot", "collection", "index",
                                      "freeBytes", "itemsCount"}));

  // From the second page of the list: the rest of it.
  int32_t second = all[1]["pageID"].AsInt32();
  std::vector<BsonValue> tail =
      Sql(engine_, "SELECT $ FROM $page_list({pageID: " + std::to_string(second) + "})");
  // Starting at the second page leaves out only the head, so the tail is one row shorter.
  EXPECT_EQ(tail.size(), all.size() - 1);
  EXPECT_EQ(tail[0]["pageID"].AsInt32(), second);
  // An id of -1 selects nothing, while a document without pageID counts as no parameter and gives
  // the full list.
  EXPECT_TRUE(Sql(engine_, "SELECT $ FROM $page_list(-1)").empty());
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM $page_list({})").size(), all.size());
}

TEST_F(SysPageListTest, PageBeyondTheFileFailsTheStatementOnly) {
  ExpectZolt(
      0, [&] { Sql(engine_, "SELECT $ FROM $page_list(99999)"); },
      "request page must be less or equals lastest page in data file");
  // The engine stays usable: the parameter is not a sign of a damaged file.
  Fill(engine_, "after", 3);
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM after").size(), 3u);
}

class SysQueryTest : public ::testing::Test {
 protected:
  ZoltEngine engine_{MemorySettings()};
};

TEST_F(SysQueryTest, RunsTheNestedStatement) {
  fixtures::InsertJson(engine_, "people",
                       {R"({_id: 1, name: "a", age: 30})", R"({_id: 2, name: "b", age: 40})",
                        R"({_id: 3, name: "c", age: 50})"},
                       BsonAutoId::Int32);
  std::vector<BsonValue> all = Sql(engine_, "SELECT $ FROM $query('SELECT $ FROM people')");
  // Whole documents are compared in order, so the nested statement may neither change nor reorder
  // the rows.
  EXPECT_EQ(all, Sql(engine_, "SELECT $ FROM people"));

  std::vector<BsonValue> names = Sql(
      engine_, "SELECT name FROM $query('SELECT $ FROM people WHERE age > 35') ORDER BY name DESC");
  // The inner statement drops "a", whose age 30 is not above 35; the outer one then sorts the two
  // rows left. The ASSERT guards the indexing below.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0]["name"].AsString(), "c");
  EXPECT_EQ(names[1]["name"].AsString(), "b");

  // Two levels deep, over a system collection.
  BsonValue count = SqlValue(
      engine_, "SELECT COUNT(*) FROM $query('SELECT $ FROM $query(\"SELECT $ FROM $cols\")')");
  // The test created only "people", so the other 11 rows of $cols are system collections. Adding
  // or removing a built-in one changes this number.
  EXPECT_EQ(count["expr"].AsInt32(), 12);

  // A result value that is not a document is wrapped.
  BsonValue inserted = SqlValue(engine_, "SELECT $ FROM $query('INSERT INTO more VALUES {a: 1}')");
  // INSERT returns the number 1, not a document, so it is put under "expr", the key that an
  // unnamed SELECT expression gets too.
  EXPECT_EQ(inserted.AsDocument().Keys(), std::vector<std::string>{"expr"});
  EXPECT_EQ(inserted["expr"].AsInt32(), 1);
  // A single document shows that the nested INSERT took effect and ran only once.
  EXPECT_EQ(Sql(engine_, "SELECT $ FROM more").size(), 1u);
}

TEST_F(SysQueryTest, ParameterAndNestedErrors) {
  for (const char* sql :
       {"SELECT $ FROM $query", "SELECT $ FROM $query()", "SELECT $ FROM $query(null)"}) {
    // A missing parameter, empty parentheses and an explicit null are treated alike and give the
    // same message.
    ExpectZolt(
        0, [&] { Sql(engine_, sql); }, "Collection $query(sql) requires `sql` string parameter");
  }
  // A number is a parameter of the wrong type, not a missing one, so it fails in the cast to text
  // instead.
  EXPECT_THROW(Sql(engine_, "SELECT $ FROM $query(5)"), InvalidCastException);
  // Errors of the nested statement keep their own code and message on the way out: a syntax error
  // inside is still 203.
  ExpectZolt(203, [&] { Sql(engine_, "SELECT $ FROM $query('SELEC 1')"); });
  ExpectZolt(
      0, [&] { Sql(engine_, "SELECT $ FROM $query('SELECT $ FROM $nothing')"); },
      "System collection '$nothing' are not registered as system collection");
}

}  // namespace
}  // namespace docdb
