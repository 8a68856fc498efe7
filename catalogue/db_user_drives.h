#pragma once
// The store of a user's Drive file versions: domain/user/drives/drives.db9, one BackupFile per
// version ever written to the backup storage, unique by file id and version. Every operation
// but StoredFilePaths catches its failures, logs them on "SysLogger" and answers a default;
// StoredFilePaths is read while the caller walks it, and its failures reach the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_user_base.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/engine/generator.h"

namespace catalogue {

class DBUserDrives : public DBUserBase {
 public:
  static constexpr size_t kInsertBatch = 5000;
  // At most this many snapshot rows of a page are looked up.
  static constexpr size_t kPageLookupLimit = 101;

  DBUserDrives(std::string root_path, const std::string& domain, const std::string& user_id,
               std::string password);
  ~DBUserDrives() override = default;

  // The RemotePath of every stored version, read from the open file while walked.
  docdb::Generator<OptionalText> StoredFilePaths();

  // A version key split into file id and version (see drive_version_key.h).
  static bool TryParseUniqueKey(const std::string& key, std::string& file_id, int64_t& version);

  bool BackupFileExists(const std::string& key);
  // The key of every stored version, as UniqueIndexed gives it, read in one pass for a caller
  // that tests many keys; none on failure.
  std::optional<std::unordered_set<std::string>> StoredVersionKeys();
  // All rows in one transaction, so a version already stored leaves none; the number inserted,
  // 0 on failure. The assigned UIDs are written back into `files`.
  int32_t InsertBackupFiles(std::vector<BackupFile>& files);
  // A stored version with that MD5 and size, whose object a new version may share.
  std::optional<BackupFile> GetFilePathDataByMd5(const std::string& md5, int64_t size);
  // Newest version first.
  std::vector<BackupFile> GetFileVersionsByFileID(const std::string& file_id);
  // The stored versions that the first 101 rows of a snapshot page reference.
  std::vector<BackupFile> GetFileDatasByPage(const std::vector<BackupFileSnapshot>& rows);
  std::optional<BackupFile> GetFileDataByUId(int32_t uid);
  // The versions of the keys, in key order (blank, repeated and malformed keys skipped); on a
  // failure the versions found before it.
  std::vector<BackupFile> GetFileDatas(const std::vector<OptionalText>& keys);
  std::optional<BackupFile> GetFileDataByUniqueId(const std::string& key);
  bool DeleteFileDataByUniqueId(const std::string& key);
  // The versions of many keys by key, a few queries in all (as GetFileDataByUniqueId for each);
  // on a failure the versions found before it.
  std::unordered_map<std::string, BackupFile> GetFileDatasByKey(
      const std::vector<std::string>& keys);
  // Deletes the row a read gave, without looking it up again.
  bool DeleteFileDataByUId(int32_t uid);
  // The number of stored versions whose data object is `remote_path` (versions of the same
  // content share one); the object may go only with the last of them. -1 on failure.
  int64_t CountVersionsByRemotePath(const std::string& remote_path);

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { files_.reset(); }

 private:
  docdb::ZoltCollection<BackupFile>& Files();

  std::optional<docdb::ZoltCollection<BackupFile>> files_;
};

}  // namespace catalogue
