// One file of a Drive run: a shortcut follows its target, a version reuses a stored object of
// the same content, else the content is transferred; then the version is recorded. Whatever
// ends without a recorded version takes the file's own snapshot entries out.
#include "backup/drive_content_sync.h"
#include "backup/drive_object_name.h"
#include "backup/drive_shortcut_target.h"
#include "backup/task4_drive.h"
#include "backup/task4_drive_version.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "google/google_drive_api.h"
#include "google/media_downloader.h"
#include "host/operation_canceled_exception.h"
#include "records/drive_file.h"

namespace backup {
namespace {

// Takes the raw number because MaxErrorLevel is read as one; a value outside the enum still gets a
// printable name.
const char* DriveErrorLevelName(int32_t level) {
  switch (level) {
    case static_cast<int32_t>(ErrorLevel::NoError):
      return "NoError";
    case static_cast<int32_t>(ErrorLevel::Task):
      return "Task";
    case static_cast<int32_t>(ErrorLevel::Domain):
      return "Domain";
    case static_cast<int32_t>(ErrorLevel::All):
      return "All";
    default:
      return "Unknown";
  }
}

}  // namespace

// True means the version was handed to rows_, not that it is committed; EndRows deals with a
// commit that fails later. Exceptions from the transfer end here as false, so one bad file does
// not stop the caller's run.
bool Task4Drive::BackupOneFile(records::DriveFile& file) {
  std::string id = file.Id.value_or("");
  std::string name = file.Name.value_or("");
  std::string tag = DriveContentSync::ThreadTag();
  bool stored = false;
  try {
    ThrowIfCancelled();
    stored = DownloadDriveFileAsync(file, tag);
  } catch (const std::exception& e) {
    // A cancel shows up either as its own exception or as a request broken off by the stop token.
    // The second counts only once a stop was requested, so an ordinary network failure is still
    // reported as an error.
    bool cancelled = dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
                     (CancelToken.stop_requested() && google::IsInterruptedRequest(e, CancelToken));
    if (cancelled)
      LogTrace("#" + id + " " + name + " | User cancelled...");
    else if (!RecordDailyQuotaSpent(e))
      PushErrorHistoryItem("Download file " + name + " failed: " + e.what(), ErrorLevel::Task);
  } catch (...) {
    PushErrorHistoryItem("Download file " + name + " failed: unknown error", ErrorLevel::Task);
  }
  // Covers plain false returns as well as exceptions, since the pairing saved the snapshot entry
  // before any transfer began.
  if (!stored)
    LeaveSnapshot(id, name, tag);
  return stored;
}

void Task4Drive::LeaveSnapshot(const std::string& file_id, const std::string& name,
                               const std::string& tag) {
  try {
    int32_t removed = SnapshotDb->DeleteFileById(file_id);
    if (removed > 0) {
      // A file listed under two folders has two entries, so the count drops by what was removed:
      // 120 with 2 removed leaves 118.
      SnapshotItemCount -= removed;
      LogError(tag + "Remove file from snapshot: #" + file_id + " " + name);
      return;
    }
    // Every file given to a transfer has an entry: none removed means the removal failed.
    PushErrorHistoryItem(tag + "Failed to remove file from snapshot: #" + file_id + " " + name,
                         ErrorLevel::Task);
  } catch (const std::exception& e) {
    LogWarn(tag + "Failed to remove file from snapshot: " + e.what());
  }
  // Reached when nothing was removed or the removal threw; the successful path has already
  // returned.
  snapshot_unsound_ = true;
}

bool Task4Drive::DownloadDriveFileAsync(records::DriveFile& file, const std::string& tag) {
  int32_t level = MaxErrorLevel.load();
  bool cancelled = CancelToken.stop_requested();
  // Checked before any request is made, so files still waiting end quickly once the run has to
  // stop. An error level below Domain does not halt the others.
  if (level >= static_cast<int32_t>(ErrorLevel::Domain) || cancelled || DailyQuotaSpent()) {
    LogDebug(tag + "Sync. halted | #" + file.Id.value_or("") +
             " | ErrLevel: " + DriveErrorLevelName(level) +
             " | IsCancellationRequested: " + (cancelled ? "True" : "False"));
    return false;
  }
  // Built from the listed file, before a shortcut is followed, so the version keeps the shortcut's
  // own id even when its content comes from the target.
  catalogue::BackupFile record = DriveVersionRecord(file);
  std::string version = file.Version ? std::to_string(*file.Version) : std::string();
  LogDebug(tag + "Syncing file: #" + file.Id.value_or("") + " " + file.Name.value_or("") +
           " | Ver. " + version);

  records::DriveFile target;
  // The lambda below captures this pointer by reference, so its messages name the target once
  // current is redirected.
  const records::DriveFile* current = &file;
  auto line = [&](const std::string& text) {
    return tag + text + ": #" + current->Id.value_or("") + " " + current->Name.value_or("") +
           " | Ver. " + version;
  };
  bool exists = false;
  std::optional<catalogue::LocalIndexFile> indexed;
  if (file.MimeType == google::kShortcutMimeType) {
    // The listing's own details are used when present; the extra request is made only without
    // them.
    std::optional<records::ShortcutDetailsData> details = file.ShortcutDetails;
    if (!details)
      details = DriveApi->GetDriveFileShortcutDetailsAsync(file.Id.value_or(""), CancelToken)
                    .ShortcutDetails;
    std::string target_id = details ? details->TargetId.value_or("") : std::string();
    if (target_id.empty()) {
      PushErrorHistoryItem("Shortcut details unavailable for file #" + file.Id.value_or(""),
                           ErrorLevel::Task);
      return false;
    }
    // A target version added earlier in this run may still be waiting in rows_, where the database
    // query below would miss it.
    rows_->FlushIfHeld([&](const catalogue::BackupFile& held) { return held.FileId == target_id; });
    std::vector<catalogue::BackupFile> versions = DrivesDb->GetFileVersionsByFileID(target_id);
    const catalogue::BackupFile* lent =
        ShortcutTargetVersion(versions, ListedVersionOf(listed_versions_, target_id));
    // A catalogue row alone is not enough: the object it names must also pass the reuse check.
    // Otherwise the target's metadata is fetched and the code below treats the target as the
    // content to store.
    if (lent != nullptr && IsReusableObjectAsync(lent->RemotePath.value_or(""))) {
      record.RemotePath = lent->RemotePath;
      record.FileSize = lent->FileSize;
      record.Size = lent->Size;
      LogTrace(line("File exists"));
      exists = true;
      ++DeduplicatedCount;
    } else {
      LogDebug("Google Shortcut file, redirect to target file: " + target_id);
      target = DriveApi->GetDriveFileMetaAsync(target_id, CancelToken);
      current = &target;
      record.MimeType = target.MimeType.value_or("");
      ++ShortcutResolvedCount;
    }
  }
  int64_t size = current->Size.value_or(0);
  std::string md5 = current->Md5Checksum.value_or("");
  // A listed size of 0 skips the search, while an unlisted size is searched as 0. Content without
  // a checksum cannot be matched and is transferred.
  if (!exists && !(current->Size && size == 0) && !md5.empty()) {
    // Must come before MayHoldContent, which knows only committed checksums; a held row with the
    // same content would otherwise be missed and the content sent twice.
    rows_->FlushIfHeld([&](const catalogue::BackupFile& held) { return held.md5Checksum == md5; });
    std::optional<catalogue::BackupFile> same;
    if (MayHoldContent(md5))
      same = DrivesDb->GetFilePathDataByMd5(md5, size);
    if (same && IsReusableObjectAsync(same->RemotePath.value_or(""))) {
      exists = true;
      record.RemotePath = same->RemotePath;
      record.FileSize = same->FileSize;
      // The version adds no stored bytes of its own. For a 5,000-byte duplicate, FileSize is
      // copied from the earlier version and Size is 0.
      record.Size = 0;
      LogTrace(line("File exists"));
      ++DeduplicatedCount;
    }
  }
  ThrowIfCancelled();
  if (!exists) {
    // Uses the record's id and version, so content fetched through a shortcut is stored under the
    // shortcut's name, not the target's.
    std::optional<std::string> object =
        DriveObjectName(DrivesDb->ServiceFolder(), record.FileId.value_or(""), record.Version);
    if (!object) {
      PushErrorHistoryItem(UnsafeDriveIdMessage(record.FileId.value_or("")), ErrorLevel::Task);
      return false;
    }
    record.RemotePath = *object;
    DriveContentResult result = content_->SyncFileAsync(*current, *object, tag, CancelToken);
    // Negative means failure; 0 or more is taken as stored.
    if (result.StoredSize < 0) {
      LogError(tag + "Download file failed: #" + current->Id.value_or("") + " " +
               current->Name.value_or("") + " | Ver. " + version);
      return false;
    }
    // Size is what storage holds, header and JSON included, while FileSize is the content alone.
    record.Size = result.StoredSize;
    record.FileSize = result.ContentSize;
    indexed = std::move(result.Indexed);
  }
  // A cancel during the transfer throws here, so no row is added and BackupOneFile takes out the
  // snapshot entry.
  ThrowIfCancelled();
  SnapshotChanged = true;
  record.BackupAt = LocalNow();
  // Only queues the version. The tag travels along so that EndRows can log under the tag of the
  // thread that made the transfer.
  rows_->Add({std::move(record), std::move(indexed), tag});
  return true;
}

// Succeeds only if both writes report full counts: 10 items, 4 of them with an index entry, need 4
// and then 10. A short index write returns before any version row is inserted.
bool Task4Drive::CommitRows(std::vector<DriveRowItem>& items) {
  std::vector<catalogue::LocalIndexFile> indexed;
  std::vector<catalogue::BackupFile> versions;
  versions.reserve(items.size());
  for (const DriveRowItem& item : items) {
    if (item.Indexed)
      indexed.push_back(*item.Indexed);
    versions.push_back(item.Version);
  }
  // The index first: a committed version row always has its metadata object indexed.
  if (!indexed.empty() &&
      LocalIndexDb->ReplaceLocalFiles(indexed) != static_cast<int32_t>(indexed.size()))
    return false;
  return DrivesDb->InsertBackupFiles(versions) == static_cast<int32_t>(versions.size());
}

// False spares a database query: the catalogue held no versions at the start and this run has
// committed none with this checksum.
bool Task4Drive::MayHoldContent(const std::string& md5) {
  // With earlier versions present, or when their keys could not be read, the set below is
  // incomplete and cannot rule anything out.
  if (versions_at_start_)
    return true;
  std::lock_guard lock(committed_content_mutex_);
  return committed_content_.contains(md5);
}

// Finishes an item once the outcome of its commit is known. BackupOneFile has already returned
// true for it, so a failed commit must take the snapshot entry out here.
void Task4Drive::EndRows(DriveRowItem& item, bool committed) {
  const std::string id = item.Version.FileId.value_or("");
  const std::string name = item.Version.Name.value_or("");
  if (!committed) {
    PushErrorHistoryItem(item.Tag + "Insert backup record failed: #" + id + " " + name,
                         ErrorLevel::Task);
    LeaveSnapshot(id, name, item.Tag);
    return;
  }
  const std::string md5 = item.Version.md5Checksum.value_or("");
  if (!md5.empty()) {
    // Added only after the commit, so a match in MayHoldContent stands for a row the database can
    // return.
    std::lock_guard lock(committed_content_mutex_);
    committed_content_.insert(md5);
  }
  ++StoredVersionCount;
  // The copy keeps the test and the message below on the same number, even if ItemCount moves on
  // meanwhile.
  int32_t count = ++ItemCount;
  LogDebug(item.Tag + "Successfully backed up: #" + id + " " + name + " | Ver. " +
           std::to_string(item.Version.Version));
  if (count % 10 == 0)
    LogDebug(item.Tag + std::to_string(count) + " files backed up");
}

}  // namespace backup
