// One listed item of a shared drive: its snapshot rows, the reuse of a stored object (shortcut
// target or same content), the transfer, the version row, and the rollback of the rows of an
// item that ends without its version stored.
#include <algorithm>
#include <chrono>
#include <map>

#include "backup/drive_content_sync.h"
#include "backup/drive_object_name.h"
#include "backup/drive_shortcut_target.h"
#include "backup/task4_shared_drive.h"
#include "catalogue/backup_file.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "google/google_drive_api.h"
#include "host/operation_canceled_exception.h"
#include "records/date_time_offset.h"
#include "records/drive_file.h"

namespace backup {
namespace {

const char* SharedDriveLevelName(int32_t level) {
  switch (level) {
    case 0:
      return "NoError";
    case 10:
      return "Task";
    case 20:
      return "Domain";
    case 30:
      return "All";
    default:
      return "Unknown";
  }
}

// Google's instant as the stored date-time with offset; the default for an absent or bad text.
catalogue::DateTimeOffset SharedDriveStoredTime(const std::optional<std::string>& text) {
  std::optional<records::DateTimeOffset> parsed =
      text ? records::TryParseRfc3339(*text) : std::nullopt;
  if (!parsed)
    return {};
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  int64_t utc = docdb::DateTime::kUnixEpochTicks +
                std::chrono::duration_cast<Ticks>(parsed->UtcDateTime.time_since_epoch()).count();
  int64_t offset = parsed->Offset.count();
  return {docdb::DateTime(utc + offset * docdb::DateTime::kTicksPerMinute),
          static_cast<int16_t>(offset)};
}

catalogue::BackupTeamFile SharedDriveVersionRecord(const records::DriveFile& item) {
  catalogue::BackupTeamFile record;
  record.FileId = item.Id.value_or(std::string());
  record.Version = item.Version.value_or(1);
  record.Name = item.Name.value_or(std::string());
  record.MimeType = item.MimeType.value_or(std::string());
  record.Size = 0;
  record.FileSize = item.Size.value_or(0);
  record.md5Checksum = item.Md5Checksum.value_or(std::string());
  record.RemotePath = std::string();
  record.Owners = google::GoogleDriveApi::GetUsersString(item.Owners);
  record.Modifiedby = google::GoogleDriveApi::GetModifyUserString(item.LastModifyingUser);
  record.CreatedTime = SharedDriveStoredTime(item.CreatedTimeRaw);
  record.ModifiedTime = SharedDriveStoredTime(item.ModifiedTimeRaw);
  return record;
}

}  // namespace

void Task4SharedDrive::DownloadSharedDriveFileAsync(const records::DriveFile& item,
                                                    DriveContentSync& content) {
  const std::string tag = DriveContentSync::ThreadTag();
  const std::string id = item.Id.value_or(std::string());
  const std::string name = item.Name.value_or(std::string());
  const bool folder = item.MimeType.value_or(std::string()) == google::kFolderMimeType;
  int32_t level = MaxErrorLevel.load();
  // A folder needs neither Google nor the storage, and the items inside it, stored before the
  // level rose, stay reachable only through its rows.
  if (((level >= static_cast<int32_t>(ErrorLevel::Domain) || DailyQuotaSpent()) && !folder) ||
      CancelToken.stop_requested()) {
    LogDebug(tag + "Sync. shared file halted | #" + id +
             " | ErrLevel: " + SharedDriveLevelName(level) +
             " | IsCancellationRequested: " + (CancelToken.stop_requested() ? "True" : "False"));
    // The rows are still the previous snapshot's, of a stored version. A changed file leaves;
    // a folder keeps them, and so does a file whose current version is stored already (moved).
    if (!folder && !IsVersionStored(id, item.Version.value_or(1)))
      RollbackRows(id, tag, true);
    return;
  }
  catalogue::BackupTeamFile record = SharedDriveVersionRecord(item);
  std::vector<std::string> parents = item.Parents && !item.Parents->empty()
                                         ? *item.Parents
                                         : std::vector<std::string>{TaskInfo.UserId};
  const bool trashed = item.Trashed.value_or(false);
  const bool starred = item.Starred.value_or(false);
  bool to_insert = false;
  std::optional<catalogue::LocalIndexFile> indexed;

  if (folder) {
    bool found = false;
    bool changed = false;
    try {
      std::lock_guard lock(catalogue_mutex_);
      for (const std::string& parent : parents) {
        auto row = SnapshotDb->GetSnapshotItem(parent, id);
        if (!row)
          continue;
        found = true;
        // A row of another version would name a version not stored.
        if (row->Name.value_or(std::string()) != name || row->IsStarred != starred ||
            row->IsTrashed != trashed || row->Version != record.Version) {
          changed = true;
          break;
        }
      }
    } catch (const std::exception& e) {
      LogWarn(tag + "Pre-compare folder snapshot failed: " + e.what() + " | #" + id);
    }
    to_insert = changed || !found;
    try {
      SaveToSnapshotDB(record, parents, trashed, starred);
    } catch (const std::exception& e) {
      LogWarn(tag + "Insert folder snapshot failed: " + e.what() + " | #" + id);
    }
  } else {
    try {
      SaveToSnapshotDB(record, parents, trashed, starred);
    } catch (const std::exception& e) {
      LogWarn(tag + "Pre-insert snapshot failed: " + e.what() + " | #" + id);
    }
    LogDebug(tag + "Syncing " + name + " (Ver. " +
             (item.Version ? std::to_string(*item.Version) : std::string()) + ") | #" + id);
    // Moved without a new version, or stored by an earlier run whose snapshot went: nothing
    // to fetch.
    if (IsVersionStored(id, record.Version)) {
      ItemCount += 1;
      LogTrace(tag + "Drive record already exists: #" + id + " | Ver. " +
               std::to_string(record.Version));
      return;
    }
    records::DriveFile current = item;
    bool transfer = true;
    if (item.MimeType.value_or(std::string()) == google::kShortcutMimeType) {
      std::optional<records::ShortcutDetailsData> details = item.ShortcutDetails;
      if (!details || !details->TargetId)
        details = DriveApi->GetDriveFileShortcutDetailsAsync(id, CancelToken).ShortcutDetails;
      if (!details || !details->TargetId) {
        PushErrorHistoryItem("Shortcut details unavailable for file #" + id, ErrorLevel::Task);
        RollbackRows(id, tag);
        return;
      }
      const std::string target = *details->TargetId;
      std::vector<catalogue::BackupTeamFile> versions;
      rows_->FlushIfHeld([&](const catalogue::BackupFile& held) { return held.FileId == target; });
      {
        std::lock_guard lock(catalogue_mutex_);
        versions = TeamDriveDb->GetFileVersionsByFileID(target);
      }
      const catalogue::BackupTeamFile* lent =
          ShortcutTargetVersion(versions, ListedVersionOf(listed_versions_, target));
      if (details->TargetMimeType == google::kFolderMimeType) {
        // A folder holds no content: the shortcut stores none, as a lent folder row gives,
        // whether or not this run has stored the folder's version yet.
        transfer = false;
        to_insert = true;
      } else if (lent != nullptr && IsReusableObjectAsync(lent->RemotePath.value_or(""))) {
        record.RemotePath = lent->RemotePath;
        record.FileSize = lent->FileSize;
        LogTrace(tag + name + "(Ver. " + std::to_string(record.Version) + ") already exists | #" +
                 id + " ");
        transfer = false;
        to_insert = true;
      } else {
        LogDebug("Google Shortcut file, redirect to target file: " + target);
        current = DriveApi->GetDriveFileMetaAsync(target, CancelToken);
        record.MimeType = current.MimeType.value_or(std::string());
        // A shortcut has no content: the transfer would end unstored without a word.
        if (record.MimeType == google::kShortcutMimeType) {
          PushErrorHistoryItem(
              tag + "Shortcut to a shortcut, nothing to store | #" + id + ": target " + target,
              ErrorLevel::Task);
          RollbackRows(id, tag);
          return;
        }
      }
    } else if (item.Size.value_or(0) > 0 && !item.Md5Checksum.value_or(std::string()).empty()) {
      std::optional<catalogue::BackupTeamFile> same;
      rows_->FlushIfHeld(
          [&](const catalogue::BackupFile& held) { return held.md5Checksum == *item.Md5Checksum; });
      {
        std::lock_guard lock(catalogue_mutex_);
        same = TeamDriveDb->GetTeamFilePathDataByMD5(*item.Md5Checksum, *item.Size);
      }
      if (same && IsReusableObjectAsync(same->RemotePath.value_or(""))) {
        record.RemotePath = same->RemotePath;
        record.FileSize = same->FileSize;
        LogTrace(tag + name + "(Ver. " + std::to_string(record.Version) + ") already exists | #" +
                 id + " ");
        transfer = false;
        to_insert = true;
      }
    }
    if (transfer) {
      ThrowIfCancelled();
      // Named by the listed item, a shortcut's own id included, so that a redirected shortcut
      // never takes its target's object.
      std::optional<std::string> object =
          DriveObjectName(TeamDriveDb->DriveFolder(), id, record.Version);
      if (!object) {
        PushErrorHistoryItem(UnsafeDriveIdMessage(id), ErrorLevel::Task);
        RollbackRows(id, tag);
        return;
      }
      record.RemotePath = *object;
      DriveContentResult result = content.SyncFileAsync(current, *object, tag, CancelToken);
      if (result.StoredSize < 0) {
        LogWarn(tag + "Download file failed: " + current.Name.value_or(std::string()) + " | #" +
                current.Id.value_or(std::string()));
      } else {
        record.Size = result.StoredSize;
        record.FileSize = result.ContentSize;
        indexed = std::move(result.Indexed);
        to_insert = true;
      }
    }
  }

  ThrowIfCancelled();
  if (!to_insert) {
    if (!folder)
      RollbackRows(id, tag);
    return;
  }
  record.BackupAt = LocalNow();
  rows_->Add({std::move(record), std::move(indexed), tag});
}

bool Task4SharedDrive::CommitRows(std::vector<DriveRowItem>& items) {
  std::vector<catalogue::LocalIndexFile> indexed;
  std::vector<catalogue::BackupTeamFile> rows(items.size());
  for (size_t at = 0; at < items.size(); ++at) {
    if (items[at].Indexed)
      indexed.push_back(*items[at].Indexed);
    static_cast<catalogue::BackupFile&>(rows[at]) = items[at].Version;
  }
  std::lock_guard lock(catalogue_mutex_);
  WriteSnapshotRows();
  // The index first: a committed version row always has its metadata object indexed.
  if (!indexed.empty() &&
      LocalIndexDb->ReplaceLocalFiles(indexed) != static_cast<int32_t>(indexed.size()))
    return false;
  std::optional<std::vector<bool>> present = TeamDriveDb->InsertTeamFileDatas(rows);
  if (!present)
    return false;
  for (size_t at = 0; at < items.size(); ++at)
    items[at].AlreadyStored = (*present)[at];
  return true;
}

void Task4SharedDrive::EndRows(DriveRowItem& item, bool committed) {
  const std::string id = item.Version.FileId.value_or(std::string());
  if (!committed) {
    PushErrorHistoryItem(
        item.Tag + "Insert drive record failed: #" + id + " " + item.Version.Name.value_or(""),
        ErrorLevel::Task);
    RollbackRows(id, item.Tag);
    return;
  }
  if (item.AlreadyStored) {
    ItemCount += 1;
    LogTrace(item.Tag + "Drive record already exists: #" + id + " | Ver. " +
             std::to_string(item.Version.Version));
    return;
  }
  StoredVersionCount += 1;
  int32_t count = ItemCount.fetch_add(1) + 1;
  if (count % 10 == 0)
    LogInfo(item.Tag + std::to_string(count) + " files downloaded | #" + id);
}

bool Task4SharedDrive::IsVersionStored(const std::string& file_id, int64_t version) {
  std::vector<catalogue::BackupTeamFile> versions;
  {
    std::lock_guard lock(catalogue_mutex_);
    versions = TeamDriveDb->GetFileVersionsByFileID(file_id);
  }
  return std::any_of(versions.begin(), versions.end(),
                     [&](const catalogue::BackupTeamFile& v) { return v.Version == version; });
}

void Task4SharedDrive::RollbackRows(const std::string& file_id, const std::string& tag,
                                    bool cloned) {
  try {
    int32_t removed = 0;
    {
      std::lock_guard lock(catalogue_mutex_);
      // The item's own queued rows go first, as they would have been written before.
      WriteSnapshotRows();
      removed = SnapshotDb->RemoveFiles(std::map<std::string, int32_t>{{file_id, 0}});
    }
    if (removed <= 0)
      return;
    if (cloned) {
      SnapshotChangeCount += removed;
      return;
    }
    int32_t current = SnapshotChangeCount.load();
    while (!SnapshotChangeCount.compare_exchange_weak(current, std::max(current - removed, 0))) {
    }
  } catch (const std::exception& e) {
    LogWarn(tag + "Rollback snapshot failed: " + e.what() + " | #" + file_id);
  }
}

}  // namespace backup
