/*
 * Backs up one user's mailbox by turning messages into storage objects and catalogue rows, then
 * uploading the catalogue. StartBackupAsync opens the database, lets SyncFromGoogleAsync pick the
 * incremental or the full pass, and uploads once the database is closed. Both passes drop ids that
 * already have rows and send the rest through DownloadInBatches, which stores the objects and
 * commits their rows in groups. A failed message does not stop the pass; it sets retry_needed_,
 * which keeps HistoryId from moving forward. The new HistoryId is written to the configuration
 * file only after the database upload succeeded.
 */
#include "backup/task4_gmail.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "backup/gmail_history_entries.h"
#include "backup/gmail_message_row.h"
#include "backup/gmail_store_object.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_user_gmail.h"
#include "globals/ruv_globals_catalogue.h"
#include "google/gmail_types.h"
#include "google/google_api_exception.h"
#include "google/google_gmail_api.h"
#include "host/http_client.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "storage/Store/config_util.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using catalogue::BackupGmailMessage;
using catalogue::BackupRestoreStatus;

constexpr const char* kContainer = host::RuvGlobals::StorageContainerName;

int32_t StatusCode(BackupRestoreStatus status) {
  return static_cast<int32_t>(status);
}

// The outcome of a run that set out to store some messages: every one stored, some, or none.
int32_t GmailOutcome(bool failed, size_t stored) {
  if (!failed)
    return StatusCode(BackupRestoreStatus::Success);
  // With 10 messages wanted and 9 stored the run is FinishedWithErrors and its catalogue is still
  // uploaded; with 0 stored it is Failed, SyncFromGoogleAsync returns false and the upload is
  // skipped.
  return StatusCode(stored > 0 ? BackupRestoreStatus::FinishedWithErrors
                               : BackupRestoreStatus::Failed);
}

}  // namespace

Task4Gmail::Task4Gmail(std::shared_ptr<catalogue::DBDomainBackup> dbBackup, BackupTask backuptask,
                       const std::string& user_email) {
  // backuptask is moved into InitTask, so the settings below are read from TaskInfo. The client's
  // fields are filled before its credential and service are built, since those calls take no
  // settings as arguments.
  Account = user_email;
  InitTask(std::move(dbBackup), std::move(backuptask));
  GmailApi = std::make_unique<google::GoogleGmailApi>();
  GmailApi->Logger = Logger;
  GmailApi->GoogleApp = google::GOOGLE_APP::GMAIL;
  GmailApi->ServiceAccountJson = TaskInfo.ServiceAccountJson;
  GmailApi->ImpersonatedUser = Account;
  GmailApi->Owner = Account;
  GmailApi->LogPrefix = google::GoogleApiBase::JobTag('B', TaskInfo.BackupId);
  GmailApi->HttpClientFactory = host::ProxyHttpClientFactory::Create(
      host::ProxyHelper::CreateWebProxy(Proxy.value_or("")), true);
  GmailApi->NetworkTimeout = NetworkTimeout;
  GmailApi->RetryClock = GoogleClock();
  GmailApi->Service = GmailApi->GetGmailService(GmailApi->GetCredential());
}

// Defaulted here and not in the header, where DBUserGmail and GoogleGmailApi are only declared:
// unique_ptr needs the complete types to delete them.
Task4Gmail::~Task4Gmail() = default;

// Deletions are gathered from the whole history before any id is chosen, so a message added in one
// record and deleted in a later one is not fetched. Additions A, B, A with B deleted give just A.
std::vector<std::string> Task4Gmail::PrepareNewHistoryMessage(
    const std::vector<google::GmailHistory>& histories) {
  std::vector<std::string> added;
  std::unordered_set<std::string> deleted;
  for (const google::GmailHistory& record : histories) {
    if (record.MessagesDeleted) {
      for (const auto& change : *record.MessagesDeleted)
        deleted.insert(change.Message.Id.value_or(""));
    }
    if (record.MessagesAdded) {
      for (const auto& change : *record.MessagesAdded)
        added.push_back(change.Message.Id.value_or(""));
    }
  }
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (std::string& id : added) {
    if (!deleted.contains(id) && seen.insert(id).second)
      ids.push_back(std::move(id));
  }
  return ids;
}

