// The engine that shared mode keeps open between operations must never answer from a view that
// another opener made stale, whoever that opener is: another thread's window, another process
// keeping the file open too, or an opener that neither keeps the file nor counts its changes (an
// older build, a tool in direct mode). It must also stand aside between operations (no writer
// lock, no temporary file, no log left once no one uses the file) and lose no commit when its
// process is killed while it keeps the file open.
#include "docdb/client/shared_file.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "docdb/client/shared_engine.h"
#include "docdb/client/shared_file_table.h"
#include "docdb/client/zolt_database.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/query.h"
#include "docdb/engine/zolt_engine.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

BsonDocument KeptRow(int id, int value) {
  return BsonDocument{{"_id", id}, {"v", value}, {"text", std::string(200, 'a' + id % 26)}};
}

void InsertRow(IZoltEngine& engine, int id, int value) {
  engine.Insert("docs", FromVector(std::vector<BsonDocument>{KeptRow(id, value)}),
                BsonAutoId::Int32);
}

// Rewrites a row with a value of the same size: its page changes in place, the file keeps its
// size.
void UpdateRow(IZoltEngine& engine, int id, int value) {
  ASSERT_EQ(engine.Update("docs", FromVector(std::vector<BsonDocument>{KeptRow(id, value)})), 1);
}

// The row's value, -1 when there is no such row.
int ValueOf(IZoltEngine& engine, int id) {
  auto query = std::make_shared<Query>();
  query->Where.push_back(Query::EQ("_id", BsonValue(id)));
  auto reader = engine.Query("docs", query);
  return reader->Read() ? reader->Current()["v"].AsInt32() : -1;
}

std::set<int> IdsOf(IZoltEngine& engine, bool through_index = false) {
  auto query = std::make_shared<Query>();
  if (through_index)
    query->Where.push_back(Query::GTE("v", BsonValue(0)));
  std::set<int> ids;
  auto reader = engine.Query("docs", query);
  while (reader->Read())
    ids.insert(reader->Current()["_id"].AsInt32());
  return ids;
}

EngineSettings KeptSettings(const fs::path& folder, bool encrypted = false) {
  EngineSettings settings;
  settings.Filename = (folder / "kept.db9").string();
  if (encrypted)
    settings.Password = "k'pt;pass";
  return settings;
}

NamedLockOptions KeptLockOptions(const fs::path& locks) {
  NamedLockOptions options;
  options.Folder = locks;
  options.Timeout = 30s;
  return options;
}

class SharedFileTest : public ::testing::Test {
 protected:
  EngineSettings Settings() const { return KeptSettings(temp_.Path()); }
  fs::path Locks() const { return temp_.Path() / "locks"; }
  std::unique_ptr<SharedEngine> Open() {
    return std::make_unique<SharedEngine>(Settings(), KeptLockOptions(Locks()));
  }
  fs::path Beside(const std::string& suffix) const {
    return EngineSettings::SuffixFile(Settings().Filename, suffix);
  }
  // A whole session of an opener that neither keeps the file nor counts its changes: it takes
  // the lock, opens, works and closes (a checkpoint, the log deleted).
  template <class Work>
  void DirectSession(Work work) {
    NamedLock lock(SharedEngine::MutexName(Settings().Filename), "direct",
                   KeptLockOptions(Locks()));
    lock.Acquire();
    {
      ZoltEngine engine(Settings());
      work(engine);
    }
    lock.Release();
  }

  test_support::TempFolder temp_;
};

TEST_F(SharedFileTest, TheEngineStaysOpenWhileNoOneElseWrites) {
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  UpdateRow(*engine, 1, 11);
  EXPECT_EQ(ValueOf(*engine, 1), 11);
  auto other = Open();  // another object of this process shares the kept engine
  EXPECT_EQ(ValueOf(*other, 1), 11);
  EXPECT_EQ(engine->Stats().opens, 1);
  EXPECT_EQ(other->Stats().opens, 0);
}

