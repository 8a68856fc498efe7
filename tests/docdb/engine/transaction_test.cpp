// Transactions: per-thread binding, the 100-transaction limit, the page budget and the
// safepoint spill, snapshot isolation across commits and checkpoints, cursors and rollback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::ReadAll;
using fixtures::Sql;
using fixtures::SqlValue;

// Keeps `count` explicit transactions open, one per thread, until destroyed.
class HeldTransactions {
 public:
  HeldTransactions(IZoltEngine& engine, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &engine] {
        engine.BeginTrans();
        std::unique_lock lock(mutex_);
        started_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return release_; });
        lock.unlock();
        engine.Rollback();
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ == count; });
  }
  ~HeldTransactions() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
      changed_.notify_all();
    }
    for (std::thread& thread : threads_)
      thread.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool release_ = false;
  std::vector<std::thread> threads_;
};

class TransactionTest : public ::testing::Test {
 protected:
  std::filesystem::path File() { return folder_.Path() / "t.db9"; }
  int Count(IZoltEngine& engine, const std::string& collection) {
    return SqlValue(engine, "SELECT COUNT(*) FROM " + collection)["expr"].AsInt32();
  }
  test_support::TempFolder folder_;
};

// 3000 documents of about 3 kB: about 1100 pages in all, past one transaction's allowance.
std::vector<BsonDocument> PaddedDocuments() {
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 3000; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    document.Set("pad", BsonValue(std::string(3000, 'x')));
    documents.push_back(document);
  }
  return documents;
}

TEST_F(TransactionTest, HundredTransactionsAtMost) {
  ZoltEngine engine(FileSettings(File()));
  {
    HeldTransactions held(engine, 100);
    ExpectZolt(
        0, [&] { engine.BeginTrans(); }, "Maximum number of transactions reached");
  }
  EXPECT_TRUE(engine.BeginTrans());
  engine.Rollback();
}

TEST_F(TransactionTest, LargeTransactionSpillsAtSafepointsAndRollsBackCleanly) {
  ZoltEngine engine(FileSettings(File()));
  engine.Pragma("CHECKPOINT", BsonValue(0));
  InsertJson(engine, "keep", {R"({"_id":1})"});
  uint32_t last_page = engine.Header().LastPageID.load();
  std::vector<BsonDocument> documents = PaddedDocuments();
  int64_t log_before = engine.Disk().GetVirtualLength(FileOrigin::Log);
  // 99 other transactions hold the rest of the page budget, so this one cannot extend its
  // allowance of 1000 pages and must spill.
  auto held = std::make_unique<HeldTransactions>(engine, 99);
  EXPECT_EQ(engine.Monitor().FreePages(), 1000);
  engine.BeginTrans();
  engine.Insert("big", FromVector(documents), BsonAutoId::Int32);
  // The allowance (1000 pages, extended while the budget allows) was passed, so pages went to
  // the log at safepoints before any commit; the transaction still sees its own pages.
  EXPECT_GT(engine.Disk().GetVirtualLength(FileOrigin::Log), log_before + 100 * 8192);
  EXPECT_EQ(Count(engine, "big"), 3000);
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM big WHERE _id = 2999")["pad"].AsString().size(), 3000u);
  engine.Rollback();
  held.reset();
  EXPECT_EQ(Count(engine, "big"), 0);
  EXPECT_EQ(Count(engine, "keep"), 1);
  // The pages the rollback gave back are reused before the file grows.
  engine.Insert("other",
                FromVector(std::vector<BsonDocument>(documents.begin(), documents.begin() + 100)),
                BsonAutoId::Int32);
  EXPECT_NE(engine.Header().FirstFreePageID, kNoPage);
  EXPECT_GT(engine.Header().LastPageID.load(), last_page);
  uint32_t after_rollback = engine.Header().LastPageID.load();
  engine.Insert("other2",
                FromVector(std::vector<BsonDocument>(documents.begin(), documents.begin() + 100)),
                BsonAutoId::Int32);
  EXPECT_EQ(engine.Header().LastPageID.load(), after_rollback);
}

