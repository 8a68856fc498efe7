// Shared mode: the lock's name, the open-use-close rhythm of each operation, transactions and
// readers that keep the file open, and failures that must leave neither the file open nor the
// lock held.
#include "docdb/client/shared_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "docdb/client/zolt_database.h"
#include "docdb/document/json_reader.h"
#include "docdb/document/zolt_exception.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using namespace std::chrono_literals;

BsonDocument Json(const std::string& text) {
  JsonReader reader(text);
  return reader.Deserialize().AsDocument();
}

int InsertOne(IZoltEngine& engine, const std::string& json) {
  return engine.Insert("t", FromVector(std::vector<BsonDocument>{Json(json)}),
                       BsonAutoId::ObjectId);
}

std::shared_ptr<Query> All() {
  return std::make_shared<Query>();
}

int Count(IZoltEngine& engine) {
  auto reader = engine.Query("t", All());
  int count = 0;
  while (reader->Read())
    ++count;
  return count;
}

class SharedEngineTest : public ::testing::Test {
 protected:
  SharedEngineTest() {
    options_.Folder = temp_.Path() / "locks";
    options_.Timeout = 10s;
  }
  EngineSettings Settings(std::optional<std::string> password = std::nullopt) const {
    EngineSettings settings;
    settings.Filename = (temp_.Path() / "shared.db9").string();
    settings.Password = std::move(password);
    return settings;
  }
  std::unique_ptr<SharedEngine> Open(std::optional<std::string> password = std::nullopt) {
    return std::make_unique<SharedEngine>(Settings(std::move(password)), options_);
  }
  // Whether another thread of this process could take the file's lock right now.
  bool LockIsFree() {
    return std::async(std::launch::async,
                      [&] {
                        NamedLockOptions options = options_;
                        options.Timeout = 20ms;
                        NamedLock probe(SharedEngine::MutexName(Settings().Filename), "probe",
                                        options);
                        try {
                          probe.Acquire();
                        } catch (const ZoltException&) {
                          return false;
                        }
                        probe.Release();
                        return true;
                      })
        .get();
  }

  test_support::TempFolder temp_;
  NamedLockOptions options_;
};

TEST(SharedEngineNameTest, SameFileGivesSameName) {
  std::string cwd = std::filesystem::current_path().string();
  std::string name = SharedEngine::MutexName("./a.db");
  EXPECT_EQ(name.size(), 53u);
  EXPECT_EQ(name.rfind("Global\\", 0), 0u);
  EXPECT_EQ(name.substr(47), ".Mutex");
  EXPECT_EQ(SharedEngine::MutexName(cwd + "/a.db"), name);
  EXPECT_EQ(SharedEngine::MutexName("A.DB"), name);
  EXPECT_EQ(SharedEngine::MutexName("x/../a.db"), name);
  EXPECT_EQ(SharedEngine::MutexName(cwd + "//sub///../a.db"), name);
  EXPECT_NE(SharedEngine::MutexName("b.db"), name);
}

// The engine stays open from one operation to the next; the lock does not.
TEST_F(SharedEngineTest, EachOperationTakesAndGivesBackTheLock) {
  auto engine = Open();
  EXPECT_EQ(InsertOne(*engine, R"({"_id":1})"), 1);
  EXPECT_EQ(InsertOne(*engine, R"({"_id":2})"), 1);
  EXPECT_EQ(engine->Stats().opens, 1);
  EXPECT_EQ(engine->Stats().acquisitions, 2);
  EXPECT_EQ(engine->Stats().releases, 2);
  EXPECT_TRUE(LockIsFree());
  // Another object on the same file sees the writes at once.
  auto other = Open();
  EXPECT_EQ(Count(*other), 2);
}

TEST_F(SharedEngineTest, TransactionOpensOnceAndHoldsTheLockToItsEnd) {
  auto engine = Open();
  EXPECT_FALSE(engine->Commit());  // none begun: the lock is as it was
  EXPECT_EQ(engine->Stats().acquisitions, 0);
  EXPECT_TRUE(engine->BeginTrans());
  for (int id = 1; id <= 3; ++id)
    InsertOne(*engine, "{\"_id\":" + std::to_string(id) + "}");
  EXPECT_FALSE(LockIsFree());
  EXPECT_TRUE(engine->Commit());
  EXPECT_EQ(engine->Stats().opens, 1);
  EXPECT_EQ(engine->Stats().acquisitions, 4);
  EXPECT_EQ(engine->Stats().releases, 4);
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(Count(*engine), 3);
}

