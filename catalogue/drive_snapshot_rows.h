#pragma once
// The queries both Drive snapshots share (a user's and a shared drive's BackupFileSnapshot rows):
// indexes, folder pages with the Trash view "0" and the keyword search, restore counts, every row
// and the version keys. They throw; the snapshot classes catch and log. Values reach queries only
// as parameters.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/backup_file_snapshot.h"
#include "catalogue/stored_values.h"
#include "docdb/client/zolt_collection.h"

namespace catalogue::drive_snapshot_rows {

using SnapshotRows = docdb::ZoltCollection<BackupFileSnapshot>;

// "Snapshot_index" is unique when the snapshot holds one row per (folder, item) pair.
void EnsureIndexes(SnapshotRows& rows, bool one_row_per_pair);

// The files of `folder_id` ("0": the trashed files and folders of the whole snapshot; empty: the
// files of the whole snapshot), Name containing `keyword` when it is not empty; a keyword search
// from `root_id` covers the whole snapshot.
docdb::ZoltQueryable<BackupFileSnapshot> FolderQuery(const SnapshotRows& rows,
                                                     std::string_view folder_id,
                                                     std::string_view keyword,
                                                     std::string_view root_id);
// Page `page` (from 1) of the query, newest row first; a page below 1 is refused.
std::vector<BackupFileSnapshot> NewestFirstPage(docdb::ZoltQueryable<BackupFileSnapshot> query,
                                                int32_t page, int32_t rows_per_page);
int32_t PageCount(docdb::ZoltQueryable<BackupFileSnapshot> query, int32_t rows_per_page);

// The rows filed directly under the folders; every row for no folder.
int32_t CountIn(const SnapshotRows& rows, const std::vector<OptionalText>& folder_ids);

// Every row in id order.
std::vector<BackupFileSnapshot> AllRows(const SnapshotRows& rows);

// Each row's version key with `value_of` its UID, the first row of a key kept; on a failure
// `keys` holds what was read before it.
template <class Value, class ValueOf>
void Keys(const SnapshotRows& rows, std::unordered_map<std::string, Value>& keys,
          ValueOf value_of) {
  for (const BackupFileSnapshot& row : rows.FindAll())
    keys.try_emplace(row.UniqueIndexed(), value_of(row.UID));
}

}  // namespace catalogue::drive_snapshot_rows
