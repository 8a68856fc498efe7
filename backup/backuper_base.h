#pragma once
// The services every backup task shares: log lines with the task's prefix, the error history of
// the run and the highest error level, the status, closing and uploading catalogue and
// sync-state files, saving blobs with retries and deleting without letting a failure escape,
// and opening a Drive local index (rebuilt from the storage when its file is missing). The
// operations pass on only cancellations (host::OperationCanceledException) and the rebuild's
// errors. PushErrorHistoryItem, the log lines and SaveBlobWithRetryAsync may run on several
// flows of one task at once. A log line or error row never shows the key or the password.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "backup/backup_task.h"
#include "backup/backuper_usage.h"
#include "backup/catalogue_file_recovery.h"
#include "backup/concurrent_queue.h"
#include "backup/error_level.h"
#include "backup/following_clock.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/catalogue_enums.h"
#include "catalogue/local_index_file.h"
#include "google/clock.h"
#include "storage/Store/config_util.h"

namespace catalogue {
class DBDomainBackup;
class DBLocalIndex;
class DBObjectBase;
}  // namespace catalogue
namespace storage {
class IStorageProvider;
class Stream;
}  // namespace storage

namespace backup {

class BackuperBase : public BackuperUsage {
 public:
  // Attempts of every storage write of the tasks.
  static constexpr int32_t kSaveAttempts = 3;

  ~BackuperBase() override;

  // The whole backup of the task; blocks until it has ended and lets no error out.
  virtual void StartBackupAsync(std::stop_token stop) = 0;

  // One line at that level on "SysLogger": the job prefix and the text.
  void LogTrace(const std::string& text) const;
  void LogDebug(const std::string& text) const;
  void LogInfo(const std::string& text) const;
  void LogWarn(const std::string& text) const;
  void LogError(const std::string& text) const;
  // "#B0012 CALENDARS/user@example.com: ", for a shared drive "#B0012 SHAREDDRIVES/#<id>: ".
  std::string JobPrefix() const;

  // Logs the text whole and queues one error row; a text holding " | " after its second
  // character keeps only what follows the last " | " in the row.
  void PushErrorHistoryItem(const std::string& text, ErrorLevel level);
  // Whether the failure is Google's spent daily quota (google::IsDailyLimitRefusal), which
  // ends the task: the first one queues its row, and DailyQuotaSpent tells the task's other
  // flows to start nothing more. Safe on several flows at once.
  bool RecordDailyQuotaSpent(const std::exception& error);
  bool DailyQuotaSpent() const { return daily_quota_spent_.load(); }
  // Status and StatusMsg from the code (0 and 5 also stamp StartAt), then ErrorCount.
  void UpdateHistoryStatus(int32_t code);
  void UpdateHistoryStatus(catalogue::BackupRestoreStatus code) {
    UpdateHistoryStatus(static_cast<int32_t>(code));
  }
  // Sets ErrorCount and inserts every queued row into DbBackup in one call; the queue stays.
  void SaveErrorHistory();

  // Closes each present file in order, visiting all; a failed close pushes an error row.
  // True when none failed.
  bool CloseDatabases(const std::vector<catalogue::DBObjectBase*>& files);
  // Readies a catalogue file before it is opened (CatalogueFileRecovery over the task's storage
  // and settings); Failed pushes the task's error row. Storage and filesystem errors pass on.
  CatalogueFileRecovery::Outcome PrepareCatalogueFile(const std::string& path,
                                                      const std::string& blob_name);
  // The sync-state file's record (storage::ConfigUtil); a damaged file is kept beside it under
  // its damaged name and the empty state comes back, so that the run lists every item again.
  storage::ConfigFileData ReadSyncState(const std::string& path, uint8_t kind);
  // Opens the index; first, when its file is missing or damaged (kept aside then) and automatic
  // restore is on, rebuilds it from the sizes of the stored paths' metadata objects (path +
  // ".json"). A damaged file without restore, or one the password does not open, pushes an error
  // row naming it and gives false. The rebuild's failures and a cancellation reach the caller;
  // no temporary file stays behind.
  bool OpenDriveLocalIndexAsync(catalogue::DBLocalIndex& index,
                                const std::vector<catalogue::OptionalText>& stored_paths);
  // True at once when `upload` is false. Uploads a closed catalogue file under its
  // DBFileNameBase; DBUsed grows by its length (`full`) or by its growth since opening.
  bool UploadDatabaseFileAsync(catalogue::DBObjectBase* file, bool upload, const std::string& name,
                               bool full);
  // Uploads a local sync-state file; DBUsed grows by its length when `count` is true.
  bool UploadConfigurationFileAsync(const std::string& blob_name, const std::string& path,
                                    const std::string& name, bool count);
  // Saves the file into "rarozurid" and records it in UploadedFiles; false (with an error row)
  // when that failed.
  bool UploadIndexedFileAsync(const std::string& blob_name, const std::string& path, int64_t size,
                              const std::string& name, int64_t used);

