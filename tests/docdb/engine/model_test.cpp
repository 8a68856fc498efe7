// Random operations against the engine and against an in-memory map side by side: inserts,
// updates, upserts, deletes, set-based updates and deletes, committed and rolled-back
// transactions, index changes, checkpoints and reopening. After every step the two must agree,
// through the primary key and through the secondary indexes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;
using fixtures::Sql;
using fixtures::SqlValue;

// Drives the engine and a std::map from one generator with a fixed seed, so a failing run repeats
// with the same standard library. Each round changes both sides, mainly through Step, which also
// compares the counts the engine reports. Check then reads the collection back and counts matches
// for one random value of a and one of s. Step takes the map by reference, so a transaction can
// work on a copy that replaces the main map only after Commit. Open must come first, because Step
// and Check dereference engine_.
struct Row {
  int32_t a;
  std::string s;
  int32_t size;
};
using Rows = std::map<int32_t, Row>;

// The row's size is stored only as the length of pad, which is where Check recovers it. It must
// not be negative, since the cast to size_t would turn it into a huge length.
BsonDocument ToDocument(int32_t id, const Row& row) {
  BsonDocument document;
  document.Set("_id", BsonValue(id));
  document.Set("a", BsonValue(row.a));
  document.Set("s", BsonValue(row.s));
  document.Set("pad", BsonValue(std::string(static_cast<size_t>(row.size), '.')));
  return document;
}

class ModelTest : public ::testing::Test {
 protected:
  // The path stays the same, so a second call opens the existing file. The assignment destroys an
  // old engine only after the new one is built, so callers reset engine_ first.
  void Open() { engine_ = std::make_unique<ZoltEngine>(FileSettings(folder_.Path() / "m.db9")); }

  Row RandomRow() {
    Row row;
    row.a = std::uniform_int_distribution<int32_t>(0, 30)(random_);
    row.s = "k" + std::to_string(std::uniform_int_distribution<int>(0, 40)(random_));
    // One row in ten gets 9000 bytes, more than a page of 8192 can hold, one gets 2500, and the
    // other eight get 20.
    int size_class = std::uniform_int_distribution<int>(0, 9)(random_);
    row.size = size_class == 0 ? 9000 : size_class == 1 ? 2500 : 20;
    return row;
  }
  int32_t RandomId() { return std::uniform_int_distribution<int32_t>(0, 299)(random_); }

  // One random change, applied to the engine and to `rows`.
  void Step(Rows& rows) {
    int op = std::uniform_int_distribution<int>(0, 9)(random_);
    int32_t id = RandomId();
    if (op <= 2) {
      Row row = RandomRow();
      // An id already present is skipped, because _id is unique and the insert would be a
      // duplicate.
      if (rows.count(id) == 0) {
        engine_->Insert("m", FromVector(std::vector<BsonDocument>{ToDocument(id, row)}),
                        BsonAutoId::Int32);
        rows[id] = row;
      }
    } else if (op <= 4) {
      Row row = RandomRow();
      int updated =
          engine_->Update("m", FromVector(std::vector<BsonDocument>{ToDocument(id, row)}));
      // Update must not create a missing row, so an unknown id counts 0 and leaves the map alone.
      EXPECT_EQ(updated, rows.count(id) ? 1 : 0);
      if (rows.count(id))
        rows[id] = row;
    } else if (op == 5) {
      Row row = RandomRow();
      engine_->Upsert("m", FromVector(std::vector<BsonDocument>{ToDocument(id, row)}),
                      BsonAutoId::Int32);
      rows[id] = row;
    } else if (op == 6) {
      int deleted = engine_->Delete("m", FromVector(std::vector<BsonValue>{BsonValue(id)}));
      // erase returns 0 or 1, so one call changes the map and gives the expected count.
      EXPECT_EQ(deleted, static_cast<int>(rows.erase(id)));
    } else if (op == 7) {
      int32_t a = std::uniform_int_distribution<int32_t>(0, 30)(random_);
      int expected = 0;
      for (auto it = rows.begin(); it != rows.end();) {
        if (it->second.a == a) {
          it = rows.erase(it);
          expected++;
        } else {
          ++it;
        }
      }
      EXPECT_EQ(SqlValue(*engine_, "DELETE m WHERE a = " + std::to_string(a)).AsInt32(), expected);
    } else {
      int32_t a = std::uniform_int_distribution<int32_t>(0, 30)(random_);
      int expected = 0;
      for (auto& [key, row] : rows) {
        // A row must be raised once even if it still matches afterwards: with a bound of 12, a =
        // 10 becomes 11, not 12. The bound is at most 30, so a stays within 0 to 30.
        if (row.a < a) {
          row.a += 1;
          row.s += "u";
          expected++;
        }
      }
      EXPECT_EQ(
          SqlValue(*engine_, "UPDATE m SET a = a + 1, s = s + 'u' WHERE a < " + std::to_string(a))
              .AsInt32(),
          expected);
    }
  }

