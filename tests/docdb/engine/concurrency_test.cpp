// Many readers and writers at once, with checkpoints between them: every reader sees a
// consistent snapshot (the transfers between accounts never change the total), writers of one
// collection are serialised, writers of different collections run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;
using fixtures::Json;
using fixtures::Sql;
using fixtures::SqlValue;

constexpr int kAccounts = 20;
constexpr int kStart = 1000;

int Total(IZoltEngine& engine) {
  return SqlValue(engine, "SELECT SUM(*.v) FROM bank")["v"].AsInt32();
}

TEST(ConcurrencyTest, ReadersSeeConsistentSnapshotsWhileWritersAndCheckpointsRun) {
  test_support::TempFolder folder;
  ZoltEngine engine(FileSettings(folder.Path() / "c.db9"));
  engine.Pragma("CHECKPOINT", BsonValue(8));
  std::vector<BsonDocument> accounts;
  for (int i = 0; i < kAccounts; ++i) {
    accounts.push_back(
        Json("{\"_id\":" + std::to_string(i) + ",\"v\":" + std::to_string(kStart) + "}"));
  }
  engine.Insert("bank", FromVector(accounts), BsonAutoId::Int32);
  engine.EnsureIndex("bank", "v", BsonExpression::Create("$.v"), false);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(w);
      for (int i = 0; i < 60; ++i) {
        int from = random() % kAccounts;
        int to = (from + 1 + random() % (kAccounts - 1)) % kAccounts;
        int amount = random() % 50;
        engine.BeginTrans();
        // FOR UPDATE takes the collection's write lock before reading, so no other transfer
        // slips in between the read and the write.
        BsonValue a = SqlValue(
            engine, "SELECT $ FROM bank WHERE _id = " + std::to_string(from) + " FOR UPDATE");
        BsonValue b = SqlValue(
            engine, "SELECT $ FROM bank WHERE _id = " + std::to_string(to) + " FOR UPDATE");
        BsonDocument da = a.AsDocument();
        BsonDocument db = b.AsDocument();
        da.Set("v", BsonValue(da["v"].AsInt32() - amount));
        db.Set("v", BsonValue(db["v"].AsInt32() + amount));
        engine.Update("bank", FromVector(std::vector<BsonDocument>{da, db}));
        if (!engine.Commit())
          failures++;
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::string collection = "own" + std::to_string(w);
      for (int i = 0; i < 80; ++i) {
        fixtures::InsertJson(
            engine, collection,
            {"{\"_id\":" + std::to_string(i) + ",\"pad\":\"" + std::string(500, 'q') + "\"}"});
        if (i % 3 == 0)
          engine.Delete(collection, FromVector(std::vector<BsonValue>{BsonValue(i)}));
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        if (Total(engine) != kAccounts * kStart)
          failures++;
        // The same total through the index on v.
        int through_index = 0;
        for (const BsonValue& row : Sql(engine, "SELECT v FROM bank WHERE v > -100000")) {
          through_index += row["v"].AsInt32();
        }
        if (through_index != kAccounts * kStart)
          failures++;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i)
      engine.Checkpoint();
  });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Total(engine), kAccounts * kStart);
  for (int w = 0; w < 2; ++w) {
    EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM own" + std::to_string(w))["expr"].AsInt32(),
              53);
  }
}

}  // namespace
}  // namespace docdb
