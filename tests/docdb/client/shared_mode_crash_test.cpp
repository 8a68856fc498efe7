// Several processes write one file through the database client in shared mode; one of them is
// killed with SIGKILL while it holds the file's lock, inside a transaction, with every other
// writer waiting for that lock. The others must go on, and the file must then hold exactly the
// writes whose commit returned (reported to the parent only after that) and agree with its index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "docdb/client/shared_engine.h"
#include "docdb/client/zolt_database.h"
#include "docdb/document/query.h"
#include "docdb/engine/zolt_engine.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using namespace std::chrono_literals;

constexpr int kWriters = 3;
constexpr int kWritesPerPhase = 6;

EngineSettings Settings(const std::string& folder, bool encrypted) {
  EngineSettings settings;
  settings.Filename = folder + "/shared.db9";
  if (encrypted)
    settings.Password = "p'ss;word";
  return settings;
}

BsonDocument Row(int id) {
  return BsonDocument{{"_id", id}, {"v", id * 7}, {"text", std::string(300, 'a' + id % 26)}};
}

// One write: odd steps insert alone (one open-use-close), even steps two rows in a transaction.
// Returns the ids that were committed.
std::vector<int> Write(ZoltDatabase& db, int writer, int step) {
  int base = writer * 100000 + step * 10;
  if (step % 2 == 1) {
    db.Engine().Insert("docs", FromVector(std::vector<BsonDocument>{Row(base)}), BsonAutoId::Int32);
    return {base};
  }
  db.BeginTrans();
  db.Engine().Insert("docs", FromVector(std::vector<BsonDocument>{Row(base)}), BsonAutoId::Int32);
  db.Engine().Insert("docs", FromVector(std::vector<BsonDocument>{Row(base + 1)}),
                     BsonAutoId::Int32);
  if (!db.Commit())
    std::_Exit(4);
  return {base, base + 1};
}

void ReportCommitted(const std::vector<int>& ids) {
  for (int id : ids)
    fixtures::TellParent("c " + std::to_string(id));
}

NamedLockOptions ChildLockOptions(int writer) {
  NamedLockOptions options;
  options.Folder = std::getenv("DOCDB_SHARED_LOCKS");
  options.Timeout = 60s;
  options.WarnAfter = 0ms;  // each wait for the lock is told to the parent
  options.Warning = [writer](const std::string&) {
    fixtures::TellParent("w " + std::to_string(writer));
  };
  return options;
}

void RunWriter(const char* folder, int writer, bool encrypted);

// A writer: one phase of writes, "m", then on the parent's word a second phase, then it ends.
TEST(SharedModeChild, Writer) {
  const char* folder = std::getenv("DOCDB_SHARED_FOLDER");
  if (folder == nullptr)
    GTEST_SKIP() << "runs only as a child of SharedModeCrashTest";
  int writer = std::atoi(std::getenv("DOCDB_SHARED_WRITER"));
  bool encrypted = std::getenv("DOCDB_SHARED_ENCRYPTED") != nullptr;
  SharedEngine::SetDefaultLockOptions(ChildLockOptions(writer));
  try {
    RunWriter(folder, writer, encrypted);
  } catch (const std::exception& e) {
    fixtures::TellParent("x " + std::to_string(writer) + " " + e.what());
    std::_Exit(7);
  }
  fixtures::TellParent("e " + std::to_string(writer));
  std::_Exit(0);
}

void RunWriter(const char* folder, int writer, bool encrypted) {
  int step = 1;
  for (; step <= kWritesPerPhase; ++step) {
    ZoltDatabase db(Settings(folder, encrypted), ConnectionType::Shared);
    ReportCommitted(Write(db, writer, step));
  }
  fixtures::TellParent("m " + std::to_string(writer));
  if (!fixtures::WaitForParent())
    std::_Exit(5);
  for (; step <= 2 * kWritesPerPhase; ++step) {
    ZoltDatabase db(Settings(folder, encrypted), ConnectionType::Shared);
    ReportCommitted(Write(db, writer, step));
  }
}

// The victim: a few writes, "r", then on the parent's word a transaction with one row written
// that it never commits; it holds the lock until it is killed.
TEST(SharedModeChild, Victim) {
  const char* folder = std::getenv("DOCDB_SHARED_FOLDER");
  if (folder == nullptr)
    GTEST_SKIP() << "runs only as a child of SharedModeCrashTest";
  bool encrypted = std::getenv("DOCDB_SHARED_ENCRYPTED") != nullptr;
  NamedLockOptions options = ChildLockOptions(0);
  options.Warning = [](const std::string&) {};
  SharedEngine::SetDefaultLockOptions(options);
  ZoltDatabase db(Settings(folder, encrypted), ConnectionType::Shared);
  for (int step = 1; step <= 3; ++step)
    ReportCommitted(Write(db, 0, step));
  fixtures::TellParent("r");
  if (!fixtures::WaitForParent())
    std::_Exit(5);
  db.BeginTrans();
  db.Engine().Insert("docs", FromVector(std::vector<BsonDocument>{Row(99)}), BsonAutoId::Int32);
  fixtures::TellParent("h");
  fixtures::WaitForParent();
  std::_Exit(6);
}

