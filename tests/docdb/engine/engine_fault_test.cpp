// Faults at the edges of the engine's life: writing into the collection being read, readers
// closed on another thread, the operations after a fatal error, checkpoints on closed and
// read-only engines, the size limit, lock time-outs, and files flagged invalid.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "docdb/document/io_exception_extensions.h"
#include "docdb/document/platform_errors.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/io_errors.h"
#include "docdb/engine/memory_stream.h"
#include "engine_test_helpers.h"
#include "power_cut_stream.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::Power;
using fixtures::PowerCutStream;
using fixtures::Sql;
using fixtures::SqlValue;

// The error_code overload does not throw, so a missing file gives -1 and fails a check such as log
// > 0 instead of ending the test with an exception.
int64_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// Reads the flag straight from the file, without an engine. If the file is missing or too short,
// value keeps its 0, so a result of 0 alone does not prove that the file exists.
uint8_t InvalidStateByte(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(header_page::kInvalidState);
  char value = 0;
  file.read(&value, 1);
  return static_cast<uint8_t>(value);
}

class EngineFaultTest : public ::testing::Test {
 protected:
  std::filesystem::path File() { return folder_.Path() / "f.db9"; }
  std::filesystem::path Log() { return folder_.Path() / "f-log.db9"; }
  int Count(IZoltEngine& engine, const std::string& collection) {
    return SqlValue(engine, "SELECT COUNT(*) FROM " + collection)["expr"].AsInt32();
  }
  test_support::TempFolder folder_;
};

TEST_F(EngineFaultTest, IntoItsOwnCollectionCopiesEachRowOnce) {
  {
    ZoltEngine engine(FileSettings(File()));
    Sql(engine, "INSERT INTO t VALUES {a:1}, {a:2}, {a:3}");
    // T and t name the same collection. The query must not meet the rows it is inserting, or it
    // would copy its own copies: 1, 2, 3 give just 10, 20, 30.
    EXPECT_EQ(SqlValue(engine, "SELECT {a: a * 10} INTO T FROM t").AsInt32(), 3);
    EXPECT_EQ(Count(engine, "t"), 6);
    EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM t WHERE a >= 10")["expr"].AsInt32(), 3);
    // The engine is healthy afterwards.
    Sql(engine, "INSERT INTO t VALUES {a:4}");
    EXPECT_EQ(Count(engine, "t"), 7);
  }
  EXPECT_EQ(InvalidStateByte(File()), 0);
}

TEST_F(EngineFaultTest, ReaderClosedOnAnotherThreadFreesItsTransaction) {
  ZoltEngine engine(FileSettings(File()));
  // With 0 there is no automatic checkpoint, so the inserted pages stay in the log and the
  // explicit Checkpoint below has something to move.
  engine.Pragma("CHECKPOINT", BsonValue(0));
  // If the reader's transaction stayed open, the checkpoint would fail after one second instead of
  // the default wait.
  engine.Pragma("TIMEOUT", BsonValue(1));
  InsertJson(engine, "t", {R"({"_id":1})", R"({"_id":2})"});

  std::unique_ptr<IBsonDataReader> reader;
  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;
  // The reader's thread stays alive while another thread closes the reader.
  std::thread opener([&] {
    Tokenizer tokenizer("SELECT $ FROM t");
    SqlParser parser(engine, tokenizer, std::nullopt);
    reader = parser.Execute();
    // One of two rows is read, so the reader is still in the middle of its result and keeps its
    // transaction open.
    reader->Read();
    std::unique_lock lock(mutex);
    stage = 1;
    changed.notify_all();
    // Waiting releases the mutex, which lets the main thread see stage 1, and keeps this thread
    // alive, so that the end of the thread cannot be what frees the transaction.
    changed.wait(lock, [&] { return stage == 2; });
  });
  {
    std::unique_lock lock(mutex);
    // Seeing stage 1 under the mutex also guarantees that the assignment to reader is visible
    // before the closer thread touches it.
    changed.wait(lock, [&] { return stage == 1; });
  }
  std::thread closer([&] { reader.reset(); });
  closer.join();
  EXPECT_EQ(engine.Locker().TransactionCount(), 0);
  // A checkpoint needs exclusive access, so it succeeds only if the reader's transaction is really
  // gone. It returns more than 0 because the log still held pages.
  EXPECT_GT(engine.Checkpoint(), 0);
  {
    std::lock_guard lock(mutex);
    stage = 2;
    changed.notify_all();
  }
  opener.join();
}

