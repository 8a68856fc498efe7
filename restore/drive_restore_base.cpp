#include "restore/drive_restore_base.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>

#include "catalogue/db_user_drives.h"
#include "globals/ruv_globals_storage.h"
#include "google/google_api_exception.h"
#include "host/bulkhead.h"
#include "host/operation_canceled_exception.h"
#include "restore/item_fingerprint.h"
#include "restore/restore_texts.h"

namespace restore {
namespace {

using catalogue::BackupFile;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using catalogue::RuvDriveNode;
using catalogue::RuvDriveTree;

constexpr int32_t kMaxParallelUploads = 12;
constexpr char kParentFolderFailed[] = "Parent folder could not be created";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

bool HoldsCancellation(const std::exception& e) {
  if (dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr)
    return true;
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return HoldsCancellation(inner);
  } catch (...) {
  }
  return false;
}

}  // namespace

// The working state of one run.
struct DriveRestoreBase::Run {
  explicit Run(RuvDriveTree t) : tree(std::move(t)) {}

  RuvDriveTree tree;
  std::vector<RestoreLog> rows;      // in creation order
  std::vector<RuvDriveNode*> nodes;  // the node of each row
  std::set<const RuvDriveNode*> failed_folders;
  std::vector<size_t> to_upload;               // file rows whose folder exists
  std::map<std::string, BackupFile> versions;  // by version key
};

DriveRestoreBase::DriveRestoreBase(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                                   std::string account, std::string target_label,
                                   std::optional<std::string> target_drive_id,
                                   catalogue::RestoreJobDomain& task,
                                   const DriveRestoreTexts& texts)
    : RestoreBase(db, std::move(domain), task),
      account_(std::move(account)),
      target_label_(std::move(target_label)),
      target_drive_id_(std::move(target_drive_id)),
      texts_(texts),
      drive_api_(std::make_unique<google::GoogleDriveApi>()) {
  Storage = host::RuvGlobalsStorage::GetStorageProvider();
  PrepareGoogleApi(*drive_api_, google::GOOGLE_APP::DRIVES, account_, target_label_);
  drive_api_->Service = drive_api_->GetDriveService(drive_api_->GetCredential());
}

bool DriveRestoreBase::TryParseUidItem(const std::string& text, int32_t& uid) {
  std::string item = Trim(text);
  if (item.empty())
    return false;
  if (item.size() > 4 && item[4] == '_') {
    std::string head = item.substr(0, 4);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (head == "UUID")
      item = Trim(item.substr(5));
  }
  if (item.empty())
    return false;
  size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(item, &used, 10);
  } catch (const std::exception&) {
    return false;
  }
  if (used != item.size() || value < 1 || value > INT32_MAX)
    return false;
  uid = static_cast<int32_t>(value);
  return true;
}

std::string DriveRestoreBase::BuildVersionKey(const std::string& file_id, int64_t version) {
  return catalogue::FileVersionKey(file_id, version);
}

BackupFile DriveRestoreBase::CloneBackupFile(const BackupFile& version) {
  return version;
}

void DriveRestoreBase::CollectRestoreFileKeys(const RuvDriveNode& node,
                                              std::set<std::string>& keys) {
  std::vector<const RuvDriveNode*> pending{&node};
  while (!pending.empty()) {
    const RuvDriveNode* current = pending.back();
    pending.pop_back();
    for (const auto& child : current->Children()) {
      if (child->IsFolder())
        pending.push_back(child.get());
      else
        keys.insert(child->Value.UniqueIndexed());
    }
  }
}

bool DriveRestoreBase::IsCancellation(const std::exception& e) const {
  return CancelToken.stop_requested() || HoldsCancellation(e);
}

RuvDriveTree DriveRestoreBase::GetRestoreDatasFromDriveAsync() {
  catalogue::BackupFileSnapshot top;
  top.Name = TaskJson().To->TargetFolderName.value_or("");
  top.IsFolder = true;
  top.FileId = std::string();
  RuvDriveTree tree(std::move(top));
  if (TaskJson().Selection->SnapshotId < 1)
    throw std::runtime_error(kInvalidSnapshotId);
  AddSnapshotItems(tree);
  AppendDirectRestoreItems(tree);
  if (CancelToken.stop_requested())
    throw host::OperationCanceledException();
  return tree;
}

