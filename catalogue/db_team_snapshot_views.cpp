// The browsing and restore side of a shared-drive snapshot: folder pages, restore counts and the
// restore tree.
#include <string_view>

#include "catalogue/db_team_snapshot.h"
#include "catalogue/drive_restore_tree.h"
#include "catalogue/drive_snapshot_rows.h"
#include "host/logging.h"

namespace catalogue {

namespace {

// Absent and empty text both become an empty view, so the query treats a missing folder id or
// keyword like an empty one. The view points into the optional's own string, which must outlive
// it.
std::string_view TeamSnapshotViewText(const OptionalText& text) {
  return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

// GetFilePages and GetFiles both build their query here, so the page count and the pages rest on
// the same filter. Call it inside a try block, since Rows() throws when the file is not open.
docdb::ZoltQueryable<BackupFileSnapshot> DBTeamSnapshot::FolderQuery(const OptionalText& folder_id,
                                                                     const OptionalText& keyword,
                                                                     const OptionalText& root_id) {
  return drive_snapshot_rows::FolderQuery(Rows(), TeamSnapshotViewText(folder_id),
                                          TeamSnapshotViewText(keyword),
                                          TeamSnapshotViewText(root_id));
}

int32_t DBTeamSnapshot::GetFilePages(const OptionalText& folder_id, const OptionalText& keyword,
                                     const OptionalText& root_id) {
  try {
    // The page size must be the one GetFiles uses, or the count would not fit the pages it serves.
    return drive_snapshot_rows::PageCount(FolderQuery(folder_id, keyword, root_id), RowsPerPage);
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
    // A failure gives an empty list, which the caller cannot tell from a page without rows; only
    // the log shows the difference.
    return drive_snapshot_rows::NewestFirstPage(FolderQuery(folder_id, keyword, root_id), page,
                                                RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFiles: folderid ={}, keyword  ={} pageIndex = {}",
                  folder_id.value_or(std::string()), keyword.value_or(std::string()), page);
    return {};
  }
}

int32_t DBTeamSnapshot::GetRestoreSharedFileCount(const TextList& folder_ids) {
  try {
    // Only an absent list is answered here; a list that is present, even an empty one, goes to
    // CountIn.
    if (!folder_ids)
      return Rows().Count();
    return drive_snapshot_rows::CountIn(Rows(), *folder_ids);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreSharedFileCount: {}", host::RuvUtilities::ToLogSummary(folder_ids));
    return 0;
  }
}

// Loads every row of the snapshot first, because the selection is applied while the tree is built
// and not in the query. The caller's tree is filled in place, and the catch block leaves it as it
// stands.
bool DBTeamSnapshot::GetRestoreFiles(const std::string& root_id, RuvDriveTree& tree,
                                     const RestoreSelection& selection) {
  try {
    // A shared drive has no folder of items shared with the user.
    return BuildDriveRestoreTree(drive_snapshot_rows::AllRows(Rows()), root_id, tree, selection,
                                 false);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreFiles: {}", host::RuvUtilities::ToLogSummary(selection));
    return false;
  }
}

}  // namespace catalogue
