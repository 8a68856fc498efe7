#pragma once
// The shared drives of one domain, shareddrive.db9 in its catalogue folder: the drives with their
// backup flag and storage usage, and the links saying which user may back up which drive. Drive
// rows are never deleted here. No operation throws: failures are logged and answered with a
// default (writers -1, after rolling back their one transaction, so a failed or killed write
// leaves the previous rows). Filter texts are fixed in the code; their values travel as
// positional parameters (@0, @1, ...). The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user_shared_drive.h"
#include "catalogue/db_object_base.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/bson_value.h"

namespace catalogue {

class DBDomainTeamdrive : public DBObjectBase {
 public:
  static constexpr int32_t kRowsPerPage = 100;
  static constexpr size_t kLinkBatch = 5000;

  struct UserStorage {
    int64_t FileUsed = 0;
    int64_t DBUsed = 0;
  };
  struct SharedDriveCount {
    int32_t Total = 0;
    int32_t Backup = 0;  // IsBackup and not IsDeleted
  };

  // ArgumentException naming "domain" unless it is a DNS name; the folder is lower-cased.
  DBDomainTeamdrive(std::string root_path, const std::string& domain, std::string password);
  ~DBDomainTeamdrive() override = default;

  // A filter of 0 or more asks IsBackup (IsDeleted) to equal filter > 0; a negative one asks
  // nothing.
  std::vector<BackupSharedDrive> GetAllTeamDrives(int32_t backup_filter, int32_t deleted_filter);
  // The rows matching `filter` (every row when it is empty; the word UTID names the id) with
  // `parameters` as @0, @1, ...: page `page` of RowsPerPage rows, or every row for a page of 0
  // or less.
  std::vector<BackupSharedDrive> GetTeamDrives(
      ConstantText filter, int32_t page, const std::vector<docdb::BsonValue>& parameters = {});
  // The same rows, but none when reading fails (logged, LastErrorMsg says why), so that a caller
  // about to write can tell a failed read from an empty file.
  std::optional<std::vector<BackupSharedDrive>> TryGetTeamDrives(
      ConstantText filter, int32_t page, const std::vector<docdb::BsonValue>& parameters = {});
  // Upserts by TeamDriveId: a stored drive keeps its UTID and takes every other member from the
  // given row. The number of rows given, -1 on failure.
  int32_t InsertBackupTeamdrives(const std::vector<BackupSharedDrive>& drives);
  // Replaces every link of the domain by `links`; the number inserted, -1 on failure.
  int32_t ReplaceAllBackupUserTeamdrives(const std::vector<BackupUserSharedDrive>& links);

  // Sums of FileUsed and DBUsed over every drive row, deleted ones included.
  UserStorage GetUserStorage();
  SharedDriveCount UIGetSharedDriveCount();
  // The number of pages of RowsPerPage rows matching `filter` (as GetTeamDrives); 1 when none.
  int32_t UIGetPages(ConstantText filter, const std::vector<docdb::BsonValue>& parameters = {});
  // Page `page` (from 1) over every drive, in UTID order.
  std::vector<BackupSharedDrive> UIGetTeamDrives(int32_t page);
  // None when no row has the id; an empty drive when reading fails (LastErrorMsg says why).
  std::optional<BackupSharedDrive> GetDriveById(const std::string& drive_id);

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override;

 private:
  // The query over the drives matching the filter, its word UTID replaced by _id.
  docdb::ZoltQueryable<BackupSharedDrive> Matching(ConstantText filter,
                                                   const std::vector<docdb::BsonValue>& parameters);
  // The rows of GetTeamDrives; throws when reading fails.
  std::vector<BackupSharedDrive> ReadTeamDrives(ConstantText filter, int32_t page,
                                                const std::vector<docdb::BsonValue>& parameters);

  // The open collections; a logic error when the file is not open.
  docdb::ZoltCollection<BackupSharedDrive>& Drives();
  docdb::ZoltCollection<BackupUserSharedDrive>& Links();

  std::optional<docdb::ZoltCollection<BackupSharedDrive>> drives_;
  std::optional<docdb::ZoltCollection<BackupUserSharedDrive>> links_;
};

}  // namespace catalogue
