#pragma once
// Restores files and folders of one user's Drive backup (task App 3) into a new top folder of
// the target: the user's snapshot chosen by the task and the versions of the user's Drive
// catalogue, whose content and metadata come from the backup storage.
#include <optional>
#include <string>

#include "catalogue/db_user_drives.h"
#include "restore/drive_restore_base.h"

namespace restore {

class Restore4Drive : public DriveRestoreBase {
 public:
  // account: the target user's address, or the domain's administrator for a shared-drive
  // target (target_drive_id); target_label names the target in log lines.
  Restore4Drive(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain, std::string account,
                std::string target_label, std::optional<std::string> target_drive_id,
                catalogue::RestoreJobDomain& task);
  ~Restore4Drive() override;

 protected:
  void OpenDriveDatabase() override;
  void CloseDriveDatabase() override;
  std::string SourceTempFolder() const override;
  void AddSnapshotItems(catalogue::RuvDriveTree& tree) override;
  std::optional<catalogue::BackupFile> GetFileDataByUId(int32_t uid) override;
  std::optional<catalogue::BackupFile> GetFileData(const std::string& key) override;
  std::vector<catalogue::BackupFile> GetFileDatas(const std::vector<std::string>& keys) override;

 private:
  std::string sync_state_file_ = "drives.cfg";
  std::optional<catalogue::DBUserDrives> drives_;
};

}  // namespace restore