class SharedModeCrashTest : public ::testing::TestWithParam<bool> {};

TEST_P(SharedModeCrashTest, KilledHolderLosesOnlyItsOpenTransaction) {
  const bool encrypted = GetParam();
  test_support::TempFolder temp;
  const std::string folder = temp.Path().string();
  {
    NamedLockOptions options;
    options.Folder = temp.Path() / "locks";
    SharedEngine::SetDefaultLockOptions(options);
    ZoltDatabase db(Settings(folder, encrypted), ConnectionType::Shared);
    db.Engine().EnsureIndex("docs", "v", BsonExpression::Create("$.v"), false);
    SharedEngine::SetDefaultLockOptions({});
  }
  std::vector<std::pair<std::string, std::string>> env = {
      {"DOCDB_SHARED_FOLDER", folder}, {"DOCDB_SHARED_LOCKS", (temp.Path() / "locks").string()}};
  if (encrypted)
    env.emplace_back("DOCDB_SHARED_ENCRYPTED", "1");

  fixtures::ChildEvents events;
  std::vector<fixtures::Child> writers;
  for (int w = 1; w <= kWriters; ++w) {
    auto writer_env = env;
    writer_env.emplace_back("DOCDB_SHARED_WRITER", std::to_string(w));
    writers.push_back(events.Spawn("SharedModeChild.Writer", writer_env));
  }
  fixtures::Child victim = events.Spawn("SharedModeChild.Victim", env);
  events.CloseWriteEnd();
  struct KillAll {
    std::vector<fixtures::Child>* children;
    ~KillAll() {
      for (const auto& child : *children)
        child.Kill();
    }
  };
  std::vector<fixtures::Child> all = writers;
  all.push_back(victim);
  KillAll guard{&all};

  std::set<int> acknowledged;
  std::set<int> at_midpoint;
  std::set<int> waiting_on_victim;
  int writers_ended = 0;
  bool victim_ready = false;
  bool victim_started = false;
  bool holding = false;
  bool released_writers = false;
  bool killed = false;
  std::string line;
  while (events.Next(line)) {
    std::istringstream in(line);
    char kind = 0;
    int value = 0;
    in >> kind >> value;
    if (kind == 'c') {
      acknowledged.insert(value);
    } else if (kind == 'm') {
      at_midpoint.insert(value);
    } else if (kind == 'x') {
      FAIL() << "a writer failed: " << line;
    } else if (kind == 'e') {
      // A writer that ends before the victim was killed never waited for the victim's lock.
      ASSERT_TRUE(killed) << "writer " << value << " ended while the victim held the lock";
      writers_ended++;
    } else if (kind == 'r') {
      victim_ready = true;
    } else if (kind == 'h') {
      holding = true;
    } else if (kind == 'w' && released_writers && at_midpoint.count(value)) {
      waiting_on_victim.insert(value);
    }
    // Everyone pauses first; then the victim takes the lock; then the writers go for it.
    if (!victim_started && victim_ready && static_cast<int>(at_midpoint.size()) == kWriters) {
      victim_started = true;
      ASSERT_TRUE(victim.Send('g'));
    }
    if (!released_writers && holding) {
      released_writers = true;  // from here on the victim holds the lock: every wait is for it
      for (const auto& writer : writers)
        ASSERT_TRUE(writer.Send('g'));
    }
    if (!killed && static_cast<int>(waiting_on_victim.size()) == kWriters) {
      killed = true;
      victim.Kill();
    }
  }
  ASSERT_TRUE(killed) << "the writers never all waited for the victim's lock";
  EXPECT_EQ(writers_ended, kWriters);
  int status = victim.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const auto& writer : writers) {
    status = writer.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  all.clear();
  // Steps 1 to 3 of the victim give 4 rows; the 2 x kWritesPerPhase steps of a writer 3 per pair.
  EXPECT_EQ(acknowledged.size(), 4u + kWriters * kWritesPerPhase * 3);

  // Each reopening recovers the log the victim left; the rows and the index agree throughout.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE("open " + std::to_string(open));
    ZoltEngine engine(Settings(folder, encrypted));
    std::set<int> stored;
    auto reader = engine.Query("docs", std::make_shared<Query>());
    while (reader->Read()) {
      const BsonValue& row = reader->Current();
      stored.insert(row["_id"].AsInt32());
      EXPECT_EQ(row["v"].AsInt32(), row["_id"].AsInt32() * 7);
    }
    reader.reset();
    EXPECT_EQ(stored, acknowledged);
    auto by_index = std::make_shared<Query>();
    by_index->Where.push_back(Query::GTE("v", BsonValue(0)));
    std::set<int> indexed;
    reader = engine.Query("docs", by_index);
    while (reader->Read())
      indexed.insert(reader->Current()["_id"].AsInt32());
    reader.reset();
    EXPECT_EQ(indexed, acknowledged);
    engine.Checkpoint();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SharedModeCrashTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace docdb