// The opener that bumps no generation changes one page in place: the data file keeps its size
// and, as when the kept engine left it, no log lies beside it. Only the file itself tells.
TEST_F(SharedFileTest, AnOpenerThatCountsNothingIsSeenInTheFileItself) {
  {
    auto first = Open();
    InsertRow(*first, 1, 10);
  }  // the last object gone: the log is copied into the data file and deleted
  ASSERT_FALSE(fs::exists(Beside("-log")));
  auto engine = Open();
  EXPECT_EQ(ValueOf(*engine, 1), 10);
  EXPECT_EQ(engine->Stats().opens, 0);  // still the kept engine
  auto size = fs::file_size(Settings().Filename);
  for (int value = 11; value <= 13; ++value) {
    DirectSession([&](ZoltEngine& direct) { UpdateRow(direct, 1, value); });
    ASSERT_EQ(fs::file_size(Settings().Filename), size);
    ASSERT_FALSE(fs::exists(Beside("-log")));
    EXPECT_EQ(ValueOf(*engine, 1), value);
  }
  EXPECT_EQ(engine->Stats().opens, 3);
}

// Files can look the same to the watch after another holder's turn (times of the same clock
// tick on some systems); that holder's word in the lock file is believed all the same.
TEST_F(SharedFileTest, AGenerationBumpAloneMakesItOpenAnew) {
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  NamedLock lock(SharedEngine::MutexName(Settings().Filename), "other", KeptLockOptions(Locks()));
  lock.Acquire();
  lock.BumpGeneration();
  lock.Release();
  EXPECT_EQ(ValueOf(*engine, 1), 10);
  EXPECT_EQ(engine->Stats().opens, 2);
  EXPECT_EQ(ValueOf(*engine, 1), 10);
  EXPECT_EQ(engine->Stats().opens, 2);
}

// Between operations a direct opener may write and sort on disk: the kept engine holds neither
// the data file's writer lock nor the temporary file whose name every opener shares.
TEST_F(SharedFileTest, BetweenOperationsTheKeptEngineStandsAside) {
  auto engine = Open();
  std::vector<BsonDocument> rows;
  for (int i = 0; i < 5000; ++i)
    rows.push_back(
        BsonDocument{{"_id", i}, {"k", std::to_string(i % 997) + std::string(400, 'z')}});
  engine->Insert("sorted", FromVector(rows), BsonAutoId::Int32);
  auto by_key = std::make_shared<Query>();
  by_key->OrderBy = BsonExpression::Create("$.k");
  by_key->Order = Query::Descending;
  auto sorted_count = [&](IZoltEngine& opener) {
    int count = 0;
    auto reader = opener.Query("sorted", by_key);
    while (reader->Read())
      ++count;
    return count;
  };
  EXPECT_EQ(sorted_count(*engine), 5000);
  EXPECT_FALSE(fs::exists(Beside("-tmp")));
  DirectSession([&](ZoltEngine& direct) {
    EXPECT_EQ(sorted_count(direct), 5000);
    EXPECT_GT(direct.Sort().Length(), 0);  // it spilled, through a temporary file of its own
    InsertRow(direct, 1, 10);
  });
  EXPECT_EQ(ValueOf(*engine, 1), 10);
}

// Another object of this process that opens the file with other settings gets an engine of its
// own; the kept engine's settings are never lent to it.
TEST_F(SharedFileTest, OtherSettingsOpenAFreshEngine) {
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  EngineSettings read_only = Settings();
  read_only.ReadOnly = true;
  SharedEngine reader(read_only, KeptLockOptions(Locks()));
  EXPECT_EQ(ValueOf(reader, 1), 10);
  EXPECT_EQ(reader.Stats().opens, 1);
  EXPECT_THROW(InsertRow(reader, 2, 20), ZoltException);
  InsertRow(*engine, 2, 20);
  EXPECT_EQ(engine->Stats().opens, 2);
  EXPECT_EQ(ValueOf(reader, 2), 20);
}