void Task4Gmail::ThrowIfCancelled() const {
  if (CancelToken.stop_requested())
    throw host::OperationCanceledException();
}

std::string Task4Gmail::ChangedMarkerPath() const {
  return GmailDb->DBFilePath() + ".changed";
}

// Where runs of earlier versions kept a scratch copy of each message; beside the other
// applications' temporary files of the user, which their own tasks may be
// writing at this moment.
std::string Task4Gmail::TempFolder() const {
  return GmailDb->TempPath() + "/gmail";
}

void Task4Gmail::StartBackupAsync(std::stop_token stop) {
  CancelToken = stop;
  // Recorded before any work, so the later updates replace Processing with the result.
  UpdateHistoryStatus(BackupRestoreStatus::Processing);
  // On the instant clock: the local one may jump during the run.
  const auto started = TaskClock().Now();
  bool open_failed = false;
  try {
    DeleteLeftoversAsync();
    if (!OpenDBAsync()) {
      CloseDBAsync();
      PushErrorHistoryItem("Init. database failed", ErrorLevel::Task);
      UpdateHistoryStatus(BackupRestoreStatus::Failed);
      open_failed = true;
    } else {
      ThrowIfCancelled();
      // On false the sync has already recorded its status, so the database is just closed. On true
      // the close comes first in the condition: the file is uploaded only once it closed without
      // failure.
      if (!SyncFromGoogleAsync()) {
        LogError("Backup failed!!");
        CloseDBAsync();
      } else if (!CloseDBAsync() || !UploadDBFilesAsync()) {
        UpdateHistoryStatus(BackupRestoreStatus::Failed);
      }
    }
  } catch (const std::exception& e) {
    RecordRunError(e);
    if (!dynamic_cast<const host::OperationCanceledException*>(&e))
      LogTrace(e.what());
  } catch (...) {
    PushErrorHistoryItem("Unexpected error: unknown error", ErrorLevel::Task);
    UpdateHistoryStatus(BackupRestoreStatus::Failed);
  }
  // Reached on every path, including after an exception that jumped over the closes above. Closing
  // twice does no harm, as a closed database reports true.
  if (!CloseDBAsync())
    UpdateHistoryStatus(BackupRestoreStatus::Failed);
  // Released only after the close. ChangedMarkerPath and TempFolder read their paths from GmailDb,
  // so neither may be called from here on.
  GmailDb.reset();
  // Only a false return from OpenDBAsync takes the short ending below; every other run, failed or
  // cancelled ones included, ends in FinishRun.
  if (!open_failed) {
    FinishRun();
    return;
  }
  UploadedFiles.Clear();
  int64_t elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(TaskClock().Now() - started).count();
  // Whole seconds, cut off and not rounded: 2.9 s is kept as 2. A negative span becomes 0.
  Duration = static_cast<int32_t>(std::max<int64_t>(elapsed, 0));
  SaveErrorHistory();
}

bool Task4Gmail::CloseDBAsync() {
  return CloseDatabases({GmailDb.get()});
}

