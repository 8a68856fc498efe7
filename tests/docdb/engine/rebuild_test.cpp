// Rebuild of a data file: what it keeps, the backups it leaves, the password it writes, its
// error report, and a switch to the new file that survives a kill or a failure at every step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
using fixtures::ReadBytes;
using fixtures::Sql;
using fixtures::SqlValue;
using fixtures::WriteBytes;

namespace fs = std::filesystem;

class RebuildServiceTest : public ::testing::Test {
 protected:
  fs::path File() { return folder_.Path() / "f.db9"; }
  fs::path Named(const std::string& suffix) {
    return EngineSettings::SuffixFile(File().string(), suffix);
  }
  // Two collections, one document over several data blocks, a secondary index.
  void Fill(IZoltEngine& engine) {
    for (int i = 1; i <= 30; ++i) {
      InsertJson(
          engine, "a",
          {R"({"_id":)" + std::to_string(i) + R"(,"name":"n)" + std::to_string(i % 7) + R"("})"});
    }
    InsertJson(engine, "a", {R"({"_id":100,"big":")" + std::string(20000, 'x') + R"("})"});
    InsertJson(engine, "b", {R"({"_id":"k1","v":1.5})", R"({"_id":"k2","v":[1,2]})"});
    Sql(engine, "CREATE INDEX by_name ON a(name)");
  }
  test_support::TempFolder folder_;
};

TEST_F(RebuildServiceTest, IntactFileKeepsContentIndexesAndPragmas) {
  std::vector<std::string> a, b;
  {
    ZoltEngine engine(FileSettings(File()));
    Fill(engine);
    engine.Pragma("USER_VERSION", BsonValue(7));
    engine.Pragma("TIMEOUT", BsonValue(90));
    engine.Pragma("UTC_DATE", BsonValue(true));
    engine.Pragma("LIMIT_SIZE", BsonValue(int64_t{10} << 20));
    a = Documents(engine, "a");
    b = Documents(engine, "b");
    Sql(engine, "REBUILD");
    // The engine is open again on the new file.
    EXPECT_EQ(Documents(engine, "a"), a);
    EXPECT_EQ(Documents(engine, "b"), b);
  }
  EXPECT_TRUE(fs::exists(Named("-backup")));
  EXPECT_FALSE(fs::exists(Named("-log-backup")));  // the close had emptied the log
  {
    ZoltEngine engine(FileSettings(File()));
    EXPECT_EQ(engine.Pragma("USER_VERSION").AsInt32(), 7);
    EXPECT_EQ(engine.Pragma("TIMEOUT").AsInt32(), 90);
    EXPECT_TRUE(engine.Pragma("UTC_DATE").AsBoolean());
    EXPECT_EQ(engine.Pragma("LIMIT_SIZE").AsInt64(), int64_t{10} << 20);
    EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM a WHERE name = 'n3'")["expr"].AsInt32(), 4);
    Sql(engine, "REBUILD");
  }
  // A second rebuild leaves the first backup and takes the next free name.
  EXPECT_TRUE(fs::exists(Named("-backup")));
  EXPECT_TRUE(fs::exists(Named("-backup-1")));
  std::vector<FileReaderError> errors;
  FileReaderV8 reader(FileSettings(File()), errors);
  reader.Open();
  std::vector<IndexInfo> indexes = reader.GetIndexes("a");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].Name, "by_name");
  EXPECT_EQ(indexes[0].Expression, "$.name");
  EXPECT_TRUE(errors.empty());
}

TEST_F(RebuildServiceTest, CommittedTransactionsOfTheLogAreKept) {
  {
    ZoltEngine engine(FileSettings(File()));
    engine.Pragma("CHECKPOINT", BsonValue(0));  // the close leaves every commit in the log
    Fill(engine);
  }
  ASSERT_GT(fs::file_size(Named("-log")), 0u);
  RebuildOptions options;
  RebuildService(FileSettings(File())).Rebuild(options);
  EXPECT_TRUE(options.Errors.empty());
  EXPECT_FALSE(fs::exists(Named("-log")));
  EXPECT_TRUE(fs::exists(Named("-log-backup")));
  ZoltEngine engine(FileSettings(File()));
  EXPECT_EQ(Documents(engine, "a").size(), 31u);
  EXPECT_EQ(Documents(engine, "b").size(), 2u);
}

TEST_F(RebuildServiceTest, RebuildKeepsOrChangesThePassword) {
  {
    ZoltEngine engine(FileSettings(File(), "old"));
    InsertJson(engine, "t", {R"({"_id":1})"});
    Sql(engine, "REBUILD");
    EXPECT_EQ(Documents(engine, "t").size(), 1u);
  }
  ExpectZolt(ZoltException::INVALID_PASSWORD, [&] { ZoltEngine engine(FileSettings(File())); });
  {
    ZoltEngine engine(FileSettings(File(), "old"));
    Sql(engine, R"(REBUILD {"password":"new"})");
    InsertJson(engine, "t", {R"({"_id":2})"});  // reopened with the new password
  }
  ExpectZolt(ZoltException::INVALID_PASSWORD,
             [&] { ZoltEngine engine(FileSettings(File(), "old")); });
  {
    ZoltEngine engine(FileSettings(File(), "new"));
    EXPECT_EQ(Documents(engine, "t").size(), 2u);
    Sql(engine, R"(REBUILD {"password":""})");
  }
  ZoltEngine engine(FileSettings(File()));
  EXPECT_EQ(Documents(engine, "t").size(), 2u);
}

