// The salvage reader on files whose damage it must see through: the log's confirmed copies
// over the data file, unconfirmed and blank log pages, a lost collection entry, duplicate ids
// and a block chain that runs into another collection.
#include <gtest/gtest.h>

#include "docdb/engine/file_reader_v8.h"
#include "rebuild_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::PagesOfType;
using fixtures::ReadBytes;
using fixtures::Sql;
using fixtures::WriteBytes;

namespace fs = std::filesystem;

struct Salvage {
  std::vector<std::string> collections;
  std::map<std::string, std::vector<std::string>> documents;  // in reading order
  std::vector<FileReaderError> errors;
};

Salvage Read(const fs::path& file) {
  Salvage result;
  FileReaderV8 reader(FileSettings(file), result.errors);
  reader.Open();
  result.collections = reader.GetCollections();
  for (const std::string& collection : result.collections) {
    for (BsonDocument& document : reader.GetDocuments(collection))
      result.documents[collection].push_back(document.ToString());
  }
  return result;
}

class FileReaderV8Test : public ::testing::Test {
 protected:
  fs::path File() { return folder_.Path() / "s.db9"; }
  fs::path Log() { return folder_.Path() / "s-log.db9"; }
  test_support::TempFolder folder_;
};

TEST_F(FileReaderV8Test, IntactFileGivesEveryDocumentOnceInPageOrder) {
  {
    ZoltEngine engine(FileSettings(File()));
    for (int i = 1; i <= 50; ++i)
      InsertJson(
          engine, "t",
          {R"({"_id":)" + std::to_string(i) + R"(,"p":")" + std::string(200, 'p') + R"("})"});
  }
  Salvage salvage = Read(File());
  ASSERT_EQ(salvage.documents["t"].size(), 50u);
  EXPECT_EQ(salvage.documents["t"].front().rfind(R"({"_id":1,)", 0), 0u);
  EXPECT_EQ(salvage.documents["t"].back().rfind(R"({"_id":50,)", 0), 0u);
  EXPECT_TRUE(salvage.errors.empty());
}

TEST_F(FileReaderV8Test, ConfirmedLogCopiesWinAndUnconfirmedOnesAreIgnored) {
  {
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "t", {R"({"_id":1,"v":"old"})"});
    engine.Checkpoint();
    engine.Pragma("CHECKPOINT", BsonValue(0));
    Sql(engine, "UPDATE t SET v = 'new'");
  }
  std::vector<uint8_t> log = ReadBytes(Log());
  ASSERT_GT(log.size(), 0u);
  struct Case {
    const char* name;
    std::vector<uint8_t> log;
    const char* value;
  };
  // The last confirming page cut off leaves the update unconfirmed.
  size_t confirm = 0;
  for (size_t at = 0; at < log.size(); at += kPageSize) {
    if (log[at + page_header::kIsConfirmed] != 0)
      confirm = at;
  }
  std::vector<uint8_t> unconfirmed(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(confirm));
  std::vector<uint8_t> blank_first(kPageSize, 0);
  blank_first.insert(blank_first.end(), log.begin(), log.end());
  const Case cases[] = {{"confirmed", log, "new"},
                        {"unconfirmed", unconfirmed, "old"},
                        {"a blank page first", blank_first, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Log(), c.log);
    Salvage salvage = Read(File());
    ASSERT_EQ(salvage.documents["t"].size(), 1u);
    EXPECT_EQ(salvage.documents["t"][0], std::string(R"({"_id":1,"v":")") + c.value + R"("})");
    EXPECT_TRUE(salvage.errors.empty());
  }
}