  void Check(const Rows& rows) {
    Rows stored;
    for (const BsonValue& row : Sql(*engine_, "SELECT $ FROM m")) {
      stored[row["_id"].AsInt32()] = Row{row["a"].AsInt32(), row["s"].AsString(),
                                         static_cast<int32_t>(row["pad"].AsString().size())};
    }
    // Equal sizes, plus every expected id found below, mean that neither side has an extra row.
    ASSERT_EQ(stored.size(), rows.size());
    for (const auto& [id, row] : rows) {
      ASSERT_EQ(stored.count(id), 1u) << id;
      ASSERT_EQ(stored[id].a, row.a) << id;
      ASSERT_EQ(stored[id].s, row.s) << id;
      ASSERT_EQ(stored[id].size, row.size) << id;
    }
    int32_t a = std::uniform_int_distribution<int32_t>(0, 30)(random_);
    size_t expected = 0;
    for (const auto& [id, row] : rows)
      expected += row.a == a ? 1 : 0;
    ASSERT_EQ(Sql(*engine_, "SELECT _id FROM m WHERE a = " + std::to_string(a)).size(), expected);
    std::string s = "k" + std::to_string(std::uniform_int_distribution<int>(0, 40)(random_));
    expected = 0;
    for (const auto& [id, row] : rows)
      expected += row.s == s ? 1 : 0;
    // The index on s comes and goes between rounds, and the count must be the same with or without
    // it.
    ASSERT_EQ(Sql(*engine_, "SELECT _id FROM m WHERE s = '" + s + "'").size(), expected);
  }

  test_support::TempFolder folder_;
  std::unique_ptr<ZoltEngine> engine_;
  std::mt19937 random_{2024};
};

TEST_F(ModelTest, RandomOperationsAgreeWithAMap) {
  Open();
  engine_->Pragma("CHECKPOINT", BsonValue(20));
  // No round drops this index. It can't be unique, because up to 300 rows share 31 values of a.
  engine_->EnsureIndex("m", "a", BsonExpression::Create("$.a"), false);
  Rows rows;
  // Stops at the first failure, since later rounds would only build on states that already differ.
  for (int round = 0; round < 120 && !HasFailure(); ++round) {
    int kind = std::uniform_int_distribution<int>(0, 9)(random_);
    if (kind <= 5) {
      for (int i = 0; i < 5; ++i)
        Step(rows);
    } else if (kind == 6) {
      // A transaction of several steps, committed or rolled back as a whole.
      Rows scratch = rows;
      engine_->BeginTrans();
      for (int i = 0; i < 6; ++i)
        Step(scratch);
      if (std::uniform_int_distribution<int>(0, 1)(random_) == 0) {
        EXPECT_TRUE(engine_->Commit());
        // Only a commit moves the copy into rows. After a rollback the copy is dropped, and Check
        // expects the state from before BeginTrans.
        rows = scratch;
      } else {
        EXPECT_TRUE(engine_->Rollback());
      }
    } else if (kind == 7) {
      if (std::uniform_int_distribution<int>(0, 1)(random_) == 0) {
        // The index may already exist here, or already be gone in the other branch. Neither call
        // may throw, as that would fail the test.
        engine_->EnsureIndex("m", "s", BsonExpression::Create("$.s"), false);
      } else {
        engine_->DropIndex("m", "s");
      }
    } else if (kind == 8) {
      engine_->Checkpoint();
    } else {
      engine_.reset();
      Open();
    }
    Check(rows);
  }
}

}  // namespace
}  // namespace docdb
