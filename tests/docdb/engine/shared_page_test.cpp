// Readers share the page objects of clean cached pages across snapshots. These tests read the
// same pages over and over so that every lookup goes through shared objects, and check that no
// reader ever sees a version it must not: a commit, a rollback or a checkpoint in between, and
// another transaction's uncommitted pages, must all show exactly as they would on a cold cache.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;
using fixtures::Json;
using fixtures::Sql;

constexpr int kDocuments = 600;

class SharedPageStaleReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<ZoltEngine>(FileSettings(folder_.Path() / "s.db9"));
    engine_->EnsureIndex("t", "k", BsonExpression::Create("$.k"), false);
    std::vector<BsonDocument> documents;
    for (int i = 0; i < kDocuments; ++i)
      documents.push_back(Document(i, "v0"));
    engine_->Insert("t", FromVector(documents), BsonAutoId::Int32);
    engine_->Checkpoint();
  }
  static BsonDocument Document(int id, const std::string& version) {
    BsonDocument document;
    document.Set("_id", BsonValue(id));
    document.Set("k", BsonValue(version + "-" + std::to_string(id)));
    document.Set("v", BsonValue(version));
    return document;
  }
  // The version of document `id` by primary key and through the index; "" when absent.
  std::pair<std::string, std::string> Read(int id, const std::string& version) {
    std::vector<BsonValue> by_id =
        Sql(*engine_, "SELECT $ FROM t WHERE _id = " + std::to_string(id));
    std::vector<BsonValue> by_key =
        Sql(*engine_, "SELECT $ FROM t WHERE k = '" + version + "-" + std::to_string(id) + "'");
    return {by_id.empty() ? "" : by_id[0]["v"].AsString(),
            by_key.empty() ? "" : by_key[0]["v"].AsString()};
  }
  // Every tenth document, read twice so that the second read uses the objects the first shared.
  void ExpectAll(const std::string& version, const std::string& id_sees,
                 const std::string& key_sees) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int id = 0; id < kDocuments; id += 10) {
        auto [by_id, by_key] = Read(id, version);
        ASSERT_EQ(by_id, id_sees) << "pass " << pass << " _id " << id;
        ASSERT_EQ(by_key, key_sees) << "pass " << pass << " k of " << id;
      }
    }
  }
  void UpdateAll(const std::string& version) {
    std::vector<BsonDocument> documents;
    for (int i = 0; i < kDocuments; ++i)
      documents.push_back(Document(i, version));
    engine_->Update("t", FromVector(documents));
  }

  test_support::TempFolder folder_;
  std::unique_ptr<ZoltEngine> engine_;
};

TEST_F(SharedPageStaleReadTest, CommitsShowToTheNextQuery) {
  ExpectAll("v0", "v0", "v0");
  UpdateAll("v1");  // every index and data page the reads shared changes
  ExpectAll("v1", "v1", "v1");
  ExpectAll("v0", "v1", "");  // the old keys left the index
  engine_->Checkpoint();      // the log pages move to the data file under the readers' objects
  ExpectAll("v1", "v1", "v1");
  ExpectAll("v0", "v1", "");
  std::vector<BsonValue> ids;
  for (int i = 0; i < kDocuments; i += 2)
    ids.emplace_back(i);
  engine_->Delete("t", FromVector(ids));
  EXPECT_EQ(Read(0, "v1"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(Read(10, "v1"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(Read(11, "v1"), std::make_pair(std::string("v1"), std::string("v1")));
}

TEST_F(SharedPageStaleReadTest, RolledBackWritesNeverShow) {
  ExpectAll("v0", "v0", "v0");
  engine_->BeginTrans();
  UpdateAll("v1");
  // The writer reads its own private pages, not the shared ones.
  EXPECT_EQ(Read(30, "v1"), std::make_pair(std::string("v1"), std::string("v1")));
  EXPECT_EQ(Read(30, "v0"), std::make_pair(std::string("v1"), std::string()));
  // A reader on another thread sees none of it, through the pages it shares.
  std::thread reader([&] { ExpectAll("v0", "v0", "v0"); });
  reader.join();
  EXPECT_TRUE(engine_->Rollback());
  ExpectAll("v0", "v0", "v0");
  ExpectAll("v1", "v0", "");
}

TEST_F(SharedPageStaleReadTest, OpenSnapshotKeepsItsVersionWhileOthersCommit) {
  ExpectAll("v0", "v0", "v0");
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  std::vector<std::string> seen;
  // The reader's snapshot is taken before the commit and read after it.
  std::thread reader([&] {
    engine_->BeginTrans();
    seen.push_back(Read(40, "v0").first);
    {
      std::unique_lock lock(mutex);
      step = 1;
      changed.notify_all();
      changed.wait(lock, [&] { return step == 2; });
    }
    for (int id = 0; id < kDocuments; id += 10)
      seen.push_back(Read(id, "v0").second);
    engine_->Rollback();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return step == 1; });
  }
  UpdateAll("v1");
  ExpectAll("v1", "v1", "v1");  // shares the pages of the new version
  {
    std::lock_guard lock(mutex);
    step = 2;
    changed.notify_all();
  }
  reader.join();
  for (const std::string& version : seen)
    EXPECT_EQ(version, "v0");
  ExpectAll("v1", "v1", "v1");
}

}  // namespace
}  // namespace docdb
