#pragma once
// One stored version of a Drive file: BackupFile in a user's drives.db9, BackupTeamFile (the same
// members, made the same way) in a shared drive's drivefiles.db9; each type has its own
// collection. Plain data; the key of a version is computed, never stored.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

// `file_id` directly followed by `version` in its extended-JSON 64-bit form, without blanks:
// abc{"$numberLong":"12"}. An absent file id counts as the empty text.
std::string FileVersionKey(const OptionalText& file_id, int64_t version);

class BackupFile {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText FileId = std::string();
  int64_t Version = 0;
  OptionalText Name = std::string();
  OptionalText MimeType = std::string();
  int64_t Size = 0;
  int64_t FileSize = 0;
  OptionalText md5Checksum = std::string();
  OptionalText RemotePath = std::string();
  OptionalText Owners = std::string();
  OptionalText Modifiedby = std::string();
  DateTimeOffset CreatedTime;
  DateTimeOffset ModifiedTime;
  DateTime BackupAt;

  // Out of line: the construction, copies, moves and destruction of its many members are large, and
  // each source that handles the record would otherwise compile them again.
  BackupFile() noexcept;
  BackupFile(const BackupFile&);
  BackupFile(BackupFile&&) noexcept;
  BackupFile& operator=(const BackupFile&);
  BackupFile& operator=(BackupFile&&) noexcept;
  ~BackupFile();

  std::string UniqueIndexed() const { return FileVersionKey(FileId, Version); }
};

class BackupTeamFile : public BackupFile {
 public:
  using BackupFile::BackupFile;
};

}  // namespace catalogue