TEST_F(RebuildServiceTest, RebuildIntoAnotherCollationReopensInIt) {
  EngineSettings settings = FileSettings(File());
  settings.Collation.emplace("en-GB/IgnoreCase");
  ZoltEngine engine(settings);
  InsertJson(engine, "t", {R"({"_id":"B"})", R"({"_id":"a"})"});
  Sql(engine, R"(REBUILD {"collation":"en-US/None"})");
  EXPECT_EQ(engine.Pragma("COLLATION").AsString(), "en-US/None");
  EXPECT_EQ(Documents(engine, "t").size(), 2u);
}

TEST_F(RebuildServiceTest, ShortOrUnknownFileFailsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool io_error;  // else ZoltException 103
  };
  std::vector<uint8_t> unknown(16384, 0x5A);
  const Case cases[] = {{"empty", {}, true},
                        {"59 bytes", std::vector<uint8_t>(59, 0), true},
                        {"unknown content", unknown, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(File(), c.bytes);
    if (c.io_error) {
      EXPECT_THROW(RebuildService{FileSettings(File())}, IOException);
    } else {
      ExpectZolt(ZoltException::INVALID_DATABASE,
                 [&] { RebuildService service(FileSettings(File())); });
    }
    EXPECT_EQ(ReadBytes(File()), c.bytes);
    EXPECT_FALSE(fs::exists(Named("-temp")));
    EXPECT_FALSE(fs::exists(Named("-backup")));
  }
}

// The first slot of the first data page pointed past its page: one reading error.
void BreakOneSlot(const fs::path& file) {
  std::vector<uint8_t> bytes = ReadBytes(file);
  uint32_t page = fixtures::PagesOfType(bytes, 4).front();
  size_t footer = static_cast<size_t>(page) * kPageSize + kPageSize - 4;
  uint16_t length = 9000;
  std::memcpy(bytes.data() + footer, &length, 2);
  WriteBytes(file, bytes);
}

TEST_F(RebuildServiceTest, ReadingErrorsAreStoredAsAReport) {
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "report on" : "report off");
    fs::remove_all(folder_.Path());
    fs::create_directories(folder_.Path());
    {
      ZoltEngine engine(FileSettings(File()));
      Fill(engine);
    }
    BreakOneSlot(File());
    RebuildOptions options;
    options.SaveErrorReport = save;
    RebuildService(FileSettings(File())).Rebuild(options);
    ASSERT_EQ(options.Errors.size(), 1u);
    EXPECT_EQ(options.Errors[0].Message.rfind("Invalid footer ref position ", 0), 0u);
    ZoltEngine engine(FileSettings(File()));
    EXPECT_EQ(Documents(engine, "a").size(), 30u);  // the broken one is dropped
    std::vector<BsonValue> rows = Sql(engine, "SELECT $ FROM _rebuild_errors");
    ASSERT_EQ(rows.size(), save ? 1u : 0u);
    if (save) {
      BsonDocument row = rows[0].AsDocument();
      EXPECT_EQ(row["_id"].AsInt32(), 1);
      EXPECT_EQ(row["buildId"].AsString(), options.BuildId);
      EXPECT_EQ(row["origin"].AsString(), "Data");
      EXPECT_EQ(row["pageType"].AsString(), "Data");
      EXPECT_EQ(row["exception"].AsDocument()["code"].AsInt32(), 999);
    }
  }
}

// Each step of the switch, cut short by a kill or failing with an error: the next open finds
// the old file with its log or the new file, with every committed document either way.
class RebuildCrashTest : public RebuildServiceTest {};

TEST_F(RebuildCrashTest, KillOrFailureAtEachStepLosesNothing) {
  for (int step = 0; step <= 4; ++step) {
    for (bool kill : {true, false}) {
      SCOPED_TRACE("step " + std::to_string(step) + (kill ? " killed" : " failed"));
      fs::remove_all(folder_.Path());
      fs::create_directories(folder_.Path());
      std::vector<std::string> a, b;
      {
        ZoltEngine engine(FileSettings(File()));
        InsertJson(engine, "b", {R"({"_id":0})"});
        engine.Checkpoint();
        engine.Pragma("CHECKPOINT", BsonValue(0));
        Fill(engine);  // these commits stay in the log only
        a = Documents(engine, "a");
        b = Documents(engine, "b");
      }
      ASSERT_GT(fs::file_size(Named("-log")), 0u);
      auto run = [&] {
        RebuildService::StepHook() = [&](int at) {
          if (at != step)
            return;
          if (kill)
            ::raise(SIGKILL);
          throw IOException("injected failure");
        };
        RebuildOptions options;
        RebuildService(FileSettings(File())).Rebuild(options);
      };
      if (kill) {
        pid_t child = ::fork();
        if (child == 0) {
          try {
            run();
          } catch (...) {
          }
          ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
      } else {
        EXPECT_THROW(run(), IOException);
      }
      RebuildService::StepHook() = nullptr;
      ZoltEngine engine(FileSettings(File()));
      EXPECT_EQ(Documents(engine, "a"), a);
      EXPECT_EQ(Documents(engine, "b"), b);
      EXPECT_FALSE(fs::exists(Named("-rebuilt")));
      InsertJson(engine, "b", {R"({"_id":"after"})"});
    }
  }
}

}  // namespace
}  // namespace docdb
