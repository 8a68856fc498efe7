#pragma once
// Turns a restore selection into a tree of Drive snapshot entries below the tree's root: the
// whole drive (IsAll), chosen folders with their files (Groups), and single files by version
// key or by bare file id, the latter taking the file's latest version (Items). The rows are
// indexed once, so the work is linear in rows and nodes; no folder is entered twice.
#include <string_view>
#include <vector>

#include "catalogue/backup_file_snapshot.h"
#include "catalogue/restore_task.h"
#include "catalogue/ruv_drive_tree.h"

namespace catalogue {

// The pseudo-folder of a user's Drive that holds the items others shared with the user.
inline constexpr std::string_view kSharedWithMeFolderId = "SHAREDWITHME";

// False, with the tree unchanged, for no rows; true when the nodes were added. Throws on a
// failure (a node under a file node, among others) after removing every node it had added.
// `shared_with_me` makes the "SHAREDWITHME" group select the items filed under it. The rows
// are taken, and move into their nodes.
bool BuildDriveRestoreTree(std::vector<BackupFileSnapshot> rows, std::string_view root_folder_id,
                           RuvDriveTree& tree, const RestoreSelection& selection,
                           bool shared_with_me);

}  // namespace catalogue
