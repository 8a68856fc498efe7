#include "restore/restore4_drive.h"

#include <filesystem>
#include <stdexcept>

#include "catalogue/db_user_drive_snapshot.h"
#include "storage/Store/config_util.h"

namespace restore {
namespace {

const DriveRestoreTexts kDriveTexts{
    "Restore item not found in drive data: ",
    "Failed to persist logs after Drive folder creation was cancelled",
    "Failed to persist remaining cancelled Drive restore logs",
    false,
};

}  // namespace

Restore4Drive::Restore4Drive(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                             std::string account, std::string target_label,
                             std::optional<std::string> target_drive_id,
                             catalogue::RestoreJobDomain& task)
    : DriveRestoreBase(db, std::move(domain), std::move(account), std::move(target_label),
                       std::move(target_drive_id), task, kDriveTexts) {}

Restore4Drive::~Restore4Drive() {
  CloseDriveDatabase();
}

void Restore4Drive::OpenDriveDatabase() {
  const catalogue::RestoreFrom& from = *TaskJson().From;
  drives_.emplace(IndexDBPath, from.Domain.value_or(""), from.UserId.value_or(""), DBPassword);
  if (!drives_->OpenDB())
    throw std::runtime_error(drives_->LastErrorMsg());
}

void Restore4Drive::CloseDriveDatabase() {
  if (!drives_)
    return;
  drives_->CloseDB();
  drives_.reset();
}

std::string Restore4Drive::SourceTempFolder() const {
  return drives_->TempPath();
}

void Restore4Drive::AddSnapshotItems(catalogue::RuvDriveTree& tree) {
  const catalogue::RestoreTask& job = TaskJson();
  catalogue::DBUserDriveSnapshot snapshot(IndexDBPath, job.From->Domain.value_or(""),
                                          job.From->UserId.value_or(""), DBPassword,
                                          job.Selection->SnapshotId);
  struct Closing {
    catalogue::DBUserDriveSnapshot& db;
    ~Closing() { db.CloseDB(); }
  } closing{snapshot};
  if (!snapshot.OpenDB())
    throw std::runtime_error(snapshot.LastErrorMsg());
  const std::string root_id =
      storage::ConfigUtil::ReadConfigFileAsync(
          (std::filesystem::path(snapshot.ServicePath()) / sync_state_file_).string(),
          storage::StoreFileKind::DriveState)
          .RootDirID;
  snapshot.GetRestoreFiles(root_id, tree, *job.Selection);
}

std::optional<catalogue::BackupFile> Restore4Drive::GetFileDataByUId(int32_t uid) {
  return drives_->GetFileDataByUId(uid);
}

std::optional<catalogue::BackupFile> Restore4Drive::GetFileData(const std::string& key) {
  return drives_->GetFileDataByUniqueId(key);
}

std::vector<catalogue::BackupFile> Restore4Drive::GetFileDatas(
    const std::vector<std::string>& keys) {
  return drives_->GetFileDatas(std::vector<catalogue::OptionalText>(keys.begin(), keys.end()));
}

}  // namespace restore