TEST_F(SharedFileTest, AFileDeletedAndMadeAnewIsReadAnew) {
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  engine->Checkpoint();
  fs::remove(Settings().Filename);
  fs::remove(Beside("-log"));
  DirectSession([](ZoltEngine& direct) { InsertRow(direct, 2, 20); });
  EXPECT_EQ(IdsOf(*engine), (std::set<int>{2}));
  InsertRow(*engine, 3, 30);
  DirectSession([](ZoltEngine& direct) { EXPECT_EQ(IdsOf(direct), (std::set<int>{2, 3})); });
}

// A data file deleted while its commits still lie in the kept log only: the log belongs to the
// file that is gone and must never be read into a new one made at the same path.
TEST_F(SharedFileTest, ADeletedFileTakesItsKeptLogAlong) {
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  EngineSettings settings = Settings();
  fs::remove(settings.Filename);
  ASSERT_TRUE(fs::exists(Beside("-log")));
  InsertRow(*engine, 2, 20);
  EXPECT_EQ(IdsOf(*engine), (std::set<int>{2}));
  engine.reset();
  DirectSession([](ZoltEngine& direct) {
    EXPECT_EQ(IdsOf(direct), (std::set<int>{2}));
    EXPECT_EQ(IdsOf(direct, true), (std::set<int>{2}));
  });
}

// An object nested in another's use on the same thread shares its engine: only with the same
// settings (another password must not borrow an open file).
TEST_F(SharedFileTest, ANestedUseWithOtherSettingsIsRefused) {
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  auto reader = engine->Query("docs", std::make_shared<Query>());
  EngineSettings other = Settings();
  other.Password = "other";
  SharedEngine nested(other, KeptLockOptions(Locks()));
  EXPECT_THROW(ValueOf(nested, 1), IOException);
  SharedEngine same(Settings(), KeptLockOptions(Locks()));
  EXPECT_EQ(ValueOf(same, 1), 10);
  ASSERT_TRUE(reader->Read());
}

// The console's pattern beside a running job's: one object kept for the run, and windows of
// another thread that open, read and write a little, and close. Each side sees every commit of
// the other as soon as it returned.
TEST_F(SharedFileTest, LongLivedFileAndShortWindowsOfAnotherThreadSeeEachOthersCommits) {
  constexpr int kRounds = 20;
  auto job = Open();
  InsertRow(*job, 0, 0);
  std::mutex mutex;
  std::condition_variable turn_changed;
  int turn = 0;  // even: the job's turn; odd: the window's
  auto wait_for = [&](int wanted) {
    std::unique_lock lock(mutex);
    turn_changed.wait(lock, [&] { return turn == wanted; });
  };
  auto pass = [&] {
    {
      std::lock_guard lock(mutex);
      turn++;
    }
    turn_changed.notify_all();
  };
  std::thread console([&] {
    for (int round = 0; round < kRounds; ++round) {
      wait_for(2 * round + 1);
      {
        SharedEngine window(Settings(), KeptLockOptions(Locks()));
        EXPECT_EQ(ValueOf(window, 0), round) << "the window missed the job's commit";
        InsertRow(window, 1000 + round, round);
      }
      pass();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    wait_for(2 * round);
    if (round > 0) {
      EXPECT_EQ(ValueOf(*job, 1000 + round - 1), round - 1) << "the job missed the window's commit";
    }
    UpdateRow(*job, 0, round);
    pass();
  }
  console.join();
  EXPECT_EQ(ValueOf(*job, 1000 + kRounds - 1), kRounds - 1);
  EXPECT_EQ(IdsOf(*job).size(), kRounds + 1u);
  EXPECT_EQ(IdsOf(*job, true).size(), kRounds + 1u);
}

TEST_F(SharedFileTest, IdleFileLeavesNoLogBesideIt) {
  {
    auto engine = Open();
    InsertRow(*engine, 1, 10);
    EXPECT_TRUE(fs::exists(Beside("-log")));  // between operations the log is kept
  }
  EXPECT_FALSE(fs::exists(Beside("-log")));
  DirectSession([](ZoltEngine& engine) { EXPECT_EQ(ValueOf(engine, 1), 10); });
}

// --- other processes ---

// A child forked without exec inherits the parent's kept engines, whose writer threads live only
// in the parent: it must neither use nor close them (closing one joined a thread of the child's
// own that took over the parent's thread handle), and it works on the files with engines of its
// own.
TEST_F(SharedFileTest, AForkedChildNeitherUsesNorClosesTheParentsEngines) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child of a multi-threaded fork";
#endif
  auto engine = Open();
  InsertRow(*engine, 1, 10);
  auto settings_of = [&](int file) {
    EngineSettings settings = Settings();
    settings.Filename = (temp_.Path() / ("idle" + std::to_string(file) + ".db9")).string();
    return settings;
  };
  for (int file = 0; file < 3; ++file) {
    SharedEngine idle(settings_of(file), KeptLockOptions(Locks()));
    InsertRow(idle, 1, file);
  }
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);  // a hang ends the child with a signal
    bool ok = true;
    for (int file = 0; file < 3 + static_cast<int>(SharedFileTable::kIdleFiles); ++file) {
      SharedEngine other(settings_of(file), KeptLockOptions(Locks()));
      InsertRow(other, 2, file);
      ok = ok && IdsOf(other).count(2) == 1;
    }
    InsertRow(*engine, 2, 20);
    ok = ok && IdsOf(*engine) == std::set<int>{1, 2};
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(IdsOf(*engine), (std::set<int>{1, 2}));
  InsertRow(*engine, 3, 30);
  for (int file = 0; file < 3; ++file) {
    SharedEngine idle(settings_of(file), KeptLockOptions(Locks()));
    EXPECT_EQ(IdsOf(idle), (std::set<int>{1, 2}));
  }
}