// A transaction needs a safepoint only once its pages reach its allowance and the shared budget
// cannot extend it; below the allowance the check leaves the budget alone.
TEST_F(TransactionTest, SafepointIsDueAtTheAllowanceOnceTheBudgetIsSpent) {
  ZoltEngine engine(FileSettings(File()));
  TransactionMonitor& monitor = engine.Monitor();
  struct Case {
    int held;        // other transactions holding their initial grant
    int32_t behind;  // pages short of the allowance (negative: past it)
    bool due;
    int32_t allowance_after;
  };
  const Case cases[] = {
      {0, 1, false, 1000},  {0, 0, false, 2000},  {0, -5, false, 2000}, {98, 1, false, 1000},
      {98, 0, false, 2000}, {99, 1, false, 1000}, {99, 0, true, 1000},  {99, -1, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.behind) + " behind");
    HeldTransactions held(engine, c.held);
    bool is_new = false;
    std::shared_ptr<TransactionService> transaction = monitor.GetTransaction(true, true, is_new);
    ASSERT_EQ(transaction->MaxTransactionSize.load(), 1000);
    int32_t free_before = monitor.FreePages();
    transaction->Pages().TransactionSize = 1000 - c.behind;
    EXPECT_EQ(monitor.CheckSafepoint(*transaction), c.due);
    EXPECT_EQ(transaction->MaxTransactionSize.load(), c.allowance_after);
    EXPECT_EQ(monitor.FreePages(), free_before - (c.allowance_after - 1000));
    transaction->Pages().TransactionSize = 0;
    monitor.ReleaseTransaction(transaction);
  }
}

// A read that cannot extend its allowance drops its pages at safepoints between documents:
// walks that keep the page they stand on must find it again, and give what they give with pages
// to spare.
TEST_F(TransactionTest, LongReadsGiveTheSameRowsAcrossSafepoints) {
  ZoltEngine engine(FileSettings(File()));
  std::vector<BsonDocument> documents = PaddedDocuments();
  for (size_t i = 0; i < documents.size(); ++i) {
    documents[i].Set("g", BsonValue(static_cast<int32_t>(i % 7)));
    documents[i].Set("v", BsonValue(static_cast<int32_t>(i % 10)));
  }
  engine.Insert("big", FromVector(documents), BsonAutoId::Int32);
  engine.Checkpoint();
  const std::string queries[] = {
      "SELECT COUNT(*) FROM big WHERE $.v > 4",
      "SELECT {_id, v} FROM big WHERE $.v = 3",
      "SELECT {k: @key, n: COUNT(*), s: SUM(*.v)} FROM big GROUP BY $.g",
  };
  std::vector<std::string> spare;
  for (const std::string& query : queries)
    spare.push_back(BsonValue(BsonArray(Sql(engine, query))).ToString());
  HeldTransactions held(engine, 99);
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(BsonValue(BsonArray(Sql(engine, queries[i]))).ToString(), spare[i]);
  }
}

// A filtered count walks the primary key's blocks straight from the pages its snapshot holds:
// within one transaction, while another thread commits inserts and deletes into the collection
// and this read drops its pages at safepoints, the walk must count what the nodes' walk and the
// loaded documents count, and what the transaction counted first.
TEST_F(TransactionTest, CountsInOneTransactionAgreeWhileAWriterCommits) {
  ZoltEngine engine(FileSettings(File()));
  engine.Pragma("CHECKPOINT", BsonValue(0));
  auto padded = [](int id) {
    BsonDocument document;
    document.Set("_id", BsonValue(id));
    document.Set("pad", BsonValue(std::string(3000, 'x')));
    document.Set("v", BsonValue(id % 10));
    return document;
  };
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 3000; ++i)
    documents.push_back(padded(i));
  engine.Insert("big", FromVector(documents), BsonAutoId::Int32);
  HeldTransactions held(engine, 98);

  std::mutex mutex;
  std::condition_variable committed;
  int commits = 0;
  bool stop = false;
  std::jthread writer([&] {
    for (int round = 0;; ++round) {
      {
        std::lock_guard lock(mutex);
        if (stop)
          return;
      }
      std::vector<BsonDocument> added;
      std::vector<BsonValue> removed;
      for (int i = 0; i < 20; ++i) {
        added.push_back(padded(10000 + round * 20 + i));
        removed.emplace_back((round * 20 + i) % 3000);
      }
      engine.Insert("big", FromVector(added), BsonAutoId::Int32);
      engine.Delete("big", FromVector(removed));
      std::lock_guard lock(mutex);
      commits++;
      committed.notify_all();
    }
  });
  // Stops the writer before its thread is joined, also when an assertion below throws.
  struct StopWriter {
    std::mutex& mutex;
    bool& stop;
    ~StopWriter() {
      std::lock_guard lock(mutex);
      stop = true;
    }
  } stop_writer{mutex, stop};
  auto after_a_commit = [&] {
    std::unique_lock lock(mutex);
    int seen = commits;
    committed.wait(lock, [&] { return commits > seen; });
  };

  engine.BeginTrans();
  const std::string count = "SELECT COUNT(*) FROM big WHERE $.v > 4";
  const int32_t first = SqlValue(engine, count)["expr"].AsInt32();
  EXPECT_EQ(first, 1500);
  for (int i = 0; i < 3; ++i) {
    after_a_commit();
    EXPECT_EQ(SqlValue(engine, count)["expr"].AsInt32(), first);
    EXPECT_EQ(SqlValue(engine, count + " LIMIT 2147483646")["expr"].AsInt32(), first);
    EXPECT_EQ(Sql(engine, "SELECT _id FROM big WHERE $.v > 4").size(), static_cast<size_t>(first));
  }
  engine.Rollback();
}

