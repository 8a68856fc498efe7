#pragma once
// Bulk insert of a Drive store's rows (versions or snapshot entries) in batches, for a caller
// that runs it inside one transaction.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "docdb/client/zolt_collection.h"

namespace catalogue {

// The engine's count of rows inserted; the ids it assigns are written back into `rows`. When a
// batch fails, the rows that came without an id get 0 back before the error goes on: their ids
// die with the rolled-back transaction, and a retry must not reuse them.
template <class Row>
int32_t InsertDriveRowsInBatches(docdb::ZoltCollection<Row>& collection, std::vector<Row>& rows,
                                 size_t batch) {
  std::vector<size_t> without_id;
  for (size_t at = 0; at < rows.size(); ++at) {
    if (rows[at].UID == 0)
      without_id.push_back(at);
  }
  try {
    int32_t inserted = 0;
    std::span<Row> all(rows);
    for (size_t at = 0; at < all.size(); at += batch) {
      std::span<Row> part = all.subspan(at, std::min(batch, all.size() - at));
      inserted += collection.InsertBulk(part);
    }
    return inserted;
  } catch (...) {
    for (size_t at : without_id)
      rows[at].UID = 0;
    throw;
  }
}

}  // namespace catalogue
