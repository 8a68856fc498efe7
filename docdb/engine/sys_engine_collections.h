#pragma once
// The producers of the seven inspection collections ($database, $cols, $indexes, $sequences,
// $transactions, $snapshots, $open_cursors). Each returns a lazy sequence that reads the live
// engine as every document is produced, on the enumerating thread and in its transaction; the
// engine must outlive the sequence.
#include <cstdint>
#include <functional>
#include <thread>

#include "docdb/document/bson_document.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/lock_mode.h"

namespace docdb {

class ZoltEngine;

Generator<BsonDocument> SysDatabase(ZoltEngine& engine);
Generator<BsonDocument> SysCols(ZoltEngine& engine);
Generator<BsonDocument> SysIndexes(ZoltEngine& engine);
Generator<BsonDocument> SysSequences(ZoltEngine& engine);
Generator<BsonDocument> SysTransactions(ZoltEngine& engine);
Generator<BsonDocument> SysSnapshots(ZoltEngine& engine);
Generator<BsonDocument> SysOpenCursors(ZoltEngine& engine);

// A thread's number as the inspection collections report it (the same for one thread
// everywhere).
inline int32_t ThreadNumber(std::thread::id id) {
  return static_cast<int32_t>(std::hash<std::thread::id>{}(id));
}

inline const char* LockModeName(LockMode mode) {
  return mode == LockMode::Write ? "Write" : "Read";
}

}  // namespace docdb