bool Task4Gmail::OpenDBAsync() {
  if (!Storage)
    throw std::runtime_error("No backup storage is configured");
  // Made before anything else here because the configuration path, the leftovers' folder and the
  // marker path all come from it. The database itself is opened further down, after its file is
  // prepared.
  GmailDb = std::make_unique<catalogue::DBUserGmail>(IndexDBPath, TaskInfo.DomainName,
                                                     TaskInfo.UserId, DBPassword);
  ConfigFilePath = GmailDb->ServicePath() + "/" + ConfigFileName;
  CleanLeftovers();
  // Taken before PrepareCatalogueFile, which can put another file in place; the Replaced outcome
  // then corrects the answer below.
  bool is_new = !fs::exists(GmailDb->DBFilePath());
  CatalogueFileRecovery::Outcome prepared =
      PrepareCatalogueFile(GmailDb->DBFilePath(), GmailDb->DBFileNameBase());
  if (prepared == CatalogueFileRecovery::Outcome::Failed)
    return false;
  // The stored copy may be older than the sync state here: the messages after it come again.
  if (prepared == CatalogueFileRecovery::Outcome::Replaced)
    is_new = true;
  // The sync state counts only together with the database it was written for. With a new or
  // replaced database an existing state file is ignored, otherwise its history id would skip
  // messages the database has no rows of.
  if (!is_new && fs::exists(ConfigFilePath)) {
    storage::ConfigFileData state =
        ReadSyncState(ConfigFilePath, storage::StoreFileKind::MailState);
    HistoryId = static_cast<uint64_t>(state.SyncNumber);
    RootFolderId = state.RootDirID;
    PageToken = state.PageToken;
  } else {
    // Zero makes SyncFromGoogleAsync leave out the history read and take the full pass. It is also
    // written to disk at once, so a run killed before its upload does not leave an old history id
    // beside the new database.
    HistoryId = 0;
    RootFolderId.clear();
    PageToken.clear();
    storage::ConfigUtil::WriteConfigFileAsync(ConfigFilePath, storage::StoreFileKind::MailState,
                                              {RootFolderId, PageToken, 0});
  }
  if (!GmailDb->OpenDB()) {
    PushErrorHistoryItem("Failed to open database: " + GmailDb->LastErrorMsg(), ErrorLevel::Task);
    return false;
  }
  // A new database has to reach the storage even when the mailbox turns out to be empty.
  if (is_new)
    DataChanged = true;
  // Set before the first write of the run and removed only after a good upload, so that a run
  // that fails or is killed after writing leaves the next run to upload the file.
  changed_before_open_ = fs::exists(ChangedMarkerPath());
  // changed_before_open_ is read before the marker is created; the other way round it would be
  // true in every run and force every upload. Only the marker's existence matters, so the file
  // stays empty.
  if (!changed_before_open_)
    std::ofstream(ChangedMarkerPath()).close();
  return true;
}

void Task4Gmail::CleanLeftovers() {
  // Cleaning is best effort: errors land in ec and are not looked at, and a folder that cannot be
  // listed simply gives no entries to the loop.
  std::error_code ec;
  fs::remove_all(TempFolder(), ec);
  fs::create_directories(TempFolder(), ec);
  // Half-written sync-state files: the atomic write's "<name>.<guid>.tmp" (a catalogue copy
  // fetched but never moved in place went with the other leftovers at the start).
  std::string prefix = ConfigFileName + ".";
  for (const auto& entry : fs::directory_iterator(GmailDb->ServicePath(), ec)) {
    std::string name = entry.path().filename().string();
    // The prefix ends in a dot, so "gmail.cfg" itself does not match and stays, while
    // "gmail.cfg.<guid>.tmp" is removed.
    if (name.starts_with(prefix) && name.ends_with(".tmp"))
      fs::remove(entry.path(), ec);
  }
}

