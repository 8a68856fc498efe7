#pragma once
// One user's Gmail catalogue, domain/user/gmail/gmail.db9: labels, one row per thread and one per
// backed-up message. Changed in place from the Gmail history: rows are never deleted, only
// marked. Every operation catches its failures, logs them on "SysLogger" and answers its default
// (writes roll back first); only the restore reads keep the message in LastErrorMsg.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/backup_gmail_label.h"
#include "catalogue/backup_gmail_message.h"
#include "catalogue/backup_gmail_thread.h"
#include "catalogue/db_user_base.h"
#include "catalogue/gmail_history_entry.h"
#include "catalogue/restore_task.h"
#include "docdb/client/zolt_collection.h"

namespace catalogue {

class DBUserGmail : public DBUserBase {
 public:
  DBUserGmail(std::string root_path, const std::string& domain, const std::string& user_id,
              std::string password);
  ~DBUserGmail() override = default;

  // Inserts new labels and rewrites those whose name or visibilities changed; the number
  // written, -1 on failure.
  int32_t InsertOrUpdateLabel(const std::vector<GmailListedLabel>& labels);
  // One thread row per entry (thread id to the message that stands for the thread in this run),
  // its labels merged with the stored ones; the number written, -1 on failure.
  int32_t InsertThreads(const std::map<std::string, BackupGmailMessage>& threads);
  // The ids among `message_ids` that are stored.
  std::vector<std::string> BatchExists(const std::vector<std::string>& message_ids);
  // False when a message with the same MsgID is stored (nothing changes) or on failure.
  bool InsertGmailMessage(const BackupGmailMessage& message);
  // A group of messages whose objects are stored, in one transaction: the thread rows as
  // InsertThreads writes them, then a row for each message not stored yet (one query for the
  // group's ids, one insert; a message twice in the group gets one row). The number of new
  // message rows, -1 on failure (nothing written).
  int32_t InsertMessageGroup(const std::map<std::string, BackupGmailMessage>& threads,
                             const std::vector<BackupGmailMessage>& messages);
  // History changes, each in one transaction.
  bool LabelAdded(const std::vector<GmailHistoryEntry>& entries);
  bool LabelRemoved(const std::vector<GmailHistoryEntry>& entries);
  // Marks each message and its whole thread deleted, dated now; the rows marked, -1 on failure.
  int32_t MessagesDeleted(const std::vector<GmailHistoryEntry>& entries);

  // The labels the user made, at most 512.
  std::vector<BackupGmailLabel> GetLabels();
  // The names of the stored labels among `label_ids`, without a leading "CATEGORY_".
  std::vector<std::string> GetLabelNames(const std::vector<std::string>& label_ids);
  // Page `page` (from 1) of the threads newest first, filtered by label (of any message), by
  // subject keyword and by date texts ("yyyy-MM-dd", with or without a time; local time).
  std::vector<BackupGmailThread> GetThreads(const std::string& label_id,
                                            const std::string& from_date,
                                            const std::string& to_date, const std::string& keyword,
                                            int32_t page);
  int32_t GetThreadsPages(const std::string& label_id, const std::string& from_date,
                          const std::string& to_date, const std::string& keyword);
  // Oldest first.
  std::vector<BackupGmailMessage> GetMessages(const std::string& thread_id);
  // None when absent; an empty message on failure.
  std::optional<BackupGmailMessage> GetMessageByID(const std::string& msg_id);
  // The distinct messages of the selection's labels and threads; -1 on failure.
  int32_t GetRestoreMessageCount(const std::optional<RestoreSelection>& selection);
  // The same messages, each once, oldest first.
  std::vector<BackupGmailMessage> GetRestoreMessages(
      const std::optional<RestoreSelection>& selection);

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override;

 private:
  docdb::ZoltCollection<BackupGmailLabel>& Labels();
  docdb::ZoltCollection<BackupGmailThread>& Threads();
  docdb::ZoltCollection<BackupGmailMessage>& Messages();

  // The thread rows of InsertThreads, inside the caller's transaction.
  int32_t WriteThreadRows(const std::map<std::string, BackupGmailMessage>& threads);
  // The ids among `message_ids` that are stored; throws on failure.
  std::vector<std::string> StoredMessageIds(const std::vector<std::string>& message_ids);
  // Thread ids as the thread index matches them: ignoring case, an absent id first.
  struct GmailIdLess {
    bool operator()(const OptionalText& a, const OptionalText& b) const;
  };
  // The threads among `thread_ids` of which a stored message lists an attachment.
  std::set<OptionalText, GmailIdLess> ThreadsWithAttachment(const docdb::BsonArray& thread_ids);
  // The threads of the messages that carry the label, each once, as query values.
  std::vector<docdb::BsonValue> GetThreadIdsByLabel(const std::string& label_id);
  // None when there is no filter to apply; throws nothing.
  static std::optional<int64_t> TryGetTimestampMs(const std::string& text, bool upper_bound);
  static bool HasTimePart(const std::string& text);
  // The thread query of a page and of the page count; false when the label matches no thread.
  bool BuildThreadQuery(docdb::ZoltQueryable<BackupGmailThread>& query, const std::string& label_id,
                        const std::string& from_date, const std::string& to_date,
                        const std::string& keyword);
  // The messages of the selection's labels then threads, in the order gathered.
  void GatherRestoreMessages(const RestoreSelection& selection,
                             std::vector<BackupGmailMessage>& gathered);

  std::optional<docdb::ZoltCollection<BackupGmailLabel>> labels_;
  std::optional<docdb::ZoltCollection<BackupGmailThread>> threads_;
  std::optional<docdb::ZoltCollection<BackupGmailMessage>> messages_;
};

}  // namespace catalogue
