// Crash recovery through the log: power cuts that drop and tear unflushed writes, the
// transaction counter after recovery, and a log writer that fails (a full disk).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "crash_workload.h"
#include "engine_test_helpers.h"
#include "power_cut_stream.h"

namespace docdb {
namespace {

using fixtures::ApplyOps;
using fixtures::ExpectZolt;
using fixtures::InsertJson;
using fixtures::Model;
using fixtures::Power;
using fixtures::PowerCutStream;
using fixtures::ReadModel;
using fixtures::RunTransaction;
using fixtures::Sql;
using fixtures::SqlValue;
using fixtures::TransactionOps;

int Iterations(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  return text != nullptr ? std::atoi(text) : fallback;
}

EngineSettings StreamSettings(std::shared_ptr<Stream> data, std::shared_ptr<Stream> log,
                              std::optional<std::string> password = std::nullopt) {
  EngineSettings settings;
  settings.DataStream = std::move(data);
  settings.LogStream = std::move(log);
  settings.Password = std::move(password);
  return settings;
}

// Runs transactions until the power goes at a random write, cuts the power (pending writes
// lost or torn at random), reopens and checks that every committed transaction is there, and
// the one in flight is either wholly there or wholly absent.
void PowerCutIteration(uint32_t seed, std::optional<std::string> password) {
  std::mt19937 random(seed);
  auto power = std::make_shared<Power>();
  auto data = std::make_shared<PowerCutStream>(power);
  auto log = std::make_shared<PowerCutStream>(power);
  Model committed;
  std::optional<int32_t> in_doubt;
  {
    ZoltEngine engine(StreamSettings(data, log, password));
    engine.Pragma("CHECKPOINT", BsonValue(3));  // checkpoints, and cuts inside them, are frequent
    engine.EnsureIndex("kv", "v", BsonExpression::Create("$.v"), false);
    int writes = std::uniform_int_distribution<int>(0, 300)(random);
    if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
      power->FailAfterWrites(writes);
    } else {
      power->FailAtFlushAfterWrites(writes);
    }
    for (int32_t transaction = 1; transaction <= 80; ++transaction) {
      std::vector<fixtures::WorkloadOp> ops = TransactionOps(seed, transaction);
      try {
        RunTransaction(engine, "kv", ops);
      } catch (const std::exception&) {
        in_doubt = transaction;
        break;
      }
      ApplyOps(committed, ops);
    }
  }
  auto data_image =
      std::make_shared<PowerCutStream>(std::make_shared<Power>(), data->PowerCut(random));
  auto log_image =
      std::make_shared<PowerCutStream>(std::make_shared<Power>(), log->PowerCut(random));
  ZoltEngine engine(StreamSettings(data_image, log_image, password));
  Model recovered = ReadModel(engine, "kv");
  Model with_in_doubt = committed;
  if (in_doubt)
    ApplyOps(with_in_doubt, TransactionOps(seed, *in_doubt));
  EXPECT_TRUE(recovered == committed || recovered == with_in_doubt)
      << "seed " << seed << ": " << recovered.size() << " keys recovered, " << committed.size()
      << " committed";
  // The recovered file keeps working: another transaction and a checkpoint.
  RunTransaction(engine, "kv", TransactionOps(seed, 1000));
  engine.Checkpoint();
}

TEST(PowerCutTest, EveryCommittedTransactionSurvivesTornWrites) {
  int iterations = Iterations("DOCDB_POWER_CUT_ITERATIONS", 24);
  for (int i = 0; i < iterations; ++i) {
    SCOPED_TRACE(i);
    PowerCutIteration(1000 + i, std::nullopt);
    if (HasFailure())
      break;
  }
}

TEST(PowerCutTest, EncryptedFilesSurviveTornWrites) {
  int iterations = Iterations("DOCDB_POWER_CUT_ITERATIONS", 24) / 3;
  for (int i = 0; i < iterations; ++i) {
    SCOPED_TRACE(i);
    PowerCutIteration(5000 + i, std::string("secret"));
    if (HasFailure())
      break;
  }
}

TEST(PowerCutTest, CommitReturnsOnlyOnceItsPagesAreDurable) {
  auto power = std::make_shared<Power>();
  auto data = std::make_shared<PowerCutStream>(power);
  auto log = std::make_shared<PowerCutStream>(power);
  ZoltEngine engine(StreamSettings(data, log));
  engine.Pragma("CHECKPOINT", BsonValue(0));
  InsertJson(engine, "t", {R"({"_id":1})", R"({"_id":2})"});
  // Losing every pending write right now must lose nothing committed.
  std::mt19937 random(7);
  std::vector<uint8_t> data_bytes = data->PowerCut(random);
  std::vector<uint8_t> log_bytes = log->Volatile();
  std::vector<uint8_t> durable_log = log->PowerCut(random);
  EXPECT_EQ(durable_log, log_bytes) << "the commit returned with writes still pending";
  ZoltEngine reopened(
      StreamSettings(std::make_shared<PowerCutStream>(std::make_shared<Power>(), data_bytes),
                     std::make_shared<PowerCutStream>(std::make_shared<Power>(), durable_log)));
  EXPECT_EQ(SqlValue(reopened, "SELECT COUNT(*) FROM t")["expr"].AsInt32(), 2);
}

TEST(RecoveryTest, TransactionIdsResumeAboveTheHighestInTheLog) {
  auto data = std::make_shared<PowerCutStream>();
  auto log = std::make_shared<PowerCutStream>();
  uint32_t highest = 0;
  {
    ZoltEngine engine(StreamSettings(data, log));
    engine.Pragma("CHECKPOINT", BsonValue(0));
    InsertJson(engine, "a", {R"({"_id":1})"});
    InsertJson(engine, "b", {R"({"_id":1})"});
    // The first transaction commits after the second: its ID is the lower one, and its pages
    // come last in the log.
    engine.BeginTrans();
    InsertJson(engine, "a", {R"({"_id":2})"});
    std::thread other([&] {
      InsertJson(engine, "b", {R"({"_id":2})"});
      highest = engine.WalIndex().LastTransactionID();
    });
    other.join();
    engine.Commit();
    // A crash now: the log is all there is.
    std::vector<uint8_t> data_bytes = data->Volatile();
    std::vector<uint8_t> log_bytes = log->Volatile();
    data = std::make_shared<PowerCutStream>(std::make_shared<Power>(), data_bytes);
    log = std::make_shared<PowerCutStream>(std::make_shared<Power>(), log_bytes);
    engine.Pragma("CHECKPOINT", BsonValue(0));
  }
  ZoltEngine engine(StreamSettings(data, log));
  EXPECT_GE(engine.WalIndex().LastTransactionID(), highest);
  EXPECT_EQ(Sql(engine, "SELECT $ FROM a").size(), 2u);
  EXPECT_EQ(Sql(engine, "SELECT $ FROM b").size(), 2u);
}

TEST(RecoveryTest, ConfirmedHeaderInTheLogReplacesTheDataFileHeader) {
  auto data = std::make_shared<PowerCutStream>();
  auto log = std::make_shared<PowerCutStream>();
  std::vector<uint8_t> data_bytes;
  std::vector<uint8_t> log_bytes;
  {
    ZoltEngine engine(StreamSettings(data, log));
    engine.Pragma("CHECKPOINT", BsonValue(0));
    InsertJson(engine, "first", {R"({"_id":1})"});
    engine.Pragma("USER_VERSION", BsonValue(7));
    data_bytes = data->Volatile();
    log_bytes = log->Volatile();
  }
  // The data file still has the header of the new empty file; the log holds the rest.
  ZoltEngine engine(
      StreamSettings(std::make_shared<PowerCutStream>(std::make_shared<Power>(), data_bytes),
                     std::make_shared<PowerCutStream>(std::make_shared<Power>(), log_bytes)));
  EXPECT_EQ(engine.Pragma("USER_VERSION").AsInt32(), 7);
  EXPECT_EQ(Sql(engine, "SELECT $ FROM first").size(), 1u);
}

TEST(LogWriterFailureTest, FullDiskFailsTheEngineWithoutLosingCommittedData) {
  auto power = std::make_shared<Power>();
  auto data = std::make_shared<PowerCutStream>(power);
  auto log = std::make_shared<PowerCutStream>(power);
  std::vector<uint8_t> data_bytes;
  std::vector<uint8_t> log_bytes;
  {
    ZoltEngine engine(StreamSettings(data, log));
    InsertJson(engine, "t", {R"({"_id":1})", R"({"_id":2})"});
    power->FailAfterWrites(0);
    EXPECT_THROW(InsertJson(engine, "t", {R"({"_id":3})"}), IOException);
    // Every later operation, on any thread, fails with the same error.
    EXPECT_THROW(InsertJson(engine, "t", {R"({"_id":4})"}), IOException);
    std::thread other([&] { EXPECT_THROW(engine.BeginTrans(), IOException); });
    other.join();
    EXPECT_THROW(Sql(engine, "SELECT $ FROM t"), IOException);
    std::mt19937 random(3);
    data_bytes = data->PowerCut(random);
    log_bytes = log->PowerCut(random);
    engine.Dispose();  // returns: no deadlock, nothing thrown
  }
  ZoltEngine engine(
      StreamSettings(std::make_shared<PowerCutStream>(std::make_shared<Power>(), data_bytes),
                     std::make_shared<PowerCutStream>(std::make_shared<Power>(), log_bytes)));
  std::vector<BsonValue> rows = Sql(engine, "SELECT _id FROM t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["_id"].AsInt32(), 2);
}

}  // namespace
}  // namespace docdb
