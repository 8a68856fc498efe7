#pragma once
// The deterministic workload of the crash and power-cut tests: transaction n of a seed always
// makes the same changes, so a checker can rebuild what a run committed from the transaction
// numbers alone. Each transaction upserts or deletes a few keys of one collection; values are
// unique per change and padded to sizes that sometimes span several pages.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "docdb/engine/zolt_engine.h"
#include "engine_test_helpers.h"

namespace docdb::fixtures {

struct WorkloadOp {
  int32_t key;
  bool remove;
  int32_t value;
  int32_t padding;
};

using Model = std::map<int32_t, int32_t>;  // key -> value

inline std::vector<WorkloadOp> TransactionOps(uint32_t seed, int32_t transaction) {
  std::mt19937 random(seed * 1000003u + static_cast<uint32_t>(transaction));
  int count = std::uniform_int_distribution<int>(1, 8)(random);
  std::vector<WorkloadOp> ops;
  for (int i = 0; i < count; ++i) {
    WorkloadOp op;
    op.key = std::uniform_int_distribution<int32_t>(0, 149)(random);
    op.remove = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    op.value = transaction * 100 + i;
    int size_class = std::uniform_int_distribution<int>(0, 19)(random);
    op.padding = size_class == 0 ? 12000 : size_class < 4 ? 3000 : 40;
    ops.push_back(op);
  }
  return ops;
}

inline void ApplyOps(Model& model, const std::vector<WorkloadOp>& ops) {
  for (const WorkloadOp& op : ops) {
    if (op.remove) {
      model.erase(op.key);
    } else {
      model[op.key] = op.value;
    }
  }
}

inline BsonDocument WorkloadDocument(const WorkloadOp& op) {
  BsonDocument document;
  document.Set("_id", BsonValue(op.key));
  document.Set("v", BsonValue(op.value));
  document.Set("pad", BsonValue(std::string(static_cast<size_t>(op.padding), 'p')));
  return document;
}

// Runs transaction n in its own explicit transaction; throws when the engine fails.
inline void RunTransaction(IZoltEngine& engine, const std::string& collection,
                           const std::vector<WorkloadOp>& ops) {
  engine.BeginTrans();
  for (const WorkloadOp& op : ops) {
    if (op.remove) {
      engine.Delete(collection, FromVector(std::vector<BsonValue>{BsonValue(op.key)}));
    } else {
      engine.Upsert(collection, FromVector(std::vector<BsonDocument>{WorkloadDocument(op)}),
                    BsonAutoId::Int32);
    }
  }
  if (!engine.Commit())
    throw std::runtime_error("commit refused");
}

// The collection's content, read through the primary key, checked against the secondary index
// on "v" so a torn index shows as well as torn data.
inline Model ReadModel(IZoltEngine& engine, const std::string& collection) {
  Model model;
  for (const BsonValue& row : Sql(engine, "SELECT _id, v FROM " + collection)) {
    model[row["_id"].AsInt32()] = row["v"].AsInt32();
  }
  std::vector<BsonValue> by_index = Sql(engine, "SELECT _id FROM " + collection + " WHERE v >= 0");
  EXPECT_EQ(by_index.size(), model.size()) << "index and primary key disagree";
  for (const auto& [key, value] : model) {
    std::vector<BsonValue> rows =
        Sql(engine, "SELECT _id FROM " + collection + " WHERE v = " + std::to_string(value));
    EXPECT_EQ(rows.size(), 1u) << "value " << value << " of key " << key << " not in the index";
  }
  return model;
}

}  // namespace docdb::fixtures
