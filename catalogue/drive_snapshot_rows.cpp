/*
 * Sets up a snapshot's indexes and answers listings and counts over its rows. FolderQuery builds a
 * filter without fetching anything; NewestFirstPage and PageCount take such a query by value and
 * run it, so one filter can serve both a page and the page total. CountIn and AllRows go straight
 * to the collection.
 */
#include "catalogue/drive_snapshot_rows.h"

#include "catalogue/catalogue_page.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/ruv_utilities.h"

namespace catalogue::drive_snapshot_rows {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

void EnsureIndexes(SnapshotRows& rows, bool one_row_per_pair) {
  // The key joins both ids, so an item filed under two folders has two different keys and fits a
  // unique index.
  rows.EnsureIndex("Snapshot_index", BsonExpression::Create("$.FolderId + $.FileId"),
                   one_row_per_pair);
  rows.EnsureIndex("Snapshot_file_index", BsonExpression::Create("$.FileId"), false);
  rows.EnsureIndex("Snapshot_folder_index", BsonExpression::Create("$.FolderId"), false);
  rows.EnsureIndex("Snapshot_isfolder_index", BsonExpression::Create("$.IsFolder"), false);
  rows.EnsureIndex("Snapshot_name_index", BsonExpression::Create("$.Name"), false);
}

docdb::ZoltQueryable<BackupFileSnapshot> FolderQuery(const SnapshotRows& rows,
                                                     std::string_view folder_id,
                                                     std::string_view keyword,
                                                     std::string_view root_id) {
  const bool trash = folder_id == "0";
  docdb::ZoltQueryable<BackupFileSnapshot> query = rows.Query();
  query.Where(Query::EQ("IsTrashed", BsonValue(trash)));
  // With root "R" and keyword "tax", folder "R" drops the FolderId condition below; folder "F"
  // keeps it, as does "R" without a keyword.
  const bool everywhere = !keyword.empty() && !root_id.empty() && folder_id == root_id;
  if (!trash && !folder_id.empty() && !everywhere)
    query.Where(Query::EQ("FolderId", BsonValue(std::string(folder_id))));
  if (!keyword.empty())
    query.Where(Query::Contains("Name", keyword));
  // Folder listings show files only; the Trash view shows folders too.
  if (!trash)
    query.Where(Query::EQ("IsFolder", BsonValue(false)));
  return query;
}

std::vector<BackupFileSnapshot> NewestFirstPage(docdb::ZoltQueryable<BackupFileSnapshot> query,
                                                int32_t page, int32_t rows_per_page) {
  // Skip and Limit count along this order; without it a page number would not name a definite set
  // of rows.
  return query.OrderByDescending("$._id")
      .Skip(RowsBeforePage(page, rows_per_page))
      .Limit(rows_per_page)
      .ToList();
}

int32_t PageCount(docdb::ZoltQueryable<BackupFileSnapshot> query, int32_t rows_per_page) {
  return host::RuvUtilities::CalculateTotalPages(query.Count(), rows_per_page);
}

int32_t CountIn(const SnapshotRows& rows, const std::vector<OptionalText>& folder_ids) {
  if (folder_ids.empty())
    return rows.Count();
  docdb::BsonArray ids;
  // An absent id goes in as a default BsonValue instead of being dropped, so a list of absent ids
  // still filters rather than counting the whole snapshot.
  for (const OptionalText& id : folder_ids)
    ids.Add(id ? BsonValue(*id) : BsonValue());
  return rows.Count(Query::In("FolderId", ids));
}

std::vector<BackupFileSnapshot> AllRows(const SnapshotRows& rows) {
  return rows.Query().ToList();
}

}  // namespace catalogue::drive_snapshot_rows
