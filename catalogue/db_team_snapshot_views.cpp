// The browsing and restore side of a shared-drive snapshot: folder pages, restore counts and the
// restore tree.
#include "catalogue/catalogue_page.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/drive_restore_tree.h"

#include "docdb/document/bson_array.h"
#include "docdb/document/query.h"
#include "host/logging.h"

namespace catalogue {

using docdb::BsonValue;
using docdb::Query;

docdb::ZoltQueryable<BackupFileSnapshot> DBTeamSnapshot::FolderQuery(const OptionalText& folder_id,
                                                                     const OptionalText& keyword,
                                                                     const OptionalText& root_id) {
  const bool trash = folder_id == kTrashFolder;
  const bool has_keyword = keyword && !keyword->empty();
  docdb::ZoltQueryable<BackupFileSnapshot> query = Rows().Query();
  query.Where(Query::EQ("IsTrashed", BsonValue(trash)));
  if (folder_id && !folder_id->empty() && !trash) {
    const bool from_root = has_keyword && root_id && !root_id->empty() && *folder_id == *root_id;
    if (!from_root)
      query.Where(Query::EQ("FolderId", BsonValue(*folder_id)));
  }
  if (has_keyword)
    query.Where(Query::Contains("Name", *keyword));
  if (!trash)
    query.Where(Query::EQ("IsFolder", BsonValue(false)));
  return query;
}

int32_t DBTeamSnapshot::GetFilePages(const OptionalText& folder_id, const OptionalText& keyword,
                                     const OptionalText& root_id) {
  try {
    return host::RuvUtilities::CalculateTotalPages(FolderQuery(folder_id, keyword, root_id).Count(),
                                                   RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFilePages: folderid ={}, keyword  ={}", folder_id.value_or(std::string()),
                  keyword.value_or(std::string()));
    return 0;
  }
}

std::vector<BackupFileSnapshot> DBTeamSnapshot::GetFiles(const OptionalText& folder_id,
                                                         const OptionalText& keyword, int32_t page,
                                                         const OptionalText& root_id) {
  try {
    return FolderQuery(folder_id, keyword, root_id)
        .OrderByDescending("$._id")
        .Skip(RowsBeforePage(page, RowsPerPage))
        .Limit(RowsPerPage)
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFiles: folderid ={}, keyword  ={} pageIndex = {}",
                  folder_id.value_or(std::string()), keyword.value_or(std::string()), page);
    return {};
  }
}

int32_t DBTeamSnapshot::GetRestoreSharedFileCount(const TextList& folder_ids) {
  try {
    if (!folder_ids || folder_ids->empty())
      return Rows().Count();
    docdb::BsonArray ids;
    for (const OptionalText& id : *folder_ids)
      ids.Add(id ? BsonValue(*id) : BsonValue());
    return Rows().Count(Query::In("FolderId", ids));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreSharedFileCount: {}", host::RuvUtilities::ToLogSummary(folder_ids));
    return 0;
  }
}

bool DBTeamSnapshot::GetRestoreFiles(const std::string& root_id, RuvDriveTree& tree,
                                     const RestoreSelection& selection) {
  try {
    // A shared drive has no folder of items shared with the user.
    return BuildDriveRestoreTree(Rows().Query().ToList(), root_id, tree, selection, false);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreFiles: {}", host::RuvUtilities::ToLogSummary(selection));
    return false;
  }
}

}  // namespace catalogue
