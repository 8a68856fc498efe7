/*
 * Writes backup runs and restore jobs into a domain's catalogues through the catalogue classes
 * themselves. AddRun and AddJob return the ids that AddDetail, AddError and AddLogs need to attach
 * their rows, so the parent comes first. A write that stores nothing throws std::runtime_error,
 * which stops the test at its setup.
 */
#include "tests/web/support_history_catalogue.h"

#include <stdexcept>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"

namespace web_test {

HistoryCatalogue::HistoryCatalogue(std::string root, std::string domain, std::string password)
    : root_(std::move(root)), domain_(std::move(domain)), password_(std::move(password)) {}

// The run is inserted before the edit, so `edit` already sees the assigned BID; a second write
// then stores its changes.
int32_t HistoryCatalogue::AddRun(const std::function<void(catalogue::BackupHistoryDomain&)>& edit) {
  catalogue::DBDomainBackup db(root_, domain_, password_);
  if (!db.OpenDB())
    throw std::runtime_error("backup catalogue: " + db.LastErrorMsg());
  std::optional<catalogue::BackupHistoryDomain> run = db.AddNewBackupHistory();
  if (!run)
    throw std::runtime_error("no run stored");
  if (edit) {
    edit(*run);
    db.UpdateBackupHistory(*run);
  }
  db.CloseDB();
  return run->BID;
}

void HistoryCatalogue::AddDetail(int32_t bid, catalogue::BackupHistoryDetail detail) {
  catalogue::DBDomainBackup db(root_, domain_, password_);
  db.OpenDB();
  // The bid argument replaces whatever BID the caller left in the detail.
  detail.BID = bid;
  if (db.InsertDetailHistory(detail) == 0)
    throw std::runtime_error("no detail stored");
  db.CloseDB();
}

void HistoryCatalogue::AddError(int32_t bid, catalogue::BackupHistoryError error) {
  catalogue::DBDomainBackup db(root_, domain_, password_);
  db.OpenDB();
  error.BID = bid;
  std::vector<catalogue::BackupHistoryError> errors{std::move(error)};
  if (db.InsertErrorHistory(errors) != 1)
    throw std::runtime_error("no error stored");
  db.CloseDB();
}

// Unlike AddRun, the edit comes before the insert, so `edit` sees a job that has no stored id yet.
int32_t HistoryCatalogue::AddJob(const std::function<void(catalogue::RestoreJobDomain&)>& edit) {
  catalogue::DBDomainRestore db(root_, domain_, password_);
  if (!db.OpenDB())
    throw std::runtime_error("restore catalogue: " + db.LastErrorMsg());
  catalogue::RestoreJobDomain job;
  if (edit)
    edit(job);
  const int32_t tid = db.InsertRestoreTask(job);
  if (tid <= 0)
    throw std::runtime_error("no job stored");
  return tid;
}

void HistoryCatalogue::AddLogs(int32_t tid, std::vector<catalogue::RestoreLog> logs) {
  catalogue::DBDomainRestore db(root_, domain_, password_);
  db.OpenDB();
  for (catalogue::RestoreLog& log : logs)
    log.TID = tid;
  // The count is taken before the vector is moved away. An empty list passes the check below, as 0
  // rows are wanted and 0 stored.
  const size_t wanted = logs.size();
  std::vector<catalogue::RestoreLog> stored = db.InsertRestoreLogs(std::move(logs));
  if (stored.size() != wanted || (!stored.empty() && stored.front().UID == 0))
    throw std::runtime_error("no logs stored");
}

catalogue::DateTime LocalToday(int hour, int minute) {
  return catalogue::DateTime(2024, 6, 12, hour, minute, 0, 0, docdb::DateTimeKind::Local);
}

}  // namespace web_test