void DriveRestoreBase::AppendDirectRestoreItems(RuvDriveTree& tree) {
  const catalogue::TextList& items = TaskJson().Selection->Items;
  if (!items || items->empty())
    return;
  std::set<std::string> keys;
  CollectRestoreFileKeys(tree.Root(), keys);
  for (const catalogue::OptionalText& entry : *items) {
    if (CancelToken.stop_requested())
      throw host::OperationCanceledException();
    const std::string item = Trim(entry.value_or(""));
    if (item.empty())
      continue;
    std::optional<BackupFile> version;
    std::string key;
    int32_t uid = 0;
    if (TryParseUidItem(item, uid)) {
      version = GetFileDataByUId(uid);
      if (!version) {
        LogWarn("Restore item uid not found: " + item);
        continue;
      }
      key = version->UniqueIndexed();
    } else if (item.find("{\"$numberLong\"") != std::string::npos) {
      key = item;
    } else {
      continue;
    }
    if (key.empty() || keys.count(key) > 0)
      continue;
    if (!version)
      version = GetFileData(key);
    if (!version) {
      LogWarn(texts_.ItemNotFound + key);
      continue;
    }
    catalogue::BackupFileSnapshot file;
    file.FolderId = tree.Root().Value.FileId;
    file.FileId = version->FileId;
    file.Version = version->Version;
    file.Name = version->Name;
    tree.Root().AddChild(std::move(file));
    keys.insert(key);
  }
}

std::vector<RestoreLog> DriveRestoreBase::MakeRows(const RuvDriveTree& tree,
                                                   std::vector<RuvDriveNode*>& nodes) const {
  std::vector<RestoreLog> rows;
  const catalogue::DateTime now = catalogue::DateTime::Now();
  auto add = [&](RuvDriveNode& node, std::string source_key) {
    RestoreLog row;
    row.TID = Task().TID;
    row.ItemId = node.Value.FileId.value_or("");
    row.ItemDesc = node.Value.Name.value_or("");
    row.SourceKey = std::move(source_key);
    row.Status = RestoreStatus::Pending;
    row.RestoreAt = now;
    row.ErrorMsg = std::string();
    rows.push_back(std::move(row));
    nodes.push_back(&node);
  };
  for (RuvDriveNode* folder : tree.FindAllFolderNodes()) {
    add(*folder, "");
    for (const auto& child : folder->Children()) {
      if (!child->IsFolder())
        add(*child, child->Value.UniqueIndexed());
    }
  }
  return rows;
}

void DriveRestoreBase::StartRestoreAsync(std::stop_token stop) {
  if (!HasParameters())
    throw std::runtime_error(kMissingParameters);
  CancelToken = stop;
  Logger->debug("Restore files to {} started", target_label_);
  OpenDriveDatabase();
  struct Closing {
    DriveRestoreBase& restorer;
    ~Closing() { restorer.CloseDriveDatabase(); }
  } closing{*this};

  Run run(GetRestoreDatasFromDriveAsync());
  int64_t count = 0;
  RuvDriveTree::GetNodes(run.tree.Root(), count);
  if (count == 1) {
    LogWarn(kNothingToRestore);
    return;
  }
  SetTotalFiles(static_cast<int32_t>(count));
  LogInfo(std::to_string(count) + " files and folders to be restored");
  LogDebug("Restoring folders");

  run.rows = MakeRows(run.tree, run.nodes);
  std::vector<RestoreLog> inserted = RestoreDb().InsertRestoreLogs(run.rows);
  for (size_t i = 0; i < run.rows.size(); ++i) {
    if (i >= inserted.size() || inserted[i].UID <= 0)
      throw std::runtime_error("Failed to insert restore logs");
    run.rows[i].UID = inserted[i].UID;
  }
  CreateFolders(run);
  UploadFiles(run);
}

void DriveRestoreBase::FailPending(std::vector<RestoreLog>& rows, const std::vector<size_t>& which,
                                   const std::string& text, const char* persist_failure) {
  std::vector<RestoreLog> failed;
  for (size_t i : which) {
    if (rows[i].Status != RestoreStatus::Pending)
      continue;
    Fail(rows[i], text);
    failed.push_back(rows[i]);
  }
  if (!failed.empty() && PersistRestoreLogs(failed) < static_cast<int32_t>(failed.size()))
    throw std::runtime_error(persist_failure);
}

