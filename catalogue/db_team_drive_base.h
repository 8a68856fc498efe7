#pragma once
// The base of a shared drive's catalogue files: domain/teamdrives/<drive>/<file>. The domain is
// checked as a DNS name and lower-cased, the drive id checked as an id, before anything is made;
// then the drive's temp folder is created. A snapshot number of 0 names a new snapshot after the
// current Unix time.
#include <cstdint>
#include <string>

#include "catalogue/db_object_base.h"

namespace catalogue {

class DBTeamDriveBase : public DBObjectBase {
 public:
  const std::string& DriveId() const { return drive_id_; }
  const std::string& Domain() const { return domain_; }
  const std::string& TempPath() const { return temp_path_; }
  const std::string& DrivePath() const { return drive_path_; }
  const std::string& DriveFolder() const { return drive_folder_; }
  int32_t SnapshotNumber() const { return snapshot_number_; }

 protected:
  // drivefiles.db9 (90), snapshot_N.db9 (91) or snapshots.db9 (92).
  DBTeamDriveBase(std::string root_path, const std::string& domain, const std::string& drive_id,
                  std::string password, RarOzurid_DB_TYPE type, int32_t snapshot_number = 0);

  bool InitDatabase() final { return InitDatabaseEx(); }
  virtual bool InitDatabaseEx() = 0;

 private:
  std::string GetTeamDriveDBFile();

  std::string drive_id_;
  std::string domain_;
  std::string temp_path_;
  std::string drive_path_;
  std::string drive_folder_;
  int32_t snapshot_number_ = 0;
};

}  // namespace catalogue