bool Task4Gmail::SyncFromGoogleAsync() {
  LogInfo("Backing up Google Gmail...");
  // Starts as Failed so that an exception which sets no other status, such as a label write that
  // fails, leaves the run failed.
  int32_t status = StatusCode(BackupRestoreStatus::Failed);
  try {
    std::vector<google::GmailLabel> labels = GmailApi->ListLablesAsync(CancelToken);
    ThrowIfCancelled();
    if (!labels.empty()) {
      std::vector<catalogue::GmailListedLabel> listed;
      for (const google::GmailLabel& l : labels)
        listed.push_back({l.Id, l.Name, l.Type, l.MessageListVisibility, l.LabelListVisibility});
      int32_t written = GmailDb->InsertOrUpdateLabel(listed);
      if (written < 0)
        throw std::runtime_error("Failed to store the labels");
      // Negative was a failure and zero means no label row was written, so only a positive count
      // makes the database worth uploading.
      if (written > 0) {
        LogInfo(std::to_string(written) + " lable(s) backed up");
        DataChanged = true;
      }
    }
    std::vector<google::GmailHistory> records;
    // Cleared so that it can serve as the answer to whether the history was read: it stays 0 when
    // HistoryId is 0 and no read is made, and a read that leaves it 0 also falls back to the full
    // pass.
    GmailApi->LastHistoryId = 0;
    if (HistoryId != 0)
      records = GmailApi->GetHistoryAsync(HistoryId, CancelToken);
    if (GmailApi->LastHistoryId != 0) {
      SyncHistoryAsync(records);
    } else {
      FullSync = true;
      SyncAllMessageAsync();
    }
    // Each pass records its own outcome through UpdateHistoryStatus; it is read back here so that
    // the update after the handlers does not overwrite it with Failed.
    status = Status();
  } catch (const host::OperationCanceledException&) {
    status = StatusCode(BackupRestoreStatus::Cancelled);
    PushErrorHistoryItem("User cancelled", ErrorLevel::Domain);
  } catch (const host::HttpException& e) {
    // A stop can surface as a broken request, so the token decides whether this is a cancellation
    // or a network error.
    if (CancelToken.stop_requested()) {
      status = StatusCode(BackupRestoreStatus::Cancelled);
      PushErrorHistoryItem("User cancelled", ErrorLevel::Domain);
    } else {
      PushErrorHistoryItem(e.what(), ErrorLevel::All);
      LogTrace(google::FullErrorText(e));
    }
  } catch (const std::exception& e) {
    // A spent daily quota is recorded by RecordDailyQuotaSpent, so the general entry is added only
    // when it returns false.
    if (!RecordDailyQuotaSpent(e))
      PushErrorHistoryItem(e.what(), ErrorLevel::Task);
    LogTrace(google::FullErrorText(e));
  }
  UpdateHistoryStatus(status);
  // A cancelled or failed run returns false and is not uploaded. Its marker file and its old
  // history id stay, so the next run reads the same changes again and uploads the rows already
  // committed.
  return status == StatusCode(BackupRestoreStatus::Success) ||
         status == StatusCode(BackupRestoreStatus::FinishedWithErrors);
}

bool Task4Gmail::SyncHistoryAsync(const std::vector<google::GmailHistory>& records) {
  Threads.clear();
  if (records.empty()) {
    LogInfo("No changes found");
  } else {
    LogDebug(std::to_string(records.size()) + " change(s) found");
    DataChanged = true;
    // A history read again after a run that could not store everything: what that run stored
    // is not fetched twice.
    std::vector<std::string> fresh = NotStoredYet(PrepareNewHistoryMessage(records));
    // Even with nothing to download the records are still applied below, as they may hold label
    // changes and deletions for stored messages.
    if (fresh.empty()) {
      LogInfo("No new email found");
    } else {
      LogInfo(std::to_string(fresh.size()) + " new email(s) to be backed up");
      DownloadInBatches(fresh);
    }
    // Downloads are finished before the records are applied, so label changes and deletions can
    // find the rows of messages added in the same history.
    ThrowIfCancelled();
    // In Gmail's order: a later record may undo what an earlier one did.
    for (const google::GmailHistory& record : records) {
      if (record.LabelsAdded && !record.LabelsAdded->empty()) {
        LogTrace("Process added labels");
        // A failure is only noted and the remaining records are still applied; one error entry
        // after the loop stands for all of them and holds the history id back.
        if (!GmailDb->LabelAdded(GmailHistoryEntries(record.LabelsAdded)))
          catalogue_failed_ = true;
      }
      if (record.LabelsRemoved && !record.LabelsRemoved->empty()) {
        LogTrace("Process removed labels");
        if (!GmailDb->LabelRemoved(GmailHistoryEntries(record.LabelsRemoved)))
          catalogue_failed_ = true;
      }
      if (record.MessagesDeleted && !record.MessagesDeleted->empty()) {
        LogTrace("Process deleted message");
        if (GmailDb->MessagesDeleted(GmailHistoryEntries(record.MessagesDeleted)) < 0)
          catalogue_failed_ = true;
      }
    }
    if (catalogue_failed_) {
      PushErrorHistoryItem("Failed to apply the Gmail history to the catalogue", ErrorLevel::Task);
      retry_needed_ = true;
    }
  }
  // Both tests are needed for the outcome: 10 wanted with 9 stored counts as failed, and so does a
  // label change that failed while every message was stored. No records and no errors give
  // Success.
  bool failed = !ErrorHistory.IsEmpty() || stored_ < wanted_;
  UpdateHistoryStatus(GmailOutcome(failed, stored_));
  // Read again next time unless everything that can be stored was: nothing is skipped.
  if (GmailApi->LastHistoryId != 0 && !retry_needed_)
    HistoryId = GmailApi->LastHistoryId;
  return true;
}