// The environment of this binary's children: the folder, the lock folder, encryption.
struct KeptChildEnv {
  const char* folder = std::getenv("DOCDB_KEPT_FOLDER");
  const char* locks = std::getenv("DOCDB_KEPT_LOCKS");
  bool encrypted = std::getenv("DOCDB_KEPT_ENCRYPTED") != nullptr;
  EngineSettings Settings() const { return KeptSettings(folder, encrypted); }
  NamedLockOptions Locks() const { return KeptLockOptions(locks); }
};

std::vector<std::pair<std::string, std::string>> KeptEnv(const fs::path& folder, bool encrypted) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"DOCDB_KEPT_FOLDER", folder.string()}, {"DOCDB_KEPT_LOCKS", (folder / "locks").string()}};
  if (encrypted)
    env.emplace_back("DOCDB_KEPT_ENCRYPTED", "1");
  return env;
}

// One side of the counter: on each byte from the parent, reads the counter (it must be the
// parent's last value), adds one in place and says so. It keeps its engine for its whole life.
TEST(SharedFileChild, CountOnEachTurn) {
  KeptChildEnv env;
  if (env.folder == nullptr)
    GTEST_SKIP() << "runs only as a child of SharedFileTest";
  SharedEngine engine(env.Settings(), env.Locks());
  while (fixtures::WaitForParent()) {
    int value = ValueOf(engine, 0);
    UpdateRow(engine, 0, value + 1);
    fixtures::TellParent("counted " + std::to_string(value + 1) + " " +
                         std::to_string(engine.Stats().opens));
  }
  std::_Exit(0);
}

