// The checkpoint's copy of the log into the data file: of a page the log holds several copies
// of, only the last committed one may be what the data file keeps, whether the copies come from
// the page cache or from the log file, and every page of a run written at once must land at its
// own place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;
using fixtures::Sql;
using fixtures::SqlValue;

constexpr int kCheckpointedDocuments = 400;

// The updates after the first checkpoint: overlapping ranges (pages copied more than once) with
// untouched ones between them (page IDs the last checkpoint skips).
struct UpdateRange {
  int32_t from, to, add;
};
constexpr UpdateRange kUpdateRanges[] = {{100, 160, 1000}, {140, 200, 2000}, {300, 330, 3000}};

int32_t ValueAfterTheRounds(int32_t id) {
  int32_t v = id;
  for (const UpdateRange& round : kUpdateRanges) {
    if (id >= round.from && id < round.to)
      v += round.add;
  }
  return v;
}

TEST(CheckpointTest, DataFileKeepsTheLastCommittedCopyOfEveryPage) {
  for (bool from_log_file : {false, true}) {
    SCOPED_TRACE(from_log_file ? "copies read from the log file" : "copies from the cache");
    test_support::TempFolder folder;
    std::filesystem::path path = folder.Path() / "c.db";
    {
      ZoltEngine engine(FileSettings(path));
      engine.Pragma("CHECKPOINT", BsonValue(0));
      engine.EnsureIndex("t", "v", BsonExpression::Create("$.v"), false);
      std::vector<BsonDocument> documents;
      for (int32_t id = 0; id < kCheckpointedDocuments; ++id) {
        BsonDocument document;
        document.Set("_id", BsonValue(id));
        document.Set("v", BsonValue(id));
        document.Set("pad", BsonValue(std::string(300, static_cast<char>('a' + id % 26))));
        documents.push_back(std::move(document));
      }
      engine.Insert("t", FromVector(std::move(documents)), BsonAutoId::Int32);
      engine.Checkpoint();
      for (const UpdateRange& round : kUpdateRanges) {
        Sql(engine, "UPDATE t SET v = v + " + std::to_string(round.add) + " WHERE _id >= " +
                        std::to_string(round.from) + " AND _id < " + std::to_string(round.to));
      }
      if (!from_log_file) {
        EXPECT_GT(engine.Checkpoint(), 0);
      }
    }
    if (from_log_file) {
      ZoltEngine engine(FileSettings(path));  // its cache holds none of the log's pages
      EXPECT_GT(engine.Checkpoint(), 0);
    }
    ASSERT_FALSE(std::filesystem::exists(folder.Path() / "c-log.db")) << "the log was kept";
    ZoltEngine engine(FileSettings(path));
    std::vector<BsonValue> rows = Sql(engine, "SELECT $ FROM t");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kCheckpointedDocuments));
    for (const BsonValue& row : rows) {
      int32_t id = row["_id"].AsInt32();
      ASSERT_EQ(row["v"].AsInt32(), ValueAfterTheRounds(id)) << "document " << id;
    }
    // The index pages too: a walk over v finds every value where the documents have it.
    EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM t WHERE v >= 3000")["expr"].AsInt32(), 50);
  }
}

}  // namespace
}  // namespace docdb
