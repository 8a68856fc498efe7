#pragma once
// The version store of one shared drive: domain/teamdrives/<drive>/drivefiles.db9, one
// BackupTeamFile per stored version, keyed by its file id and version. Operations catch their own
// failures, log them on "SysLogger" and answer a default (false, none, an empty list, or -1 for a
// count); only StoredFilePaths passes its failures on. Values reach queries only as parameters.
// The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_team_drive_base.h"
#include "catalogue/stored_values.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/engine/generator.h"

namespace catalogue {

class DBTeamDrive : public DBTeamDriveBase {
 public:
  // GetFileDatasByPage looks up the versions of at most this many rows of a page.
  static constexpr size_t kPageKeys = 101;

  DBTeamDrive(std::string root_path, const std::string& domain, const std::string& drive_id,
              std::string password);
  ~DBTeamDrive() override = default;

  // The RemotePath of every stored version, read while the caller walks the sequence: the file
  // must stay open until then, and failures reach the caller. Versions that share an object give
  // its path once each.
  docdb::Generator<OptionalText> StoredFilePaths();

  // Splits a version key (file id, then the version's extended-JSON form) into its parts.
  static bool TryParseUniqueKey(const OptionalText& key, std::string& file_id, int64_t& version);

  // False, changing nothing, for an unparsable key or a version already stored.
  bool InsertTeamFileData(const BackupTeamFile& row);
  // Every row whose version is not stored yet, in one transaction: for each row, whether its
  // version was stored already (then it is left as it is). None, with nothing inserted, when a
  // key does not parse or a write fails.
  std::optional<std::vector<bool>> InsertTeamFileDatas(const std::vector<BackupTeamFile>& rows);
  // A stored version with that MD5 and FileSize, so that new content can share its object.
  std::optional<BackupTeamFile> GetTeamFilePathDataByMD5(const std::string& md5, int64_t size);
  // Newest version first.
  std::vector<BackupTeamFile> GetFileVersionsByFileID(const std::string& file_id);
  // The stored versions the first kPageKeys rows reference, in the engine's order; folders and
  // versions no longer stored contribute nothing.
  std::vector<BackupTeamFile> GetFileDatasByPage(const std::vector<BackupFileSnapshot>& page);
  std::optional<BackupTeamFile> GetFileDataByUId(int32_t uid);
  // The versions of the keys in key order, each key once; absent, empty and unparsable keys are
  // skipped. After a failure, the versions found before it.
  std::vector<BackupTeamFile> GetFileDatas(const TextList& keys);
  std::optional<BackupTeamFile> GetFileData(const OptionalText& key);
  bool DeleteFileData(const OptionalText& key);
  // The versions of many keys by key, a few queries in all (as GetFileData for each); on a
  // failure the versions found before it.
  std::unordered_map<std::string, BackupTeamFile> GetFileDatasByKey(
      const std::vector<std::string>& keys);
  // Deletes the row a read gave, without looking it up again.
  bool DeleteFileDataByUId(int32_t uid);
  // The number of stored versions whose object is `path` (texts compared ignoring case, so the
  // count never falls short); -1 on failure. An object may go only with its last version.
  int64_t CountVersionsByRemotePath(const std::string& path);

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { files_.reset(); }

 private:
  docdb::ZoltCollection<BackupTeamFile>& Files();

  std::optional<docdb::ZoltCollection<BackupTeamFile>> files_;
};

}  // namespace catalogue
