// The engine's page budget (EngineSettings::CachePages): reads and writes far larger than the
// budget keep the page cache near it, by letting go of pages at safepoints, and answer exactly
// what an engine with room for the whole file answers, rolled-back writes included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/zolt_engine.h"
#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

constexpr int kDocuments = 18000;  // about 3,000 data pages, with the index's pages on top

std::vector<BsonDocument> PaddedRows() {
  std::vector<BsonDocument> rows;
  for (int i = 0; i < kDocuments; ++i) {
    BsonDocument row;
    row.Set("_id", BsonValue(i));
    row.Set("k", BsonValue(i % 101));
    row.Set("s", BsonValue(std::string(1100 + i % 300, static_cast<char>('a' + i % 26))));
    rows.push_back(std::move(row));
  }
  return rows;
}

// What the queries give, in order, and how many pages the cache grew to meanwhile.
struct Outcome {
  std::vector<std::vector<BsonValue>> answers;
  int cache_pages = 0;
};

Outcome RunQueries(const EngineSettings& settings) {
  ZoltEngine engine(settings);
  Outcome run;
  auto ask = [&](const std::string& command) {
    run.answers.push_back(fixtures::Sql(engine, command));
  };
  ask("SELECT COUNT(*) FROM c WHERE LENGTH($.s) > 1200");
  ask("SELECT {_id, k} FROM c WHERE $.s LIKE 'q%'");
  ask("SELECT _id FROM c WHERE k = 7");
  // A write spilling past the budget, rolled back, then one committed.
  engine.BeginTrans();
  fixtures::Sql(engine, "UPDATE c SET s = UPPER(s)");
  engine.Rollback();
  ask("SELECT COUNT(*) FROM c WHERE $.s LIKE 'A%'");
  fixtures::Sql(engine, "UPDATE c SET k = k + 1, s = LOWER(s) + 'z' WHERE _id % 2 = 0");
  ask("SELECT {_id, k, n: LENGTH(s)} FROM c WHERE k = 8");
  ask("SELECT SUM(LENGTH($.s)) FROM c");
  run.cache_pages = engine.Disk().Cache().ExtendPages();
  return run;
}

class CachePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZoltEngine engine(fixtures::FileSettings(File()));
    engine.EnsureIndex("c", "k", BsonExpression::Create("$.k"), false);
    engine.Insert("c", FromVector(PaddedRows()), BsonAutoId::Int32);
    engine.Checkpoint();
  }
  std::filesystem::path File() const { return folder_.Path() / "budget.db9"; }
  // A fresh copy of the file for each run, so that every run starts from the same bytes.
  EngineSettings Settings(int32_t cache_pages, const std::string& name) const {
    std::filesystem::path copy = folder_.Path() / (name + ".db9");
    std::filesystem::copy_file(File(), copy, std::filesystem::copy_options::overwrite_existing);
    EngineSettings settings = fixtures::FileSettings(copy);
    settings.CachePages = cache_pages;
    return settings;
  }

  test_support::TempFolder folder_;
};

TEST_F(CachePagesTest, LargeReadsAndWritesStayNearTheBudgetWithTheSameAnswers) {
  Outcome roomy = RunQueries(Settings(100000, "roomy"));
  ASSERT_GT(roomy.cache_pages, 1000 + 2 * 1000 + 162)
      << "with room for everything the cache holds the file";
  Outcome tight = RunQueries(Settings(1000, "tight"));
  EXPECT_EQ(tight.answers, roomy.answers);
  // The budget, the idle pages the cache keeps before it reuses them (one segment) and the
  // segment it grows by.
  EXPECT_LE(tight.cache_pages, 1000 + 2 * 1000 + 162) << roomy.cache_pages;
}

TEST_F(CachePagesTest, ABudgetBelowOneGrantIsRefused) {
  EXPECT_THROW(ZoltEngine(Settings(999, "small")), ArgumentOutOfRangeException);
  EXPECT_NO_THROW(ZoltEngine(Settings(1000, "least")));
}

}  // namespace
}  // namespace docdb
