// The restore catalogue charges its file's growth to the domain once: with many objects of one
// file closing on many threads at once, when the domain is missing for a while, and while
// another thread holds domains.db9 in a transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "catalogue/db_domain_restore.h"
#include "catalogue/domain_info_cache.h"
#include "docdb/client/shared_engine.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/restore_test_support.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;
using fixtures::Job;
using fixtures::Log;

const DateTime kGrowthTime(2024, 5, 1, 8, 0, 0, 0, docdb::DateTimeKind::Local);

// A job with `rows` logs of a few kilobytes each, so that the file has to grow.
void WriteRows(DBDomainRestore& restore, int rows) {
  RestoreJobDomain job = Job(BackupRestoreStatus::Processing, kGrowthTime);
  int32_t tid = restore.InsertRestoreTask(job);
  ASSERT_GT(tid, 0);
  std::vector<RestoreLog> logs;
  for (int i = 0; i < rows; ++i) {
    logs.push_back(Log(tid, RestoreStatus::Pending, kGrowthTime, std::string(3000, 'a' + i % 26)));
    logs.back().ItemId = "item " + std::to_string(i);  // index keys stay short
  }
  for (const RestoreLog& log : restore.InsertRestoreLogs(std::move(logs)))
    ASSERT_GT(log.UID, 0);
}

class DBDomainRestoreGrowthTest : public fixtures::CatalogueTest {
 protected:
  std::string RestoreFile() const { return Root() + "/example.com/restore.db9"; }
  int64_t RestoreSize() const { return static_cast<int64_t>(fs::file_size(RestoreFile())); }
};