TEST_F(EngineFaultTest, AfterAFatalErrorEveryOperationReportsIt) {
  auto power = std::make_shared<Power>();
  // Both streams share one Power, so a single call makes writes to the data and to the log fail
  // together.
  auto data = std::make_shared<PowerCutStream>(power);
  auto log = std::make_shared<PowerCutStream>(power);
  EngineSettings settings;
  settings.DataStream = data;
  settings.LogStream = log;
  ZoltEngine engine(settings);
  engine.Pragma("CHECKPOINT", BsonValue(0));
  InsertJson(engine, "t", {R"({"_id":1})"});
  // No further write is allowed, so the next insert fails when its pages go to the log.
  power->FailAfterWrites(0);
  std::string fatal;
  try {
    InsertJson(engine, "t", {R"({"_id":2})"});
    ADD_FAILURE() << "the write should fail";
  } catch (const IOException& e) {
    fatal = e.what();
  }
  // The failing thread holds no transaction any more: each operation reports the stored error.
  EXPECT_FALSE(engine.Locker().IsInTransaction());
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"pragma", [&] { engine.Pragma("USER_VERSION", BsonValue(5)); }},
      {"drop", [&] { engine.DropCollection("t"); }},
      {"rename", [&] { engine.RenameCollection("t", "u"); }},
      {"begin", [&] { engine.BeginTrans(); }},
      {"commit", [&] { engine.Commit(); }},
      {"insert", [&] { InsertJson(engine, "t", {R"({"_id":3})"}); }},
  };
  for (const auto& [name, operation] : operations) {
    try {
      operation();
      ADD_FAILURE() << name << " succeeded after a fatal error";
    } catch (const IOException& e) {
      // The text must equal the first failure's, so a caller learns the cause and not merely that
      // the engine is closed.
      EXPECT_EQ(std::string(e.what()), fatal) << name;
    } catch (const std::exception& e) {
      // Any other type ends here, including a ZoltException saying that the engine is disposed.
      ADD_FAILURE() << name << ": " << e.what();
    }
  }
  // Nothing is written after the failure, on this thread or another.
  int64_t log_length = log->Length();
  EXPECT_EQ(engine.Checkpoint(), 0);
  // A second thread never saw the failure itself, so its 0 shows that the state belongs to the
  // engine and not to the thread.
  std::thread other([&] { EXPECT_EQ(engine.Checkpoint(), 0); });
  other.join();
  EXPECT_EQ(log->Length(), log_length);
  engine.Dispose();
}

TEST_F(EngineFaultTest, CheckpointOnAClosedEngineWritesNothing) {
  ZoltEngine engine(FileSettings(File()));
  // This also turns off the checkpoint at close, so Dispose leaves a log with pages in it.
  engine.Pragma("CHECKPOINT", BsonValue(0));
  InsertJson(engine, "t", {R"({"_id":1})", R"({"_id":2})"});
  engine.Dispose();
  int64_t data = FileSize(File());
  int64_t log = FileSize(Log());
  // With an empty log the checkpoint would have nothing to write anyway, and the test would prove
  // nothing.
  ASSERT_GT(log, 0);
  // On a closed engine Checkpoint returns 0 quietly, while an insert throws ENGINE_DISPOSED.
  EXPECT_EQ(engine.Checkpoint(), 0);
  EXPECT_EQ(FileSize(File()), data);
  EXPECT_EQ(FileSize(Log()), log);
  ExpectZolt(ZoltException::ENGINE_DISPOSED, [&] { InsertJson(engine, "t", {R"({"_id":3})"}); });
}