LandedIndex& DriveRestoreBase::FolderIndex(const std::string& folder_id) {
  std::lock_guard lock(indexes_mutex_);
  std::unique_ptr<LandedIndex>& index = indexes_[folder_id];
  if (!index) {
    index = std::make_unique<LandedIndex>([this, folder_id](std::stop_token stop) {
      std::vector<ContainerItem> items;
      for (const records::DriveFile& child : drive_api_->ListChildrenAsync(folder_id, stop)) {
        const bool folder = child.MimeType.value_or("") == google::kFolderMimeType;
        items.push_back(
            {DriveFingerprint(child.Name.value_or(""), folder), {child.Id.value_or(""), ""}});
      }
      return items;
    });
  }
  return *index;
}

std::shared_ptr<std::mutex> DriveRestoreBase::NameLock(const std::string& folder_id,
                                                       const std::string& name) {
  std::lock_guard lock(indexes_mutex_);
  std::shared_ptr<std::mutex>& entry = name_locks_[folder_id + "/" + name];
  if (!entry)
    entry = std::make_shared<std::mutex>();
  return entry;
}

void DriveRestoreBase::CreateFolders(Run& run) {
  std::vector<size_t> all(run.rows.size());
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = i;
  for (size_t r = 0; r < run.rows.size(); ++r) {
    RuvDriveNode* folder = run.nodes[r];
    if (!folder->IsFolder())
      continue;
    RestoreLog& row = run.rows[r];
    const bool top = folder->Parent() == nullptr;
    const std::string name = folder->Value.Name.value_or("");
    try {
      if (CancelToken.stop_requested())
        throw host::OperationCanceledException();
      if (!top && run.failed_folders.count(folder->Parent()) > 0)
        throw std::runtime_error(kParentFolderFailed);
      MarkInFlight({&row});
      std::string id;
      if (top) {
        // Nothing of this run is there yet to look in: a top folder in doubt fails.
        id = drive_api_->NewFolderAsync(name, target_drive_id_, CancelToken).Id.value_or("");
        LogTrace(name + ":  Root folder/" + id);
        RecordContainer(id, SourceTempFolder());
      } else {
        const std::string parent = folder->Parent()->Value.FileId.value_or("");
        const std::string fingerprint = DriveFingerprint(name, true);
        LandedIndex& index = FolderIndex(parent);
        bool found = false;
        google::LandedLookup lookup = LookupNotingFound(index, fingerprint, found);
        id = drive_api_->NewFolderAsync(name, parent, CancelToken, lookup).Id.value_or("");
        if (!found)
          index.NoteConfirmed(fingerprint);
        LogTrace(name + ": " + parent + "/" + id);
      }
      folder->Value.FileId = id;
      Succeed(row, "", 0);
    } catch (const std::exception& e) {
      if (IsCancellation(e)) {
        Fail(row, kUserCancelled);
        PersistRestoreLog(row);
        FailPending(run.rows, all, kUserCancelled, texts_.FolderCancelPersist);
        throw host::OperationCanceledException();
      }
      Fail(row, e.what());
      run.failed_folders.insert(folder);
      if (top) {
        PersistRestoreLog(row);
        LogError("Unable to create top folder, exit!");
        FailPending(run.rows, all,
                    std::string("Target restore root could not be created: ") + e.what(),
                    "Failed to persist logs after target root creation failed");
        throw std::runtime_error("Unable to create restore folder");
      }
    }
    PersistRestoreLog(row);
  }
}

