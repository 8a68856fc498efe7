// A corpus of damaged data files through the three roads that meet them: opening the engine,
// the salvage reader and the rebuild. Each gives its expected answer (an error row, or what
// could be saved); nothing crashes or hangs. Also the faults of the open and close paths on
// damaged files: a torn first page, a broken index key, the close after a fatal error.
#include <gtest/gtest.h>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/file_reader_v8.h"
#include "docdb/engine/rebuild_service.h"
#include "rebuild_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::Documents;
using fixtures::ExpectZolt;
using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::PagesOfType;
using fixtures::ReadBytes;
using fixtures::Sql;
using fixtures::SqlValue;
using fixtures::WriteBytes;

namespace fs = std::filesystem;

constexpr int kSmall = 40;
constexpr int kLarge = 2;

// "ok", "zolt <code>" or "io": how a road ended.
std::string Outcome(const std::function<void()>& road) {
  try {
    road();
    return "ok";
  } catch (const ZoltException& e) {
    return "zolt " + std::to_string(e.ErrorCode());
  } catch (const IOException&) {
    return "io";
  }
}

void WriteBase(const fs::path& file, std::optional<std::string> password = std::nullopt) {
  ZoltEngine engine(FileSettings(file, std::move(password)));
  for (int i = 0; i < kSmall; ++i) {
    InsertJson(engine, "t",
               {R"({"_id":)" + std::to_string(i) + R"(,"n":"k)" + std::to_string(i % 5) +
                R"(","pad":")" + std::string(300, 'p') + R"("})"});
  }
  for (int i = 0; i < kLarge; ++i) {
    InsertJson(engine, "t",
               {R"({"_id":)" + std::to_string(1000 + i) + R"(,"big":")" + std::string(12000, 'b') +
                R"("})"});
  }
  Sql(engine, "CREATE INDEX by_n ON t(n)");
}

// The second block of the first document that spans blocks, made to point back to itself.
void MakeCyclicChain(std::vector<uint8_t>& bytes) {
  for (uint32_t page : PagesOfType(bytes, 4)) {
    size_t base = static_cast<size_t>(page) * kPageSize;
    int highest = bytes[base + page_header::kHighestIndex];
    for (int slot = 0; slot <= highest && highest != 255; ++slot) {
      uint16_t position = fixtures::GetU16(bytes, base + kPageSize - 2 - 4 * slot);
      if (position == 0 || bytes[base + position] != 0)
        continue;
      uint32_t next_page;
      std::memcpy(&next_page, bytes.data() + base + position + 1, 4);
      if (next_page == 0xFFFFFFFF)
        continue;
      uint8_t next_slot = bytes[base + position + 5];
      size_t next_base = static_cast<size_t>(next_page) * kPageSize;
      uint16_t next_position = fixtures::GetU16(bytes, next_base + kPageSize - 2 - 4 * next_slot);
      std::memcpy(bytes.data() + next_base + next_position + 1, &next_page, 4);
      bytes[next_base + next_position + 5] = next_slot;
      return;
    }
  }
  FAIL() << "no chained document";
}

// Every document the salvage reader gives for every collection but the report.
int SalvagedDocuments(const EngineSettings& settings, std::vector<FileReaderError>& errors) {
  FileReaderV8 reader(settings, errors);
  reader.Open();
  int count = 0;
  for (const std::string& collection : reader.GetCollections()) {
    if (collection == "_rebuild_errors")
      continue;
    for (BsonDocument& document : reader.GetDocuments(collection)) {
      (void)document;
      count++;
    }
  }
  return count;
}

class DamagedFileTest : public ::testing::Test {
 protected:
  fs::path File() { return folder_.Path() / "d.db9"; }
  test_support::TempFolder folder_;
};

