#pragma once
// One file or folder of a Drive or shared-drive snapshot. Plain data; its key has the form of a
// stored file version's key, so a snapshot entry finds the version it refers to.
#include <cstdint>
#include <string>

#include "catalogue/backup_file.h"
#include "catalogue/stored_values.h"

namespace catalogue {

class BackupFileSnapshot {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText FolderId;
  OptionalText FileId;
  int64_t Version = 0;
  OptionalText Name;
  bool IsFolder = false;
  bool IsTrashed = false;
  bool IsStarred = false;
  bool IsSharedWithMe = false;

  std::string UniqueIndexed() const { return FileVersionKey(FileId, Version); }
  // Member-wise copies; the second one placed in another folder.
  BackupFileSnapshot Clone() const { return *this; }
  BackupFileSnapshot Clone(OptionalText folder_id) const;
};

}  // namespace catalogue