TEST_F(EngineFaultTest, CheckpointOnAReadOnlyEngineLeavesTheFilesAlone) {
  {
    ZoltEngine engine(FileSettings(File()));
    engine.Pragma("CHECKPOINT", BsonValue(0));
    InsertJson(engine, "t", {R"({"_id":1})", R"({"_id":2})"});
  }
  int64_t data = FileSize(File());
  int64_t log = FileSize(Log());
  ASSERT_GT(log, 0);
  EngineSettings settings = FileSettings(File());
  settings.ReadOnly = true;
  {
    ZoltEngine engine(settings);
    // The virtual length is the engine's own idea of the data file's size. It is compared too,
    // since it could change in memory while the file stays the same.
    int64_t length = engine.Disk().GetVirtualLength(FileOrigin::Data);
    EXPECT_EQ(engine.Checkpoint(), 0);
    EXPECT_EQ(SqlValue(engine, "CHECKPOINT").AsInt32(), 0);
    EXPECT_EQ(engine.Disk().GetVirtualLength(FileOrigin::Data), length);
    // The documents are found although their pages were left in the log, so a read-only engine
    // reads through the log without merging it.
    EXPECT_EQ(Count(engine, "t"), 2);
  }
  EXPECT_EQ(FileSize(File()), data);
  EXPECT_EQ(FileSize(Log()), log);
}

TEST_F(EngineFaultTest, ReadOnlyOpenKeepsThePartialTailOfGivenStreams) {
  auto data = std::make_shared<MemoryStream>();
  auto log = std::make_shared<MemoryStream>();
  EngineSettings settings;
  settings.DataStream = data;
  settings.LogStream = log;
  {
    ZoltEngine engine(settings);
    engine.Pragma("CHECKPOINT", BsonValue(0));
    InsertJson(engine, "t", {R"({"_id":1})"});
  }
  // A write cut short left part of a page behind each file.
  for (const auto& stream : {data, log}) {
    std::vector<uint8_t> tail(100, 0xAB);
    // Write starts at the current position, so without this move the tail could overwrite pages
    // instead of following them.
    stream->SetPosition(stream->Length());
    stream->Write(tail.data(), static_cast<int>(tail.size()));
  }
  int64_t data_length = data->Length();
  int64_t log_length = log->Length();
  settings.ReadOnly = true;
  {
    ZoltEngine engine(settings);
    EXPECT_EQ(Count(engine, "t"), 1);
  }
  EXPECT_EQ(data->Length(), data_length);
  EXPECT_EQ(log->Length(), log_length);
}

TEST_F(EngineFaultTest, SizeLimitStopsAllocationAndKeepsTheLastPage) {
  ZoltEngine engine(FileSettings(File()));
  // 40960 bytes are five pages of 8192, the 40KB of the message.
  Sql(engine, "PRAGMA LIMIT_SIZE = 40960");
  // Two texts of 7000 characters do not fit in one page of 8192, so each insert needs a new page
  // and the limit is met within a few rounds.
  std::string big(7000, 'y');
  std::string message;
  uint32_t last_page = 0;
  for (int i = 0; i < 10 && message.empty(); ++i) {
    // Taken before each attempt, so after the loop it holds the value from just before the refused
    // insert. The equality below then shows that the failed allocation was undone.
    last_page = engine.Header().LastPageID.load();
    try {
      // The suffix :int asks for automatic integer ids, so the first row has _id 1, the one
      // deleted at the end.
      Sql(engine, "INSERT INTO big:int VALUES {p:'" + big + "'}");
    } catch (const ZoltException& e) {
      EXPECT_EQ(e.ErrorCode(), 0);
      message = e.what();
    }
  }
  EXPECT_EQ(message, "Maximum data file size has been reached: 40KB");
  EXPECT_EQ(engine.Header().LastPageID.load(), last_page);
  // Reads and writes that need no new page still work.
  int rows = Count(engine, "big");
  EXPECT_GT(rows, 0);
  EXPECT_EQ(SqlValue(engine, "DELETE big WHERE _id = 1").AsInt32(), 1);
  EXPECT_EQ(Count(engine, "big"), rows - 1);
}