TEST_F(DBDomainRestoreGrowthTest, ManyClosesAtOnceChargeTheTrueGrowthOnce) {
  constexpr int64_t kUsedBefore = 1000;
  fixtures::SeedDomain(Root(), "example.com", kUsedBefore);
  DomainInfo cached;
  cached.SetDomain("example.com");
  DomainInfoCache::Write({cached});
  {
    // The file did not exist when this first object was made: all of it is charged.
    DBDomainRestore creator(Root(), "example.com", "");
    ASSERT_TRUE(creator.OpenDB());
    WriteRows(creator, 5);
    ASSERT_TRUE(creator.CloseDB());
  }
  fixtures::SeedDomain(Root(), "unrelated.org");
  DBDomainRestore first(Root(), "example.com", "");
  const int64_t size_at_first = RestoreSize();
  const int64_t used_at_first = fixtures::StoredDomain(Root(), "example.com").DBUsed;
  EXPECT_EQ(used_at_first, kUsedBefore + size_at_first) << "the creator's close charged it all";

  constexpr int kThreads = 8;
  std::latch written(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> closed(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DBDomainRestore restore(Root(), t % 2 ? "EXAMPLE.com" : "example.com", "");
      if (restore.OpenDB())
        WriteRows(restore, 60);
      written.arrive_and_wait();
      closed[t] = restore.CloseDB();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(closed[t]) << "thread " << t;

  const int64_t growth = RestoreSize() - size_at_first;
  ASSERT_GT(growth, 0);
  DomainInfo stored = fixtures::StoredDomain(Root(), "example.com");
  EXPECT_EQ(stored.DBUsed, used_at_first + growth);
  EXPECT_EQ(stored.TotalUsed - stored.DBUsed, 0) << "both rise by the same growth";
  EXPECT_EQ(stored.FileUsed, 7);
  EXPECT_EQ(fixtures::StoredDomain(Root(), "unrelated.org").DBUsed, 0);
  std::shared_ptr<const DomainInfoCache::List> cache = DomainInfoCache::Read();
  ASSERT_TRUE(cache && cache->size() == 1);
  EXPECT_EQ(cache->front().DBUsed, stored.DBUsed);
  EXPECT_EQ(cache->front().TotalUsed, stored.TotalUsed);
  EXPECT_EQ(cache->front().FileUsed, 7);

  // A close after which the file has not grown adds nothing.
  const int64_t size_before = RestoreSize();
  ASSERT_TRUE(first.OpenDB());
  ASSERT_TRUE(first.CloseDB());
  DomainInfo again = fixtures::StoredDomain(Root(), "example.com");
  // Whatever the checkpoint of that close added is charged, and nothing else.
  EXPECT_EQ(again.DBUsed, stored.DBUsed + (RestoreSize() - size_before));
  DomainInfoCache::Write({});
}

TEST_F(DBDomainRestoreGrowthTest, GrowthOfAMissingDomainIsChargedAtTheNextClose) {
  fixtures::SeedDomain(Root(), "unrelated.org");
  DBDomainRestore restore(Root(), "example.com", "");
  ASSERT_TRUE(restore.OpenDB());
  WriteRows(restore, 20);
  {
    fixtures::SysLogCapture log;
    EXPECT_TRUE(restore.CloseDB()) << "the close itself succeeded";
    EXPECT_NE(log.Text().find("error|Failed to update restore database usage for example.com"),
              std::string::npos);
  }
  EXPECT_GT(restore.AppendedSize(), 0);

  fixtures::SeedDomain(Root(), "example.com", 50);
  DBDomainRestore later(Root(), "example.com", "");
  ASSERT_TRUE(later.OpenDB());
  ASSERT_TRUE(later.CloseDB());
  // The file did not exist when the first object was made: all of it is growth.
  DomainInfo stored = fixtures::StoredDomain(Root(), "example.com");
  EXPECT_EQ(stored.DBUsed, 50 + RestoreSize());
  EXPECT_EQ(stored.TotalUsed, 50 + RestoreSize());
}

TEST_F(DBDomainRestoreGrowthTest, AnObjectDisposedWithoutClosingChargesItsGrowth) {
  fixtures::SeedDomain(Root(), "example.com", 7);
  {
    DBDomainRestore restore(Root(), "example.com", "");
    ASSERT_TRUE(restore.OpenDB());
    WriteRows(restore, 20);
  }
  DomainInfo stored = fixtures::StoredDomain(Root(), "example.com");
  EXPECT_EQ(stored.DBUsed, 7 + RestoreSize());
}

TEST_F(DBDomainRestoreGrowthTest, DomainListThatCannotOpenKeepsTheGrowth) {
  {
    DBDomains locked(Root(), "another password");
    ASSERT_TRUE(locked.OpenDB());
    locked.CloseDB();
  }
  DBDomainRestore restore(Root(), "example.com", "");
  ASSERT_TRUE(restore.OpenDB());
  WriteRows(restore, 5);
  fixtures::SysLogCapture log;
  EXPECT_TRUE(restore.CloseDB());
  EXPECT_NE(log.Text().find("error|Failed to account restore database growth for example.com: "),
            std::string::npos);
}

// A thread that holds domains.db9 in a transaction and then makes a restore catalogue object
// must not wait for a close that waits for domains.db9.
TEST_F(DBDomainRestoreGrowthTest, CloseWaitingForTheDomainListHoldsNoTableLock) {
  fixtures::SeedDomain(Root(), "example.com");
  DBDomainRestore restore(Root(), "example.com", "");
  ASSERT_TRUE(restore.OpenDB());
  WriteRows(restore, 5);

  docdb::EngineSettings settings;
  settings.Filename = Root() + "/domains.db9";
  docdb::ZoltDatabase holder(settings, docdb::ConnectionType::Shared);
  ASSERT_TRUE(holder.BeginTrans());

  std::promise<void> waiting;
  std::once_flag once;
  docdb::NamedLockOptions options;
  options.Timeout = std::chrono::seconds(20);
  options.WarnAfter = std::chrono::milliseconds(0);
  options.Warning = [&](const std::string&) { std::call_once(once, [&] { waiting.set_value(); }); };
  docdb::SharedEngine::SetDefaultLockOptions(options);
  bool closed = false;
  std::thread closer([&] { closed = restore.CloseDB(); });
  waiting.get_future().wait();  // the closer now waits for domains.db9
  docdb::SharedEngine::SetDefaultLockOptions({});
  DBDomainRestore other(Root(), "other.com", "");  // takes the size table's lock
  EXPECT_EQ(other.Domain(), "other.com");
  ASSERT_TRUE(holder.Commit());
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(fixtures::StoredDomain(Root(), "example.com").DBUsed, RestoreSize());
}

}  // namespace
}  // namespace catalogue
