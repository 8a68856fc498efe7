#pragma once
// Restores files and folders of one shared drive's backup (task App 5) into a new top folder
// of the target: the shared drive's snapshot chosen by the task and the versions of its
// catalogue, whose content and metadata come from the backup storage.
#include <optional>
#include <string>

#include "catalogue/db_team_drive.h"
#include "restore/drive_restore_base.h"

namespace restore {

class Restore4SharedDrive : public DriveRestoreBase {
 public:
  // The arguments of Restore4Drive.
  Restore4SharedDrive(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                      std::string account, std::string target_label,
                      std::optional<std::string> target_drive_id,
                      catalogue::RestoreJobDomain& task);
  ~Restore4SharedDrive() override;

 protected:
  void OpenDriveDatabase() override;
  void CloseDriveDatabase() override;
  std::string SourceTempFolder() const override;
  void AddSnapshotItems(catalogue::RuvDriveTree& tree) override;
  std::optional<catalogue::BackupFile> GetFileDataByUId(int32_t uid) override;
  std::optional<catalogue::BackupFile> GetFileData(const std::string& key) override;
  std::vector<catalogue::BackupFile> GetFileDatas(const std::vector<std::string>& keys) override;

 private:
  std::optional<catalogue::DBTeamDrive> drive_;
};

}  // namespace restore