TEST_F(SharedEngineTest, RollbackUndoesAndReleases) {
  auto engine = Open();
  InsertOne(*engine, R"({"_id":1})");
  EXPECT_TRUE(engine->BeginTrans());
  InsertOne(*engine, R"({"_id":2})");
  EXPECT_TRUE(engine->Rollback());
  EXPECT_FALSE(engine->Rollback());
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(Count(*engine), 1);
}

// A second BeginTrans inside a running transaction must neither end the transaction at the next
// operation nor keep an extra acquisition after the commit.
TEST_F(SharedEngineTest, NestedBeginKeepsTheTransactionWhole) {
  auto engine = Open();
  EXPECT_TRUE(engine->BeginTrans());
  InsertOne(*engine, R"({"_id":1})");
  EXPECT_FALSE(engine->BeginTrans());
  InsertOne(*engine, R"({"_id":2})");
  EXPECT_TRUE(engine->Rollback());
  EXPECT_EQ(engine->Stats().opens, 1);
  EXPECT_EQ(engine->Stats().acquisitions, engine->Stats().releases);
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(Count(*engine), 0);
}

TEST_F(SharedEngineTest, FailedInsertLeavesNothingOpen) {
  auto engine = Open();
  InsertOne(*engine, R"({"_id":1})");
  try {
    InsertOne(*engine, R"({"_id":1})");
    ADD_FAILURE() << "duplicate inserted";
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), ZoltException::INDEX_DUPLICATE_KEY);
  }
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(engine->Stats().acquisitions, engine->Stats().releases);
  EXPECT_EQ(InsertOne(*engine, R"({"_id":2})"), 1);
  // A failure that does not fail the engine leaves it fit to keep.
  EXPECT_EQ(engine->Stats().opens, 1);
  EXPECT_EQ(Count(*engine), 2);
}

TEST_F(SharedEngineTest, QueryFailingOnItsFirstDocumentReleases) {
  auto engine = Open();
  InsertOne(*engine, R"({"_id":1})");
  auto query = All();
  query->Select = BsonExpression::Create("RANDOM(5, 1)");
  EXPECT_ANY_THROW(engine->Query("t", query));
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(engine->Stats().acquisitions, engine->Stats().releases);
}

TEST_F(SharedEngineTest, ReaderHoldsTheFileUntilDestroyed) {
  auto engine = Open();
  InsertOne(*engine, R"({"_id":1})");
  InsertOne(*engine, R"({"_id":2})");
  int opens = engine->Stats().opens;
  {
    auto reader = engine->Query("t", All());
    EXPECT_FALSE(LockIsFree());
    ASSERT_TRUE(reader->Read());
    // An operation of the same thread runs on the open engine and leaves it open under the
    // reader, which reads on.
    EXPECT_EQ(engine->Pragma("USER_VERSION").AsInt32(), 0);
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->Current()["_id"].AsInt32(), 2);
    EXPECT_FALSE(reader->Read());
  }
  EXPECT_EQ(engine->Stats().opens, opens);  // the query ran on the engine kept open
  EXPECT_TRUE(LockIsFree());
}

TEST_F(SharedEngineTest, WrongPasswordReleasesTheLock) {
  Open("right")->Pragma("USER_VERSION", BsonValue(7));
  auto engine = Open("wrong");
  try {
    engine->Pragma("USER_VERSION");
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), ZoltException::INVALID_PASSWORD);
  }
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(Open("right")->Pragma("USER_VERSION").AsInt32(), 7);
}

TEST_F(SharedEngineTest, DisposeClosesWhatWasLeftOpen) {
  auto engine = Open();
  InsertOne(*engine, R"({"_id":1})");
  EXPECT_TRUE(engine->BeginTrans());
  InsertOne(*engine, R"({"_id":2})");
  auto reader = engine->Query("t", All());
  engine->Dispose();
  EXPECT_TRUE(LockIsFree());
  EXPECT_FALSE(reader->Read());  // its engine is gone; the reader answers nothing
  reader.reset();
  engine.reset();
  EXPECT_EQ(Count(*Open()), 1);  // the transaction never committed
}

TEST_F(SharedEngineTest, OtherThreadWaitsForTheTransaction) {
  auto engine = Open();
  EXPECT_TRUE(engine->BeginTrans());
  InsertOne(*engine, R"({"_id":1})");
  std::promise<void> waiting;
  std::thread writer([&] {
    NamedLockOptions options = options_;
    options.WarnAfter = 0ms;
    options.Warning = [&](const std::string&) { waiting.set_value(); };
    SharedEngine other(Settings(), options);
    InsertOne(other, R"({"_id":2})");
  });
  waiting.get_future().wait();
  EXPECT_TRUE(engine->Commit());
  writer.join();
  EXPECT_EQ(Count(*engine), 2);
}

}  // namespace
}  // namespace docdb