  // When a saved object is durable: on return, or once MakeDeferredSavesDurable returned true
  // (for objects whose catalogue rows are committed in a group after that call).
  enum class Durability { OnReturn, Deferred };
  // Up to `attempts` saves, waiting counter × 500 ms after each failure; false (logged) when
  // every attempt failed. A cancellation passes on unchanged and is never retried.
  bool SaveBlobWithRetryAsync(const std::string& container, const std::string& blob_name,
                              const std::string& path, std::stop_token stop, int32_t attempts,
                              Durability durability = Durability::OnReturn);
  // The same for bytes in a seekable stream, stored from its start at every attempt.
  bool SaveBlobStreamWithRetryAsync(const std::string& container, const std::string& blob_name,
                                    storage::Stream& source, std::stop_token stop, int32_t attempts,
                                    Durability durability = Durability::OnReturn);
  // Makes every deferred save that returned so far durable; false (logged) when the storage
  // could not, and then those objects may be lost.
  bool MakeDeferredSavesDurable();
  // Whether a stored version may be reused: it has no object (blank name), or its object is in
  // "rarozurid". A version may outlive its object when a clean-up was cut short.
  bool IsReusableObjectAsync(const std::string& blob_name);
  // The storage folder that holds the task's objects and catalogue copies: domain/user/<app>,
  // for a shared drive domain/teamdrives/<drive>.
  std::string StoragePrefix() const;
  // The first step of every task: removes what earlier, killed runs of this task left: uploads
  // under StoragePrefix in the storage, and in the same folder of the catalogue half-written
  // sync-state files and snapshot logs whose files are gone. A failure other than a
  // cancellation is only logged.
  void DeleteLeftoversAsync();
  // A failure other than a cancellation is only logged.
  void DeleteBlobSafeAsync(const std::string& container, const std::string& blob_name);
  // Every failure is only logged.
  void DeleteFileAsync(const std::string& path);

  // Test seams: the clock of retry waits, StartAt, Duration and error rows (default: the
  // system clock), and the task's storage provider.
  void SetClock(std::shared_ptr<google::Clock> clock);
  void SetStorage(std::shared_ptr<storage::IStorageProvider> provider);
  google::Clock& TaskClock() const { return *clock_; }
  // The clock for the task's Google clients: it follows SetClock, also one made later.
  std::shared_ptr<google::Clock> GoogleClock() const { return clock_; }
  // The local time now on the task's clock.
  catalogue::DateTime LocalNow() const;

  std::shared_ptr<spdlog::logger> Logger;  // "SysLogger"
  BackupTask TaskInfo;
  std::shared_ptr<catalogue::DBDomainBackup> DbBackup;
  std::shared_ptr<storage::IStorageProvider> Storage;
  std::string DBPassword;  // of the catalogue files: never logged
  std::stop_token CancelToken;
  ConcurrentQueue<catalogue::BackupHistoryError> ErrorHistory;
  ConcurrentQueue<catalogue::LocalIndexFile> UploadedFiles;

 protected:
  BackuperBase();

  // For the application constructors: the task's record and catalogue, a storage provider made
  // from the loaded settings and the settings the tasks read (defaults without loaded settings).
  void InitTask(std::shared_ptr<catalogue::DBDomainBackup> db_backup, BackupTask task);
  // The ending of a run that escaped the steps: a cancellation pushes "User cancelled" at level
  // Domain with status 25, any other error "Unexpected error: " + its message with status 20.
  void RecordRunError(const std::exception& error);
  // The steps that end every run: empties UploadedFiles, sets Duration, saves the error history
  // and logs "Completed in <Duration>s: <status name>".
  void FinishRun();

  // The loaded settings, read by InitTask.
  bool IsCompress = true;
  std::string IndexDBPath;
  bool IsAutoRestoreDBFromStore = false;
  std::optional<std::string> Proxy;
  int32_t NetworkTimeout = 120;

 private:
  // The retry loop of the saves: `save` true or throwing, up to `attempts` times.
  bool RetrySave(const std::function<bool()>& save, std::stop_token stop, int32_t attempts);
  // The text with the key and the password masked.
  std::string Masked(std::string text) const;
  void Log(spdlog::level::level_enum level, const std::string& text) const;
  void DeleteCatalogueLeftovers();
  void RebuildDriveLocalIndex(catalogue::DBLocalIndex& index,
                              const std::vector<catalogue::OptionalText>& stored_paths);

  std::shared_ptr<FollowingClock> clock_;
  std::atomic<bool> daily_quota_spent_{false};
  // The instant StartAt stands for: Duration is measured from it, as the local clock may jump.
  std::chrono::system_clock::time_point start_instant_;
  // The pieces of the key that Masked hides, worked out once per key.
  mutable std::mutex mask_mutex_;
  mutable std::string masked_key_;
  mutable std::vector<std::string> key_secrets_;
};

}  // namespace backup
