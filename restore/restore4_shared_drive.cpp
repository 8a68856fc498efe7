#include "restore/restore4_shared_drive.h"

#include <stdexcept>

#include "catalogue/db_team_snapshot.h"

namespace restore {
namespace {

const DriveRestoreTexts kSharedDriveTexts{
    "Restore item not found in shared drive data: ",
    "Failed to persist logs after Shared Drive folder creation was cancelled",
    "Failed to persist remaining cancelled Shared Drive restore logs",
    true,
};

}  // namespace

Restore4SharedDrive::Restore4SharedDrive(catalogue::DBDomainRestore& db,
                                         catalogue::DomainInfo domain, std::string account,
                                         std::string target_label,
                                         std::optional<std::string> target_drive_id,
                                         catalogue::RestoreJobDomain& task)
    : DriveRestoreBase(db, std::move(domain), std::move(account), std::move(target_label),
                       std::move(target_drive_id), task, kSharedDriveTexts) {}

Restore4SharedDrive::~Restore4SharedDrive() {
  CloseDriveDatabase();
}

void Restore4SharedDrive::OpenDriveDatabase() {
  const catalogue::RestoreFrom& from = *TaskJson().From;
  drive_.emplace(IndexDBPath, from.Domain.value_or(""), from.SharedDriveId.value_or(""),
                 DBPassword);
  if (!drive_->OpenDB())
    throw std::runtime_error(drive_->LastErrorMsg());
}

void Restore4SharedDrive::CloseDriveDatabase() {
  if (!drive_)
    return;
  drive_->CloseDB();
  drive_.reset();
}

std::string Restore4SharedDrive::SourceTempFolder() const {
  return drive_->TempPath();
}

// The shared drive's id stands for its root folder; it has no sync-state file to read.
void Restore4SharedDrive::AddSnapshotItems(catalogue::RuvDriveTree& tree) {
  const catalogue::RestoreTask& job = TaskJson();
  const std::string drive_id = job.From->SharedDriveId.value_or("");
  catalogue::DBTeamSnapshot snapshot(IndexDBPath, job.From->Domain.value_or(""), drive_id,
                                     DBPassword, job.Selection->SnapshotId);
  struct Closing {
    catalogue::DBTeamSnapshot& db;
    ~Closing() { db.CloseDB(); }
  } closing{snapshot};
  if (!snapshot.OpenDB())
    throw std::runtime_error(snapshot.LastErrorMsg());
  snapshot.GetRestoreFiles(drive_id, tree, *job.Selection);
}

std::optional<catalogue::BackupFile> Restore4SharedDrive::GetFileDataByUId(int32_t uid) {
  std::optional<catalogue::BackupTeamFile> file = drive_->GetFileDataByUId(uid);
  if (!file)
    return std::nullopt;
  return CloneBackupFile(*file);
}

std::optional<catalogue::BackupFile> Restore4SharedDrive::GetFileData(const std::string& key) {
  std::optional<catalogue::BackupTeamFile> file = drive_->GetFileData(key);
  if (!file)
    return std::nullopt;
  return CloneBackupFile(*file);
}

std::vector<catalogue::BackupFile> Restore4SharedDrive::GetFileDatas(
    const std::vector<std::string>& keys) {
  std::vector<catalogue::BackupFile> files;
  for (const catalogue::BackupTeamFile& file :
       drive_->GetFileDatas(std::vector<catalogue::OptionalText>(keys.begin(), keys.end())))
    files.push_back(CloneBackupFile(file));
  return files;
}

}  // namespace restore
