#pragma once
// The Gmail backup of one user in one run: labels, every message as a kind-30 store file in the
// user's "gmail" folder of the storage, message and thread rows in gmail.db9, and the mailbox's
// history id in gmail.cfg for the next run's incremental pass. StartBackupAsync lets no error
// out. Guarantees the next run relies on: a message row is written only after its object was
// stored, in groups of rows committed together (a run killed before a group's commit leaves its
// objects to be stored again under the same names); the history id moves on only when every new
// message got its object and row, so a failed message is fetched again later; gmail.db9 is
// uploaded whenever it may differ from its last good upload (a marker file beside it outlives a
// failed or killed run).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backuper_base.h"
#include "backup/gmail_thread_map.h"
#include "backup/item_row_group.h"
#include "records/gmail_message.h"

namespace catalogue {
class DBUserGmail;
}
namespace google {
class GoogleGmailApi;
struct GmailHistory;
}  // namespace google

namespace backup {

class Task4Gmail : public BackuperBase {
 public:
  // Sets up the storage provider, the settings and a Gmail client acting as the user. Errors of
  // the client set-up (an unusable key) reach the caller.
  Task4Gmail(std::shared_ptr<catalogue::DBDomainBackup> dbBackup, BackupTask backuptask,
             const std::string& user_email);
  ~Task4Gmail() override;

  void StartBackupAsync(std::stop_token stop) override;

  // Closes GmailDb; true when closed, already closed or never made.
  bool CloseDBAsync();
  // The ids the records add and do not delete, each once, in order of first addition.
  static std::vector<std::string> PrepareNewHistoryMessage(
      const std::vector<google::GmailHistory>& histories);

  using BackuperBase::IsCompress;

  std::string ConfigFileName = "gmail.cfg";
  std::unique_ptr<catalogue::DBUserGmail> GmailDb;
  std::unique_ptr<google::GoogleGmailApi> GmailApi;  // made by the constructor
  std::string ConfigFilePath;
  GmailThreadMap Threads;
  int32_t DownloadBatchSize = 15;
  // The message rows of stored objects are committed together, this many or after this long
  // on the task's clock, whichever comes first.
  size_t RowGroupSize = 300;
  std::chrono::milliseconds RowGroupWait{1000};
  bool DataChanged = false;
  bool FullSync = false;
  std::string RootFolderId;
  std::string PageToken;
  uint64_t HistoryId = 0;

 private:
  bool OpenDBAsync();
  bool SyncFromGoogleAsync();
  bool SyncHistoryAsync(const std::vector<google::GmailHistory>& records);
  bool SyncAllMessageAsync();
  // The ids the catalogue has no row of, in their order.
  std::vector<std::string> NotStoredYet(std::vector<std::string> ids);
  using RowGroup = ItemRowGroup<catalogue::BackupGmailMessage>;
  // Downloads the ids in groups of DownloadBatchSize and stores each message; every row held
  // is committed before it returns or throws.
  void DownloadInBatches(const std::vector<std::string>& ids);
  void DownloadBatch(const std::vector<std::string>& ids, RowGroup& rows);
  // Stores each message's object and holds its row in `rows`, committing the group when due.
  void ProcessRawMessageAsync(const std::vector<records::GmailMessage>& messages, RowGroup& rows);
  // The held rows in one transaction: thread rows, then message rows. A failed commit leaves
  // every message of the group for the next try.
  void CommitRowGroup(RowGroup& rows);
  catalogue::BackupGmailMessage GetBackuperMessageAsync(const records::GmailMessage& message);
  // The stored file's length, -1 when the object could not be stored. Cancellation passes.
  int64_t SyncMessageToStorageAsync(const records::GmailMessage& message,
                                    const std::string& object_name);
  bool UploadDBFilesAsync();

  // A message that could not be stored and may be on the next try.
  void RecordMessageFailure(const std::string& id, const std::string& text);
  // Leftovers of a killed run: the Gmail temp folder, half-written gmail.cfg files and a
  // partial download of gmail.db9.
  void CleanLeftovers();
  std::string ChangedMarkerPath() const;
  std::string TempFolder() const;
  void ThrowIfCancelled() const;

  // This run's accounting of the messages it set out to store.
  size_t wanted_ = 0;
  size_t stored_ = 0;
  bool retry_needed_ = false;         // a message or catalogue write failed and may succeed later
  bool catalogue_failed_ = false;     // a history change was not applied
  bool changed_before_open_ = false;  // the marker was there: an earlier run left changes
};

}  // namespace backup