void DriveRestoreBase::UploadFiles(Run& run) {
  const int32_t parallel = std::clamp(WorkThreads, 1, kMaxParallelUploads);
  LogDebug("Restoring files");
  std::vector<size_t> file_rows;
  for (size_t r = 0; r < run.rows.size(); ++r) {
    if (!run.nodes[r]->IsFolder())
      file_rows.push_back(r);
  }
  if (file_rows.empty()) {
    LogInfo("No files to restore");
    return;
  }
  for (size_t r : file_rows) {
    RestoreLog& row = run.rows[r];
    const RuvDriveNode* folder = run.nodes[r]->Parent();
    if (run.failed_folders.count(folder) > 0) {
      Fail(row, kParentFolderFailed);
      PersistRestoreLog(row);
      continue;
    }
    row.TargetKey = folder->Value.FileId.value_or("");
    run.to_upload.push_back(r);
  }

  std::vector<std::string> keys;
  for (size_t r : run.to_upload) {
    const std::string& key = run.rows[r].SourceKey;
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
      keys.push_back(key);
  }
  if (!keys.empty()) {
    for (BackupFile& version : GetFileDatas(keys))
      run.versions[version.UniqueIndexed()] = std::move(version);
    for (const std::string& key : keys) {
      if (run.versions.count(key) > 0)
        continue;
      if (std::optional<BackupFile> version = GetFileData(key))
        run.versions[key] = std::move(*version);
    }
  }

  // The uploads' outcomes go with the next marks; those left are written, and the content
  // files deleted, once the uploads have ended, on every way out (declared before the bulkhead,
  // which waits for them).
  struct AfterUploads {
    DriveRestoreBase& restorer;
    ~AfterUploads() {
      restorer.FlushRestoreLogs();
      restorer.RemoveContentFiles();
    }
  } after_uploads{*this};
  // Declared before the bulkhead, whose destruction waits for the uploads that use them.
  std::mutex mutex;
  std::condition_variable ended;
  int32_t running = 0;
  bool cancelled = false;
  std::vector<std::shared_future<void>> uploads;
  host::Bulkhead bulkhead(parallel);
  auto wait_all = [&] {
    for (std::shared_future<void>& upload : uploads)
      upload.wait();
  };
  // The rows of the next uploads are marked as sent together, one write a group of rows; a row
  // marked but never sent is simply not found when a kill is settled.
  auto mark_ahead = [&](size_t from) {
    std::vector<RestoreLog*> rows;
    for (size_t i = from; i < run.to_upload.size() && rows.size() < kLogGroupRows; ++i) {
      RestoreLog& ahead = run.rows[run.to_upload[i]];
      if (run.versions.count(ahead.SourceKey) > 0)
        rows.push_back(&ahead);
    }
    MarkInFlight(std::move(rows));
  };
  try {
    for (size_t i = 0; i < run.to_upload.size(); ++i) {
      const size_t r = run.to_upload[i];
      if (CancelToken.stop_requested())
        throw host::OperationCanceledException();
      RestoreLog& row = run.rows[r];
      auto version = run.versions.find(row.SourceKey);
      if (version == run.versions.end()) {
        LogWarn("Backup file not found: " + row.SourceKey);
        Fail(row, "Backup file not found: " + row.SourceKey);
        PersistRestoreLog(row);
        continue;
      }
      if (row.ErrorMsg.value_or("") != kInFlightText)
        mark_ahead(i);
      {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return running < parallel || cancelled; });
        if (cancelled)
          throw host::OperationCanceledException();
        ++running;
      }
      uploads.push_back(bulkhead.SubmitAsync([this, &run, &mutex, &ended, &running, &cancelled, r,
                                              copy = CloneBackupFile(version->second)]() mutable {
        const bool stopped = UploadOne(run.rows[r], copy);
        std::lock_guard lock(mutex);
        --running;
        cancelled = cancelled || stopped;
        ended.notify_all();
      }));
    }
    wait_all();
    if (cancelled)
      throw host::OperationCanceledException();
  } catch (const host::OperationCanceledException&) {
    wait_all();
    FlushRestoreLogs();
    FailPending(run.rows, run.to_upload, kUserCancelled, texts_.UploadCancelPersist);
    throw;
  }
}

bool DriveRestoreBase::UploadOne(RestoreLog& row, BackupFile& version) {
  bool cancelled = false;
  try {
    if (CancelToken.stop_requested())
      throw host::OperationCanceledException();
    const std::string result = UploadDriveFileAsync(row.TargetKey, version, row);
    if (result == kSuccess)
      Succeed(row, kSuccess, version.Size);
    else
      Fail(row, result);
  } catch (const std::exception& e) {
    if (IsCancellation(e)) {
      Fail(row, kUserCancelled);
      cancelled = true;
    } else {
      LogTrace(google::FullErrorText(e));
      LogTrace(e.what());
      Fail(row, e.what());
    }
  }
  DeferRestoreLogs({row});
  return cancelled;
}

}  // namespace restore