std::vector<std::string> Task4Gmail::NotStoredYet(std::vector<std::string> ids) {
  if (ids.empty())
    return ids;
  // One catalogue query covers all the ids, and the set makes each lookup cheap. The loop walks
  // the input and not the query's answer, which keeps the order of the ids.
  std::vector<std::string> stored = GmailDb->BatchExists(ids);
  std::unordered_set<std::string> have(stored.begin(), stored.end());
  std::vector<std::string> fresh;
  for (std::string& id : ids) {
    if (have.contains(id))
      LogTrace("\t\t #" + id + ": Message exists");
    else
      fresh.push_back(std::move(id));
  }
  return fresh;
}

bool Task4Gmail::SyncAllMessageAsync() {
  Threads.clear();
  std::vector<records::GmailMessage> listed = GmailApi->ListAllMessagesAsync(CancelToken);
  if (listed.empty()) {
    LogInfo("No message retrived");
    UpdateHistoryStatus(BackupRestoreStatus::Success);
  } else {
    std::vector<std::string> ids;
    for (const records::GmailMessage& m : listed)
      ids.push_back(m.Id.value_or(""));
    std::vector<std::string> fresh = NotStoredYet(std::move(ids));
    LogInfo(std::to_string(fresh.size()) + " message(s) to be backed up");
    DownloadInBatches(fresh);
    ThrowIfCancelled();
    // Threads gets entries only when a row group is committed, so a non-empty map means that rows
    // were at least attempted.
    if (!Threads.empty())
      DataChanged = true;
    if (!ErrorHistory.IsEmpty())
      DataChanged = true;
    // When all listed messages are stored already, nothing is fetched, no error arises and the
    // result is Success although ItemCount is 0.
    UpdateHistoryStatus(GmailOutcome(!ErrorHistory.IsEmpty(), static_cast<size_t>(ItemCount)));
  }
  // Also covers the empty listing: a stop during it must end as Cancelled and not as the Success
  // just recorded, and HistoryId keeps its value.
  ThrowIfCancelled();
  // A full run with a failure that may pass is followed by another full run.
  HistoryId = retry_needed_ ? 0 : GmailApi->LastHistoryId;
  return true;
}

void Task4Gmail::DownloadInBatches(const std::vector<std::string>& ids) {
  // One group spans all batches of this call. A RowGroupSize of 0 is raised to 1.
  RowGroup rows(std::max<size_t>(1, RowGroupSize), RowGroupWait);
  try {
    std::vector<std::string> batch;
    for (const std::string& id : ids) {
      ThrowIfCancelled();
      if (!IsSafeGmailMessageId(id)) {
        // Such a name would leave the user's folders; no later try can store it.
        PushErrorHistoryItem("#" + id + ": Invalid message id, not backed up", ErrorLevel::Task);
        // Skipped ids are not added to wanted_ and do not set retry_needed_, so a name that can
        // never be stored does not hold the history id back for good.
        continue;
      }
      batch.push_back(id);
      // A size of 0 or less works as 1. With the default of 15, 40 ids go out as 15, 15 and then
      // 10, the last by the call after the loop.
      if (batch.size() >= static_cast<size_t>(std::max(1, DownloadBatchSize))) {
        DownloadBatch(batch, rows);
        batch.clear();
      }
    }
    ThrowIfCancelled();
    if (!batch.empty())
      DownloadBatch(batch, rows);
  } catch (...) {
    // What is stored so far gets its rows, also when cancelled or when Google fails.
    CommitRowGroup(rows);
    // Rethrown unchanged, because SyncFromGoogleAsync picks the status and the error entry by the
    // exception's type.
    throw;
  }
  CommitRowGroup(rows);
}