TEST_F(DamagedFileTest, CorpusThroughOpenSalvageAndRebuild) {
  const int all = kSmall + kLarge;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;  // none: the path becomes a folder
    std::optional<std::string> open_password;           // the base file is encrypted when set
    std::string open;
    int salvaged;  // documents the salvage reader gives
    bool reading_errors;
    std::string rebuild;
    int rebuilt;  // documents in the rebuilt file
  };
  auto truncate_to = [](size_t size) {
    return [size](std::vector<uint8_t>& bytes) { bytes.resize(std::min(size, bytes.size())); };
  };
  const std::vector<Case> cases = {
      {"intact", [](std::vector<uint8_t>&) {}, {}, "ok", all, false, "ok", all},
      // An empty file opens as a new database: the roads after it meet that one.
      {"empty", truncate_to(0), {}, "ok", 0, false, "ok", 0},
      {"shorter than a page", truncate_to(100), {}, "zolt 103", 0, true, "ok", 0},
      // The last page is the secondary index's: every document is still there.
      {"last page torn off",
       [](std::vector<uint8_t>& bytes) { bytes.erase(bytes.end() - 3000, bytes.end()); },
       {},
       "ok",
       all,
       true,
       "ok",
       all},
      {"cut to two pages", truncate_to(2 * kPageSize), {}, "io", 0, true, "ok", 0},
      {"torn data page",
       [](std::vector<uint8_t>& bytes) {
         uint32_t page = PagesOfType(bytes, 4)[1];
         std::fill_n(bytes.begin() + page * kPageSize + kPageSize / 2, kPageSize / 2, 0xAB);
       },
       {},
       "zolt 999",
       -1,
       true,
       "ok",
       -1},
      {"cyclic block chain", MakeCyclicChain, {}, "zolt 999", all - 1, true, "ok", all - 1},
      {"garbage header page",
       [](std::vector<uint8_t>& bytes) { std::fill_n(bytes.begin(), kPageSize, 0x5A); },
       {},
       "zolt 103",
       0,
       true,
       "zolt 103",
       0},
      {"lost collection table",
       [](std::vector<uint8_t>& bytes) {
         std::fill_n(bytes.begin() + header_page::kCollections, header_page::kCollectionsSize, 0);
       },
       {},
       "ok",
       all,
       false,
       "ok",
       all},
      {"wrong password", [](std::vector<uint8_t>&) {}, "wrong", "zolt 217", 0, true, "zolt 217", 0},
      {"a folder", nullptr, {}, "io", 0, true, "io", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_.Path());
    fs::create_directories(folder_.Path());
    std::optional<std::string> password;
    if (c.open_password)
      password = "right";
    WriteBase(File(), password);
    if (c.damage) {
      std::vector<uint8_t> bytes = ReadBytes(File());
      c.damage(bytes);
      WriteBytes(File(), bytes);
    } else {
      fs::remove(File());
      fs::create_directory(File());
    }
    EngineSettings settings = FileSettings(File(), c.open_password ? c.open_password : password);
    std::vector<uint8_t> before = c.damage ? ReadBytes(File()) : std::vector<uint8_t>{};

    // Opening the engine and reading every document. A damaged page that is never read may
    // open fine; a consistency failure marks the file, which the rebuild below reads anyway.
    EXPECT_EQ(Outcome([&] {
                ZoltEngine engine(settings);
                Documents(engine, "t");
              }),
              c.open);
    if (c.open == "zolt 103" || c.open == "zolt 217") {
      EXPECT_EQ(ReadBytes(File()), before) << "a refused file is left as it was";
    }
    if (c.damage && c.open == "zolt 999") {
      // Put the damaged bytes back without the invalid-state mark the failure left.
      WriteBytes(File(), before);
    }

    std::vector<FileReaderError> errors;
    int salvaged = -1;
    std::string salvage = Outcome([&] { salvaged = SalvagedDocuments(settings, errors); });
    if (c.salvaged >= 0 && salvage == "ok") {
      EXPECT_EQ(salvaged, c.salvaged);
    }
    if (salvage == "ok" && c.salvaged < 0) {
      EXPECT_GT(salvaged, 0);
      EXPECT_LT(salvaged, all);
    }
    EXPECT_EQ(!errors.empty(), c.reading_errors);

    int rebuilt = -1;
    EXPECT_EQ(Outcome([&] {
                RebuildOptions options;
                options.Password = password;
                RebuildService(settings).Rebuild(options);
                std::vector<FileReaderError> after;
                rebuilt = SalvagedDocuments(FileSettings(File(), password), after);
                EXPECT_TRUE(after.empty());
              }),
              c.rebuild);
    if (c.rebuild == "ok") {
      EXPECT_EQ(rebuilt, c.rebuilt >= 0 ? c.rebuilt : salvaged);
      ZoltEngine engine(FileSettings(File(), password));
      InsertJson(engine, "t", {R"({"_id":"new"})"});
    } else if (c.damage) {
      EXPECT_EQ(ReadBytes(File()), before) << "a failed rebuild leaves the file as it was";
    }
  }
}

// A process killed while it created an encrypted file leaves part of the encryption page and no
// log page: nothing was stored, so the next open makes the file anew instead of refusing it for
// ever. With log pages beside it, or without the encryption marker, the file is still refused.
TEST_F(DamagedFileTest, AnEncryptedFileCutWhileBeingCreatedOpensAsNew) {
  const std::string password = "secret";
  WriteBase(File(), password);
  const std::vector<uint8_t> whole = ReadBytes(File());
  const fs::path log = EngineSettings::SuffixFile(File().string(), "-log");
  struct Case {
    size_t length;
    bool log_pages;
    std::string open;
  };
  const Case cases[] = {
      {1, false, "ok"},    {17, false, "ok"},      {64, false, "ok"},
      {8191, false, "ok"}, {17, true, "zolt 103"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.log_pages ? " with log pages" : ""));
    WriteBytes(File(), std::vector<uint8_t>(whole.begin(), whole.begin() + c.length));
    fs::remove(log);
    if (c.log_pages)
      WriteBytes(log, std::vector<uint8_t>(3 * kPageSize, 0x5A));
    EXPECT_EQ(Outcome([&] {
                ZoltEngine engine(FileSettings(File(), password));
                InsertJson(engine, "t", {R"({"_id":"new"})"});
                EXPECT_EQ(Documents(engine, "t").size(), 1u);
              }),
              c.open);
  }
  fs::remove(log);
  // Without a password the marker proves nothing: the plain file stays refused.
  WriteBytes(File(), std::vector<uint8_t>(whole.begin(), whole.begin() + 17));
  EXPECT_EQ(Outcome([&] { ZoltEngine engine(FileSettings(File(), std::nullopt)); }), "zolt 103");
}

