/*
 * Copies a snapshot entry into another folder, keeping its UID and file version.
 */
#include "catalogue/backup_file_snapshot.h"

#include <utility>

namespace catalogue {

BackupFileSnapshot BackupFileSnapshot::Clone(OptionalText folder_id) const {
  BackupFileSnapshot copy = *this;
  copy.FolderId = std::move(folder_id);
  return copy;
}

}  // namespace catalogue
