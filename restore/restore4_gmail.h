#pragma once
// Restores chosen messages of a user's Gmail backup into the target user's mailbox under one
// new label named by the task's target folder name. The messages of one backed-up thread go
// into one new thread: its first message alone, the rest in batches of at most 5 messages or
// 50 MiB, a message too big for a JSON body alone through the upload path. A restored message
// carries the run's label only, and a Date header Gmail can date it by.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "google/gmail_types.h"
#include "google/google_gmail_api.h"
#include "records/gmail_message.h"
#include "restore/restore_frame.h"

namespace restore {

class Restore4Gmail : public RestoreFrame {
 public:
  Restore4Gmail(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                catalogue::BackupUser user, catalogue::RestoreJobDomain& task);

 protected:
  std::vector<catalogue::RestoreLog> CollectRows() override;
  std::string CreateContainer() override;
  void RestoreItems() override;
  std::vector<ContainerItem> ListContainer(const std::string& label_id) override;
  std::string RowFingerprint(const catalogue::RestoreLog& row) override;

 private:
  struct Prepared {
    records::GmailMessage Message;
    int64_t Size = 0;  // of the decoded stored object
    std::string Fingerprint;
  };

  // Downloads the stored message and builds the one to insert into the thread ("" opens one).
  Prepared PrepairMessageAsync(const std::string& thread_id, const std::string& object_name);
  // The stored object's decoded text; `size` its length.
  std::string DownloadMessage(const std::string& object_name, int64_t& size);
  void RestoreThread(const std::vector<size_t>& positions);
  // Inserts the message of the row at `position` by itself and keeps its outcome: the thread
  // Gmail put it in, "" when Gmail refused it.
  std::string InsertAlone(size_t position, const Prepared& prepared);

  google::GoogleGmailApi gmail_;
  google::GmailLabel label_;
  std::map<std::string, std::string> listed_;  // message id to fingerprint, each fetched once
};

}  // namespace restore
