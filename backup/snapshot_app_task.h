#pragma once
// The run that the Calendar, Tasks and Contacts backups share: open the data catalogue, a new
// snapshot copied from the previous one and the snapshot log; list the containers and bring the
// snapshot and the data catalogue up to date (the application's part); log the run's row, close
// and upload. The log row names the new snapshot exactly when that snapshot is kept and uploaded.
// A run's snapshot number and row time lie above every logged row, so two runs in one second
// never share a file. A run that wrote something leaves a marker until all uploads succeeded,
// so that the next run uploads what an interrupted one left only local.
#include <cstdint>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

#include "backup/backuper_base.h"
#include "backup/conversion_log.h"

namespace catalogue {
class DBUserBase;
class DBUserSnapshotLogs;
}  // namespace catalogue
namespace google {
class GoogleApiBase;
}

namespace backup {

// What differs between the three applications: their catalogue folder and texts.
struct SnapshotAppTexts {
  google::GOOGLE_APP App;
  const char* DataLabel;      // "Calendar database"
  const char* SnapshotLabel;  // "Calendar snapshot"
  const char* LogLabel;       // "Calendar snapshot log"
  const char* StartLine;
  const char* EmptyListLine;
  const char* CountLine;
  const char* ContainersSavedLine;
  bool ContainersSavedAtDebug;
  // A failed container write: the prefix and the catalogue's last error, or the fallback when
  // that is empty and a fallback is given.
  const char* ContainerWriteFailed;
  const char* ContainerWriteFallback;
  const char* ClosingLine;  // empty: none
  const char* UploadLine;
  const char* FailedSyncLine;
  bool CancelLineOnFailedSync;  // a cancelled sync logs its own line at info level
  const char* NoSnapshotName;
  bool CompletionAfterFailedOpen;
  const char* LogSavedLine;  // followed by the row's time
  bool LogSavedOutcome;      // then " successfully" or " failed"
  const char* LogSaveError;
  const char* OpenError;  // an unexpected failure while opening, followed by its message
  // Unexpected failures of opening and of the log row are first logged with the common texts
  // ("Error opening databases: ", "Error saving snapshot log: "), as rows have their own.
  bool LogsCommonErrorFirst;
};

class SnapshotAppTask : public BackuperBase {
 public:
  ~SnapshotAppTask() override;

  void StartBackupAsync(std::stop_token stop) override;

  // The run's state, readable once the run has ended.
  int32_t PreviousSnapshotId = 0;
  bool SnapshotChanged = false;
  bool DataChanged = false;
  // The number of the new snapshot; 0 before it is made.
  int32_t NewSnapshotNumber() const { return new_number_; }

  // The marker left beside the catalogue files while a run's writes are not all uploaded.
  static constexpr const char* kPendingUploadFile = "upload.pending";

 protected:
  explicit SnapshotAppTask(const SnapshotAppTexts& texts);

  // For the constructors: the client fields every application sets, from the task's settings.
  void FillApi(google::GoogleApiBase& api, google::GOOGLE_APP code);

  // The application's part. The files are open; Make* only construct.
  virtual std::unique_ptr<catalogue::DBUserBase> MakeDataDb() = 0;
  virtual std::unique_ptr<catalogue::DBUserBase> MakeSnapshotDb(int32_t number) = 0;
  // Lists the containers at Google and keeps them; their number.
  virtual size_t ListContainers() = 0;
  // Stores the kept containers into the snapshot; the number of changes, -1 on failure.
  virtual int32_t SaveContainers() = 0;
  // Brings the entries and the data catalogue up to date; false when the sync must fail.
  virtual bool SyncEntries() = 0;
  // Drops the client.
  virtual void ReleaseApi() = 0;

  // For SyncEntries: a positive snapshot change count (logged with its line at debug level)
  // and a positive count of new versions.
  void RecordSnapshotChanges(int32_t changes, const std::string& line);
  void RecordNewVersions(int32_t stored, const std::string& line);
  void ThrowIfCancelled() const;
  ConversionLog ConversionLines() const;

  catalogue::DBUserBase& DataDb() { return *data_; }
  catalogue::DBUserBase& SnapshotDb() { return *snapshot_; }

 private:
  bool OpenDBAsync();
  void OpenDBSteps(bool& opened);
  bool SyncFromGoogleAsync();
  int32_t SyncSteps();
  bool SaveSnapshotLog();
  // Closes the files; the new snapshot is deleted unless the written row names it.
  bool CloseDBAsync();
  bool UploadDBToStorageAsync();
  // Uploads each snapshot a row names that the storage lacks and that is here.
  bool UploadLoggedSnapshots();
  // Readies the file before it is opened (PrepareCatalogueFile); false when it is not to be.
  bool Prepared(const catalogue::DBUserBase& file);
  // Deletes the snapshot files numbered above the oldest logged run that no row names (those of
  // failed or killed runs); no later row will name them.
  void DeleteUnloggedSnapshots(int32_t oldest_run);
  std::string PendingMarkerPath() const;
  void ReleaseFiles();
  bool NamesNewSnapshot() const {
    return SnapshotChanged || DataChanged || PreviousSnapshotId == 0;
  }
  int32_t UnixNow() const;

  const SnapshotAppTexts& texts_;
  std::unique_ptr<catalogue::DBUserBase> data_;
  std::unique_ptr<catalogue::DBUserBase> snapshot_;
  std::unique_ptr<catalogue::DBUserSnapshotLogs> log_;
  int32_t new_number_ = 0;
  int32_t last_run_ = 0;
  std::set<int32_t> logged_snapshots_;  // the numbers the rows name at open
  bool pending_at_open_ = false;
  bool row_written_ = false;
  bool row_names_new_ = false;
};

}  // namespace backup