TEST_F(FileReaderV8Test, CollectionLostFromTheTableComesBackByItsPageID) {
  {
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "keep", {R"({"_id":1})"});
    InsertJson(engine, "lost", {R"({"_id":2})", R"({"_id":3})"});
  }
  std::vector<uint8_t> bytes = ReadBytes(File());
  uint32_t lost_page = 0;
  // The entry "lost" turned into a Boolean (the first byte of its page ID its value, the rest
  // zero, which ends the table): the entry is dropped with an error.
  auto entry = std::search(bytes.begin() + header_page::kCollections, bytes.begin() + kPageSize,
                           "lost", "lost" + 5);
  ASSERT_NE(entry, bytes.begin() + kPageSize);
  ASSERT_EQ(*(entry - 1), 0x10);  // an Int32 element
  std::memcpy(&lost_page, &*(entry + 5), 4);
  *(entry - 1) = 0x08;  // a Boolean element now; its value byte is the first of the page ID
  std::fill(entry + 6, entry + 9, 0);
  WriteBytes(File(), bytes);
  Salvage salvage = Read(File());
  std::string restored = "col_" + std::to_string(lost_page);
  EXPECT_EQ(salvage.documents["keep"].size(), 1u);
  EXPECT_EQ(salvage.documents[restored].size(), 2u);
  ASSERT_FALSE(salvage.errors.empty());
  EXPECT_EQ(salvage.errors[0].Message.rfind("ColID expect a number but get ", 0), 0u);
}

TEST_F(FileReaderV8Test, DuplicateIdAndForeignChainAreRecordedAndSkipped) {
  {
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "a", {R"({"_id":7,"x":1})", R"({"_id":8,"x":2})"});
    InsertJson(engine, "a", {R"({"_id":9,"big":")" + std::string(12000, 'b') + R"("})"});
    InsertJson(engine, "b", {R"({"_id":1})"});
  }
  std::vector<uint8_t> bytes = ReadBytes(File());
  // The id 8 becomes 7: a standard Int32 element "_id" = 8.
  const uint8_t eight[] = {0x10, '_', 'i', 'd', 0, 8, 0, 0, 0};
  auto found = std::search(bytes.begin(), bytes.end(), std::begin(eight), std::end(eight));
  ASSERT_NE(found, bytes.end());
  *(found + 5) = 7;
  // The big document's first block now continues into the page of collection "b".
  std::vector<uint32_t> data_pages = PagesOfType(bytes, 4);
  uint32_t b_page = data_pages.back();
  bool chained = false;
  for (uint32_t page : data_pages) {
    size_t base = static_cast<size_t>(page) * kPageSize;
    int highest = bytes[base + page_header::kHighestIndex];
    for (int slot = 0; slot <= highest && highest != 255 && !chained; ++slot) {
      uint16_t position = fixtures::GetU16(bytes, base + kPageSize - 2 - 4 * slot);
      uint32_t next;
      std::memcpy(&next, bytes.data() + base + position + 1, 4);
      if (position != 0 && bytes[base + position] == 0 && next != 0xFFFFFFFF) {
        std::memcpy(bytes.data() + base + position + 1, &b_page, 4);
        bytes[base + position + 5] = 0;
        chained = true;
      }
    }
  }
  ASSERT_TRUE(chained);
  WriteBytes(File(), bytes);
  Salvage salvage = Read(File());
  EXPECT_EQ(salvage.documents["a"], (std::vector<std::string>{R"({"_id":7,"x":1})"}));
  EXPECT_EQ(salvage.documents["b"].size(), 1u);
  std::vector<std::string> messages;
  for (const FileReaderError& error : salvage.errors)
    messages.push_back(error.Message);
  ASSERT_EQ(messages.size(), 2u);
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages[0], "Duplicated _id value: 7");
  EXPECT_EQ(messages[1].rfind("Invalid ColID in this page (expected ", 0), 0u);
  for (const FileReaderError& error : salvage.errors) {
    EXPECT_EQ(error.Origin, FileOrigin::Data);
    EXPECT_EQ(error.PageType, PageType::Data);
    EXPECT_EQ(error.Position, static_cast<int64_t>(error.PageID) * kPageSize);
  }
}

}  // namespace
}  // namespace docdb