// Two processes that both keep the file open take turns at one counter: each must see the
// other's in-place update at once.
TEST_F(SharedFileTest, TwoProcessesKeepingTheFileSeeEachOthersCommits) {
  auto engine = Open();
  InsertRow(*engine, 0, 0);
  fixtures::ChildEvents events;
  fixtures::Child child =
      events.Spawn("SharedFileChild.CountOnEachTurn", KeptEnv(temp_.Path(), false));
  events.CloseWriteEnd();
  std::string line;
  int value = 0;
  for (int round = 1; round <= 10; ++round) {
    ASSERT_TRUE(child.Send('g'));
    ASSERT_TRUE(events.Next(line));
    std::istringstream in(line);
    std::string word;
    int counted = 0;
    in >> word >> counted;
    ASSERT_EQ(counted, value + 1) << "the child missed the parent's commit: " << line;
    ASSERT_EQ(ValueOf(*engine, 0), counted) << "the parent missed the child's commit";
    value = counted + 1;
    UpdateRow(*engine, 0, value);
  }
  ::close(child.control);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ValueOf(*engine, 0), 20);
}

// The victim keeps the file open between its operations (no checkpoint since: its commits are
// in the log only), reports each commit once Commit returned, then waits to be killed.
TEST(SharedFileChild, CommitThenHoldTheFileOpen) {
  KeptChildEnv env;
  if (env.folder == nullptr)
    GTEST_SKIP() << "runs only as a child of SharedFileKillTest";
  SharedEngine engine(env.Settings(), env.Locks());
  for (int id = 1; id <= 6; ++id) {
    if (id % 3 == 0) {
      engine.BeginTrans();
      InsertRow(engine, id * 10, id);
      InsertRow(engine, id * 10 + 1, id);
      if (!engine.Commit())
        std::_Exit(4);
      fixtures::TellParent("c " + std::to_string(id * 10));
      fixtures::TellParent("c " + std::to_string(id * 10 + 1));
    } else {
      InsertRow(engine, id * 10, id);
      fixtures::TellParent("c " + std::to_string(id * 10));
    }
  }
  UpdateRow(engine, 10, 99);
  fixtures::TellParent("u");
  fixtures::TellParent("h");
  fixtures::WaitForParent();
  std::_Exit(6);
}

class SharedFileKillTest : public ::testing::TestWithParam<bool> {};

TEST_P(SharedFileKillTest, KilledWhileKeepingTheFileOpenLosesNoCommit) {
  const bool encrypted = GetParam();
  test_support::TempFolder temp;
  const EngineSettings settings = KeptSettings(temp.Path(), encrypted);
  // The parent keeps the file too, with a view the victim makes stale.
  SharedEngine parent(settings, KeptLockOptions(temp.Path() / "locks"));
  parent.EnsureIndex("docs", "v", BsonExpression::Create("$.v"), false);
  InsertRow(parent, 1, 0);

  fixtures::ChildEvents events;
  fixtures::Child victim =
      events.Spawn("SharedFileChild.CommitThenHoldTheFileOpen", KeptEnv(temp.Path(), encrypted));
  events.CloseWriteEnd();
  std::set<int> acknowledged{1};
  bool updated = false;
  std::string line;
  while (events.Next(line) && line != "h") {
    if (line == "u")
      updated = true;
    else if (line.rfind("c ", 0) == 0)
      acknowledged.insert(std::stoi(line.substr(2)));
  }
  ASSERT_EQ(line, "h");
  victim.Kill();
  int status = victim.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(updated);
  ASSERT_TRUE(fs::file_size(EngineSettings::SuffixFile(settings.Filename, "-log")) > 0u);

  EXPECT_EQ(IdsOf(parent), acknowledged);
  EXPECT_EQ(IdsOf(parent, true), acknowledged);
  EXPECT_EQ(ValueOf(parent, 10), 99);
  // Each plain opening recovers the victim's log; the rows and the index agree throughout.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE("open " + std::to_string(open));
    NamedLock lock(SharedEngine::MutexName(settings.Filename), "direct",
                   KeptLockOptions(temp.Path() / "locks"));
    lock.Acquire();
    {
      ZoltEngine engine(settings);
      EXPECT_EQ(IdsOf(engine), acknowledged);
      EXPECT_EQ(IdsOf(engine, true), acknowledged);
      EXPECT_EQ(ValueOf(engine, 10), 99);
      engine.Checkpoint();
    }
    lock.Release();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SharedFileKillTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace docdb