TEST_F(EngineFaultTest, LockTimeoutsNameTheirMode) {
  ZoltEngine engine(FileSettings(File()));
  engine.Pragma("CHECKPOINT", BsonValue(0));
  engine.Pragma("TIMEOUT", BsonValue(1));
  InsertJson(engine, "t", {R"({"_id":1})"});
  const std::string after = " mode after 00:00:01";

  // An open transaction keeps a checkpoint out.
  engine.BeginTrans();
  std::thread checkpointer([&] {
    ExpectZolt(
        ZoltException::LOCK_TIMEOUT, [&] { engine.Checkpoint(); },
        "Database lock timeout when entering in exclusive" + after);
  });
  // The transaction must stay open until the checkpoint has timed out; an earlier Rollback would
  // let the checkpoint in.
  checkpointer.join();
  engine.Rollback();

  // A checkpoint (the exclusive side) keeps new transactions out.
  ASSERT_TRUE(engine.Locker().EnterExclusive());
  // The insert runs on another thread because this one holds the exclusive side itself.
  std::thread writer([&] {
    ExpectZolt(
        ZoltException::LOCK_TIMEOUT, [&] { InsertJson(engine, "t", {R"({"_id":2})"}); },
        "Database lock timeout when entering in transaction" + after);
  });
  writer.join();
  engine.Locker().LeaveExclusive();
  // The same insert now succeeds, and its _id 2 is no duplicate, because the timed-out attempt
  // stored nothing.
  InsertJson(engine, "t", {R"({"_id":2})"});
  EXPECT_EQ(Count(engine, "t"), 2);
}

TEST_F(EngineFaultTest, FileFlaggedInvalid) {
  {
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "t", {R"({"_id":1})"});
  }
  {
    // Opening for both input and output keeps the existing content; output alone would empty the
    // file before the single byte is changed.
    std::fstream file(File(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(header_page::kInvalidState);
    char one = 1;
    file.write(&one, 1);
  }
  // Without auto-rebuild the flag is ignored.
  {
    ZoltEngine engine(FileSettings(File()));
    EXPECT_EQ(Count(engine, "t"), 1);
  }
  // With it the file is rebuilt first: the flag is gone, the documents stay, the old file is
  // kept as the backup.
  EngineSettings settings = FileSettings(File());
  settings.AutoRebuild = true;
  {
    ZoltEngine engine(settings);
    EXPECT_EQ(Count(engine, "t"), 1);
  }
  EXPECT_EQ(InvalidStateByte(File()), 0);
  EXPECT_EQ(InvalidStateByte(EngineSettings::SuffixFile(File().string(), "-backup")), 1);
  ZoltEngine engine(FileSettings(File()));
  EXPECT_EQ(Count(engine, "t"), 1);
}

// Each case passes an error to Close and then reads the flag from the file: mark is the byte
// expected there. Only an error about the data itself sets it, since a failed write or a refused
// command does not mean that the stored pages are inconsistent.
TEST_F(EngineFaultTest, OnlyAConsistencyErrorMarksTheFileAtClose) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    uint8_t mark;
  };
  const Case cases[] = {
      {"consistency error",
       std::make_exception_ptr(ZoltException::InvalidDatafileState("broken page")), 1},
      {"I/O error", std::make_exception_ptr(IOException("Cannot write", EIO << kErrnoShift)), 0},
      {"ordinary error", std::make_exception_ptr(ZoltException(0, "refused")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File());
    // The log goes together with the data file, so that no pages of the previous case can be read
    // into the new database.
    std::filesystem::remove(Log());
    ZoltEngine engine(FileSettings(File()));
    InsertJson(engine, "t", {R"({"_id":1})"});
    std::vector<std::exception_ptr> errors = engine.Close(c.error);
    ASSERT_FALSE(errors.empty());
    // Comparing exception_ptr values checks that it is the same exception object, not just one of
    // the same type. The ASSERT before it is needed because front() on an empty vector is
    // undefined.
    EXPECT_EQ(errors.front(), c.error);
    EXPECT_EQ(InvalidStateByte(File()), c.mark);
  }
}

TEST(IOErrorTest, OnlyAFileHeldElsewhereReadsAsLocked) {
  struct Case {
    int error_number;
    bool locked;
  };
  // On Linux EPIPE is 32 and EDOM is 33, the numbers Windows uses for sharing and lock violations,
  // so a check of the bare number would wrongly take them for a locked file.
  for (Case c : {Case{EWOULDBLOCK, true}, Case{EPIPE, false}, Case{EDOM, false},
                 Case{ENOSPC, false}, Case{EIO, false}}) {
    std::exception_ptr error;
    try {
      ThrowIOError("Cannot write file", "x.db9", c.error_number);
    } catch (const IOException&) {
      error = std::current_exception();
    }
    // error stays null if ThrowIOError returns without throwing, and IsLocked would then have
    // nothing to examine.
    ASSERT_TRUE(error);
    EXPECT_EQ(IOExceptionExtensions::IsLocked(error), c.locked) << c.error_number;
  }
}

}  // namespace
}  // namespace docdb