TEST_F(TransactionTest, LargeDeleteSpillsAtSafepointsAndCommits) {
  {
    ZoltEngine engine(FileSettings(File()));
    engine.Pragma("CHECKPOINT", BsonValue(0));
    InsertJson(engine, "keep", {R"({"_id":1})"});
    engine.Insert("big", FromVector(PaddedDocuments()), BsonAutoId::Int32);
    // Every id that exists is followed by one that does not.
    std::vector<BsonValue> ids;
    for (int i = 0; i < 3000; ++i) {
      ids.emplace_back(i);
      ids.emplace_back(100000 + i);
    }
    int64_t log_before = engine.Disk().GetVirtualLength(FileOrigin::Log);
    auto held = std::make_unique<HeldTransactions>(engine, 99);
    engine.BeginTrans();
    EXPECT_EQ(engine.Delete("big", FromVector(ids)), 3000);
    EXPECT_GT(engine.Disk().GetVirtualLength(FileOrigin::Log), log_before + 100 * 8192);
    EXPECT_EQ(Count(engine, "big"), 0);
    EXPECT_TRUE(engine.Commit());
    held.reset();
  }
  ZoltEngine reopened(FileSettings(File()));
  EXPECT_EQ(Count(reopened, "big"), 0);
  EXPECT_EQ(Count(reopened, "keep"), 1);
  InsertJson(reopened, "big", {R"({"_id":5})"});
  EXPECT_EQ(Count(reopened, "big"), 1);
}

TEST_F(TransactionTest, SnapshotIsolationAcrossCommitsAndCheckpoints) {
  ZoltEngine engine(FileSettings(File()));
  InsertJson(engine, "t", {R"({"_id":1,"v":"old"})"});
  engine.Checkpoint();
  std::unique_ptr<IBsonDataReader> reader;
  // A reader on another thread holds its snapshot (a query-only transaction) while this thread
  // commits a change; the checkpoint cannot run under it.
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  std::vector<std::string> seen;
  std::thread other([&] {
    auto query = std::make_shared<Query>();
    std::unique_ptr<IBsonDataReader> cursor = engine.Query("t", query);
    {
      std::unique_lock lock(mutex);
      step = 1;
      changed.notify_all();
      changed.wait(lock, [&] { return step == 2; });
    }
    while (cursor->Read())
      seen.push_back(cursor->Current()["v"].AsString());
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return step == 1; });
  }
  engine.Update("t",
                FromVector(std::vector<BsonDocument>{fixtures::Json(R"({"_id":1,"v":"new"})")}));
  EXPECT_EQ(engine.WalIndex().TryCheckpoint(), 0);  // a transaction is open
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM t")["v"].AsString(), "new");
  {
    std::lock_guard lock(mutex);
    step = 2;
    changed.notify_all();
  }
  other.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "old");
  EXPECT_GT(engine.Checkpoint(), 0);
  EXPECT_EQ(engine.Disk().GetVirtualLength(FileOrigin::Log), 0);
  EXPECT_EQ(engine.WalIndex().CurrentReadVersion(), 0);
  EXPECT_EQ(SqlValue(engine, "SELECT $ FROM t")["v"].AsString(), "new");
}