void Task4Gmail::DownloadBatch(const std::vector<std::string>& ids, RowGroup& rows) {
  // Counted before the request, so ids that get no answer still show up as wanted but not stored.
  wanted_ += ids.size();
  std::vector<records::GmailMessage> messages =
      GmailApi->BatchDownloadMessageAsync(ids, CancelToken);
  // The wrapper turns a cancelled batch into refusals; they are a cancellation here.
  ThrowIfCancelled();
  std::unordered_set<std::string> answered;
  for (const records::GmailMessage& m : messages)
    answered.insert(m.Id.value_or(""));
  ProcessRawMessageAsync(messages, rows);
  // A refusal that came back as a placeholder counts as answered and was recorded by
  // ProcessRawMessageAsync, so only ids with no reply at all are reported here.
  for (const std::string& id : ids) {
    if (!answered.contains(id))
      RecordMessageFailure(id, "No answer from Gmail");
  }
}

void Task4Gmail::RecordMessageFailure(const std::string& id, const std::string& text) {
  retry_needed_ = true;
  PushErrorHistoryItem("#" + id + ": " + text, ErrorLevel::Task);
}

void Task4Gmail::ProcessRawMessageAsync(const std::vector<records::GmailMessage>& messages,
                                        RowGroup& rows) {
  for (const records::GmailMessage& message : messages) {
    std::string id = message.Id.value_or("");
    // A placeholder stands for a message Gmail did not deliver; its snippet is used as the error
    // text.
    if (google::GoogleGmailApi::IsPlaceholder(message)) {
      RecordMessageFailure(id, message.Snippet.value_or(""));
      continue;
    }
    // Checked again although the requested ids were: this id comes from the reply and becomes part
    // of the object's name.
    if (!IsSafeGmailMessageId(id)) {
      PushErrorHistoryItem("#" + id + ": Invalid message id, not backed up", ErrorLevel::Task);
      continue;
    }
    BackupGmailMessage row = GetBackuperMessageAsync(message);
    int64_t size = SyncMessageToStorageAsync(message, *row.MimeFilePath);
    // Zero is refused as well as -1, so no row is written for an empty object.
    if (size <= 0) {
      RecordMessageFailure(id, "Failed to save the message to storage");
      continue;
    }
    row.FileSize = size;
    rows.Add(std::move(row), TaskClock().Now());
  }
  // Asked once per batch, not per message, so a group can pass RowGroupSize: 299 held rows are not
  // yet due, and the next full batch of 15 makes the group 314.
  if (rows.Due(TaskClock().Now()))
    CommitRowGroup(rows);
}

// Objects first (made durable here), then in one transaction the thread rows, then the message
// rows: a run cut short at any point leaves no message row without its object or its thread row.
void Task4Gmail::CommitRowGroup(RowGroup& rows) {
  if (rows.Empty())
    return;
  std::vector<BackupGmailMessage> ready = rows.Take();
  GmailThreadMap group_threads;
  for (const BackupGmailMessage& row : ready)
    AddToThreadMap(Threads, row);
  // A second loop is needed because emplace copies a thread's entry at its first row and ignores
  // later ones; by then all rows must be merged into Threads. Rows of threads T1, T1, T2 give two
  // entries. A row without a thread id gets no thread row.
  for (const BackupGmailMessage& row : ready) {
    if (!row.ThreadId)
      continue;
    BackupGmailMessage& entry =
        group_threads.emplace(*row.ThreadId, Threads.at(*row.ThreadId)).first->second;
    // The thread row is written before these message rows, so it cannot find their
    // attachments among the stored rows: it is told of them here.
    if (row.Attachments && !row.Attachments->empty() &&
        (!entry.Attachments || entry.Attachments->empty()))
      entry.Attachments = row.Attachments;
  }
  // The insert runs only if the deferred saves were made durable; -1 treats a failure there like a
  // failed insert, and every message of the group is left for the next try.
  int32_t added =
      MakeDeferredSavesDurable() ? GmailDb->InsertMessageGroup(group_threads, ready) : -1;
  if (added < 0) {
    for (const BackupGmailMessage& row : ready)
      RecordMessageFailure(*row.MsgID, "Failed to write the message to the catalogue");
    return;
  }
  DataChanged = true;
  // A message with a row already was stored by an earlier try: its object was only refreshed.
  ItemCount += added;
  // Counts rows that existed already too: a group of 15 with 2 known messages adds 13 to ItemCount
  // but 15 here, so stored_ can still reach wanted_.
  stored_ += ready.size();
  LogInfo(std::to_string(ItemCount.load()) + " emails backed up");
}