// The whole road of a damaged file: a consistency failure marks it, the next open with
// auto-rebuild salvages it into a new file with the report of what was lost, and opens that.
TEST_F(DamagedFileTest, MarkedFileIsSalvagedOnTheNextOpenWithAutoRebuild) {
  WriteBase(File());
  std::vector<uint8_t> bytes = ReadBytes(File());
  MakeCyclicChain(bytes);
  WriteBytes(File(), bytes);
  ExpectZolt(ZoltException::INVALID_DATAFILE_STATE, [&] {
    ZoltEngine engine(FileSettings(File()));
    Documents(engine, "t");
  });
  ASSERT_EQ(ReadBytes(File())[header_page::kInvalidState], 1);
  EngineSettings settings = FileSettings(File());
  settings.AutoRebuild = true;
  ZoltEngine engine(settings);
  EXPECT_EQ(Documents(engine, "t").size(), static_cast<size_t>(kSmall + kLarge - 1));
  std::vector<BsonValue> report = Sql(engine, "SELECT $ FROM _rebuild_errors");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["message"].AsString().rfind("Detected loop in data blocks", 0), 0u);
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM t WHERE n = 'k1'")["expr"].AsInt32(),
            kSmall / 5);
}

TEST_F(DamagedFileTest, FileShorterThanAPageIsRefusedAndLeftAlone) {
  for (std::optional<std::string> password : {std::optional<std::string>{}, {"pw"}}) {
    SCOPED_TRACE(password ? "with password" : "plain");
    std::vector<uint8_t> bytes(100, 'Q');
    WriteBytes(File(), bytes);
    ExpectZolt(ZoltException::INVALID_DATABASE,
               [&] { ZoltEngine engine(FileSettings(File(), password)); });
    EXPECT_EQ(ReadBytes(File()), bytes);
  }
}

TEST_F(DamagedFileTest, BrokenIndexKeyFailsTheEngineAndCloseMarksTheFile) {
  {
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "t", {R"({"_id":1,"n":"zzkey"})", R"({"_id":2,"n":"other"})"});
    Sql(engine, "CREATE INDEX by_n ON t(n)");
  }
  // The type byte in front of the key "zzkey" in the index pages gets a code no key has.
  std::vector<uint8_t> bytes = ReadBytes(File());
  int broken = 0;
  for (uint32_t page : PagesOfType(bytes, 3)) {
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(page) * kPageSize;
    auto found = std::search(begin, begin + kPageSize, "zzkey", "zzkey" + 5);
    if (found != begin + kPageSize) {
      *(found - 2) = 0x3F;
      broken++;
    }
  }
  ASSERT_EQ(broken, 1);
  WriteBytes(File(), bytes);
  fs::path log = EngineSettings::SuffixFile(File().string(), "-log");

  ZoltEngine engine(FileSettings(File()));
  engine.Pragma("USER_VERSION", BsonValue(3));  // a commit that only a checkpoint would copy
  uintmax_t log_size = fs::file_size(log);
  uintmax_t data_size = fs::file_size(File());
  ExpectZolt(ZoltException::INVALID_DATAFILE_STATE,
             [&] { Sql(engine, "SELECT $ FROM t WHERE n = 'zzkey'"); });
  // The engine failed: every later call raises the same error.
  ExpectZolt(ZoltException::INVALID_DATAFILE_STATE,
             [&] { InsertJson(engine, "t", {R"({"_id":3})"}); });
  std::vector<std::exception_ptr> errors = engine.Close();
  ASSERT_FALSE(errors.empty());
  ExpectZolt(ZoltException::INVALID_DATAFILE_STATE, [&] { std::rethrow_exception(errors[0]); });
  // No checkpoint ran, and the file carries the invalid-state mark.
  EXPECT_EQ(fs::file_size(log), log_size);
  EXPECT_EQ(fs::file_size(File()), data_size);
  EXPECT_EQ(ReadBytes(File())[header_page::kInvalidState], 1);
}

}  // namespace
}  // namespace docdb