TEST_F(TransactionTest, OpenCursorBlocksCommitAndRollbackInvalidatesIt) {
  ZoltEngine engine(FileSettings(File()));
  InsertJson(engine, "t", {R"({"_id":1})", R"({"_id":2})"});
  engine.BeginTrans();
  std::unique_ptr<IBsonDataReader> reader = engine.Query("t", std::make_shared<Query>());
  ExpectZolt(
      0, [&] { engine.Commit(); },
      "Current transaction contains open cursors. Close cursors before run Commit()");
  ExpectZolt(
      0, [&] { engine.BeginTrans(); },
      "This thread contains an open cursors/query. Close cursors before Begin()");
  ASSERT_TRUE(reader->Read());
  EXPECT_TRUE(engine.Rollback());
  try {
    reader->Read();
    FAIL() << "read on after rollback";
  } catch (const ZoltException& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("There is no more active transaction for this cursor: ", 0),
        0u);
  }
  reader.reset();
  EXPECT_TRUE(engine.BeginTrans());
  EXPECT_TRUE(engine.Commit());
}

TEST_F(TransactionTest, TransactionsBelongToTheirThread) {
  ZoltEngine engine(FileSettings(File()));
  engine.BeginTrans();
  InsertJson(engine, "t", {R"({"_id":1})"});
  bool committed = true;
  std::thread other([&] {
    committed = engine.Commit();
    // Another thread sees no uncommitted document.
    EXPECT_EQ(Sql(engine, "SELECT $ FROM t").size(), 0u);
  });
  other.join();
  EXPECT_FALSE(committed);
  EXPECT_TRUE(engine.Commit());
  EXPECT_EQ(Sql(engine, "SELECT $ FROM t").size(), 1u);
}

TEST_F(TransactionTest, WritersOfOneCollectionWaitForItsLock) {
  ZoltEngine engine(FileSettings(File()));
  engine.Pragma("TIMEOUT", BsonValue(1));
  engine.BeginTrans();
  InsertJson(engine, "t", {R"({"_id":1})"});
  std::thread other([&] {
    ExpectZolt(
        120, [&] { InsertJson(engine, "t", {R"({"_id":2})"}); },
        "Collection 't' lock timeout when entering in write mode after 00:00:01");
    // Another collection is free.
    InsertJson(engine, "u", {R"({"_id":1})"});
  });
  other.join();
  engine.Commit();
}

TEST_F(TransactionTest, DroppedCollectionAndIndexPagesAreReused) {
  ZoltEngine engine(FileSettings(File()));
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 2000; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    document.Set("k", BsonValue(std::string(200, 'a' + i % 26) + std::to_string(i)));
    documents.push_back(document);
  }
  engine.Insert("t", FromVector(documents), BsonAutoId::Int32);
  uint32_t before_index = engine.Header().LastPageID.load();
  engine.EnsureIndex("t", "k", BsonExpression::Create("$.k"), false);
  uint32_t with_index = engine.Header().LastPageID.load();
  ASSERT_GT(with_index, before_index + 10);
  EXPECT_TRUE(engine.DropIndex("t", "k"));
  EXPECT_NE(engine.Header().FirstFreePageID, kNoPage);
  // Building the index again takes the freed pages instead of growing the file.
  engine.EnsureIndex("t", "k", BsonExpression::Create("$.k"), false);
  EXPECT_LE(engine.Header().LastPageID.load(), with_index + 1);
  EXPECT_EQ(Sql(engine, "SELECT _id FROM t WHERE k LIKE 'b%'").size(), 77u);
  uint32_t full = engine.Header().LastPageID.load();
  EXPECT_TRUE(engine.DropCollection("t"));
  engine.Insert("t2", FromVector(documents), BsonAutoId::Int32);
  EXPECT_LE(engine.Header().LastPageID.load(), full);
}

}  // namespace
}  // namespace docdb
