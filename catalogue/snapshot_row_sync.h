#pragma once
// The synchronisation step every snapshot shares: the stored rows of a set (one list's entries,
// every contact, every calendar) made those the backup listed, matched by id exactly. Runs
// inside the caller's transaction; every query is read to its end before the next write.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/keyed_rows.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/query.h"

namespace catalogue {

template <class Row>
struct SnapshotSyncOutcome {
  int32_t written = 0;    // rows inserted or rewritten
  std::vector<Row> gone;  // stored rows whose id no listed row has, in stored order
};

// Writes `rows` over `stored`, matched by `id_of` (ordinal; the first stored row of an id
// counts): a new id is inserted, a row that `differs` from its stored one is rewritten under the
// stored UID, any other is left. Every row of `rows` takes its UID in the file.
template <class Row, class IdOf, class Differs>
SnapshotSyncOutcome<Row> WriteSnapshotRows(docdb::ZoltCollection<Row>& collection,
                                           std::vector<Row> stored, std::vector<Row>& rows,
                                           IdOf id_of, Differs differs) {
  std::unordered_map<std::string, const Row*> by_id;
  for (const Row& row : stored)
    by_id.emplace(id_of(row), &row);
  std::unordered_set<std::string> listed;
  SnapshotSyncOutcome<Row> outcome;
  for (Row& row : rows) {
    const std::string id = id_of(row);
    listed.insert(id);
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      row.UID = 0;  // the file assigns the id: one from another file could clash
      const docdb::BsonValue uid = collection.Insert(row);
      if (uid.AsInt32() > 0) {
        row.UID = uid.AsInt32();
        ++outcome.written;
      }
    } else {
      row.UID = found->second->UID;
      if (differs(*found->second, row) && collection.Update(row))
        ++outcome.written;
    }
  }
  for (Row& row : stored) {
    if (!listed.contains(id_of(row)))
      outcome.gone.push_back(std::move(row));
  }
  return outcome;
}

// The rows whose ParentId is exactly `parent_id` (the engine's match ignores case), in stored
// order.
template <class Row>
std::vector<Row> SnapshotRowsOfParent(const docdb::ZoltCollection<Row>& collection,
                                      const std::string& parent_id) {
  std::vector<Row> rows;
  for (Row& row : collection.Find(docdb::Query::EQ("$.ParentId", docdb::BsonValue(parent_id)))) {
    if (row.ParentId && *row.ParentId == parent_id)
      rows.push_back(std::move(row));
  }
  return rows;
}

// Deletes each gone list row by its UID, after the entries whose ParentId is exactly its id;
// the number of list rows deleted. `removals` takes `entries_line(list, count)` when entries
// went and `list_line(list)` when the row went, for the caller to log once committed.
template <class List, class Entry, class EntriesLine, class ListLine>
int32_t DeleteGoneLists(docdb::ZoltCollection<List>& lists, docdb::ZoltCollection<Entry>& entries,
                        const std::vector<List>& gone, std::vector<std::string>& removals,
                        EntriesLine entries_line, ListLine list_line) {
  int32_t deleted = 0;
  for (const List& list : gone) {
    const int32_t count =
        DeleteRowsByUid(entries, SnapshotRowsOfParent(entries, list.Id.value_or(std::string())));
    if (count > 0)
      removals.push_back(entries_line(list, count));
    if (lists.Delete(docdb::BsonValue(list.UID))) {
      ++deleted;
      removals.push_back(list_line(list));
    }
  }
  return deleted;
}

}  // namespace catalogue