BackupGmailMessage Task4Gmail::GetBackuperMessageAsync(const records::GmailMessage& message) {
  // The name depends only on the service folder and the message id, so storing a message again
  // writes to the same object.
  std::string object_name = GmailObjectName(GmailDb->ServiceFolder(), message.Id.value_or(""));
  try {
    return GmailMessageRow(message, object_name);
  } catch (const GmailMessageParseError& e) {
    // The raw message is still stored whole; only the header fields of its row are missing.
    LogWarn("#" + message.Id.value_or("") + " | " + e.what() + "; stored with Gmail's fields");
    return GmailFieldsRow(message, object_name);
  }
}

int64_t Task4Gmail::SyncMessageToStorageAsync(const records::GmailMessage& message,
                                              const std::string& object_name) {
  std::string id = message.Id.value_or("");
  try {
    std::unique_ptr<storage::MemoryStream> object = GmailStoreObject(
        records::JsonSerializer::Serialize(
            message, records::GoogleBackupJson::GetTypeInfo<records::GmailMessage>()),
        IsCompress);
    const int64_t length = object->Length();
    // Deferred means the object need not be durable on return; CommitRowGroup sees to that before
    // it writes the row.
    if (!SaveBlobStreamWithRetryAsync(kContainer, object_name, *object, CancelToken, kSaveAttempts,
                                      Durability::Deferred))
      return -1;
    LogTrace("#" + id + " | Saved to storage, size: " + host::RuvUtilities::ToPrettySize(length));
    FileUsed += length;
    catalogue::LocalIndexFile record;
    record.FilePath = object_name;
    record.Size = length;
    // Kept for UploadDBFilesAsync, which hands the whole list to the local file index at the end.
    UploadedFiles.Enqueue(record);
    return length;
  } catch (const host::OperationCanceledException&) {
    // Must come before the general handler, which would turn a cancellation into a failed message.
    throw;
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    LogError(e.what());
    return -1;
  }
}

bool Task4Gmail::UploadDBFilesAsync() {
  LogInfo("Uploading index file and configuration file to store");
  bool upload = DataChanged || FullSync || changed_before_open_;
  // The database goes first and a failure ends here, with the marker and the old history id kept.
  // A newer id stored beside an older database would make later runs skip messages.
  if (!UploadDatabaseFileAsync(GmailDb.get(), upload, "Gmail database", false))
    return false;
  // Uploaded, or nothing changed since the last good upload.
  std::error_code ec;
  fs::remove(ChangedMarkerPath(), ec);
  storage::ConfigUtil::WriteConfigFileAsync(
      ConfigFilePath, storage::StoreFileKind::MailState,
      {RootFolderId, PageToken, static_cast<int64_t>(HistoryId)});
  std::string object = GmailDb->ServiceFolder() + "/" + ConfigFileName;
  // Asked before the upload, which would make the answer true each time.
  bool existed = Storage->DoesBlobExistAsync(kContainer, object);
  bool uploaded =
      UploadConfigurationFileAsync(object, ConfigFilePath, "Gmail configuration file", !existed);
  if (uploaded && host::RuvGlobalsCatalogue::LocalFileDB)
    host::RuvGlobalsCatalogue::LocalFileDB->ReplaceLocalFiles(UploadedFiles.ToVector());
  return uploaded;
}

}  // namespace backup
