/*
 * Fills a domain's backup and restore catalogues with fixed sample history. SeedHistory first
 * stores the runs, then hangs account, shared drive and error rows on the one failed run, and
 * after closing that catalogue writes the restore jobs and the items of the first job. The ids
 * that the catalogue hands out tie the rows together and go back to the caller in SeededHistory.
 * Times are counted back from now, while counts and sizes are fixed or follow from the loop index,
 * so they repeat from one call to the next.
 */
#include "tests/e2e/history_seed.h"

#include <stdexcept>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "host/date_time.h"

namespace e2e {
namespace {

using catalogue::BackupRestoreStatus;

constexpr int kRuns = 18;
constexpr const char* kMarkup = "<img src=x onerror=alert(1)>";

// Hours before now, as a stored local date-time.
catalogue::DateTime HoursAgo(int hours) {
  // The kind of the current time is carried along, so the shifted value is still read as the same
  // sort of time.
  const host::DateTime now = host::DateTime::Now();
  return catalogue::ToStoredDateTime({now.clock - std::chrono::hours(hours), now.kind});
}

}  // namespace

// Throws std::runtime_error when a catalogue does not open or a run cannot be added; rows written
// before that stay.
SeededHistory SeedHistory(const std::filesystem::path& index, const std::string& domain,
                          const std::string& password) {
  SeededHistory seeded;
  catalogue::DBDomainBackup backup(index.string(), domain, password);
  if (!backup.OpenDB())
    throw std::runtime_error("backup catalogue: " + backup.LastErrorMsg());
  // The index is the run's age in days, so the oldest run is added first: 18 starts 432 hours ago,
  // 1 starts 24 hours ago.
  for (int i = kRuns; i >= 1; --i) {
    std::optional<catalogue::BackupHistoryDomain> run = backup.AddNewBackupHistory();
    if (!run)
      throw std::runtime_error("no run stored");
    run->StartAt = HoursAgo(i * 24);
    run->UserCount = 12;
    run->TeamDriveCount = 2;
    run->MailCount = 340 + i;
    run->MailTotalSize = 52'000'000 + i * 1000;
    run->DriveFileCount = 80;
    run->DriveTotalSize = 1'300'000'000;
    run->CalendarCount = 25;
    run->CalendarTotalSize = 90'000;
    // 105 is the 80 drive files plus the 25 calendar entries. The size below adds their bytes the
    // same way, 1,300,000,000 + 90,000. Run 3 thus has 343 mails and 448 items in total.
    run->TotalCount = run->MailCount + 105;
    run->TotalSize = run->MailTotalSize + 1'300'090'000;
    run->Duration = 600 + i * 7;
    // Runs 15, 10 and 5 finish with errors, two each.
    run->Status =
        i % 5 == 0 ? BackupRestoreStatus::FinishedWithErrors : BackupRestoreStatus::Success;
    run->ErrorCount = i % 5 == 0 ? 2 : 0;
    // Overrides the values just set for the run of three days ago. Its error count of 3 matches
    // the three error rows inserted further down.
    if (i == 3) {
      run->Status = BackupRestoreStatus::Failed;
      run->ErrorCount = 3;
      seeded.FailedRun = run->BID;
    }
    // The run was added before its values were known, so this call is what stores them.
    backup.UpdateBackupHistory(*run);
    ++seeded.Runs;
  }
  const std::vector<std::pair<const char*, BackupRestoreStatus>> accounts = {
      {"ann@example.com", BackupRestoreStatus::Success},
      {"bob@example.com", BackupRestoreStatus::Failed},
      {kMarkup, BackupRestoreStatus::Cancelled}};
  int related = 0;
  for (const auto& [email, status] : accounts) {
    catalogue::BackupHistoryDetail detail;
    detail.BID = seeded.FailedRun;
    detail.RelatedID = "user" + std::to_string(++related);
    detail.UserEmail = email;
    // 72 hours is the start of the failed run, 3 days of 24 hours.
    detail.SetStartAt(HoursAgo(72));
    detail.MailCount = 40;
    detail.MailTotalSize = 4'000'000;
    detail.Duration = 120;
    detail.Status = status;
    detail.ErrorCount = status == BackupRestoreStatus::Failed ? 2 : 0;
    backup.InsertDetailHistory(detail);
  }
  catalogue::BackupHistoryDetail drive;
  drive.BID = seeded.FailedRun;
  drive.RelatedID = "drive1";
  drive.RelatedType = catalogue::BackupRelatedType::TeamDrive;
  // The angle brackets are part of the name and must reach the page as text.
  drive.UserEmail = "Finance <shared>";
  drive.DriveFileCount = 31;
  drive.DriveTotalSize = 9'000'000;
  drive.Status = BackupRestoreStatus::Success;
  backup.InsertDetailHistory(drive);
  std::vector<catalogue::BackupHistoryError> errors(3);
  const char* messages[] = {"Mailbox quota read failed", kMarkup,
                            "The run stopped: storage unreachable"};
  for (int i = 0; i < 3; ++i) {
    errors[i].BID = seeded.FailedRun;
    errors[i].CreatedAt = HoursAgo(71);
    // The last error, about the run as a whole, is filed under SYSTEM, the other two under GMAIL.
    errors[i].AppName = i == 2 ? "SYSTEM" : "GMAIL";
    errors[i].UserEmail = "bob@example.com";
    errors[i].Message = messages[i];
  }
  backup.InsertErrorHistory(errors);
  backup.CloseDB();

  catalogue::DBDomainRestore restore(index.string(), domain, password);
  if (!restore.OpenDB())
    throw std::runtime_error("restore catalogue: " + restore.LastErrorMsg());
  struct Job {
    const char* summary;
    google::GOOGLE_APP app;
    BackupRestoreStatus status;
    int hours;
  };
  const Job jobs[] = {
      {"Drive of ann@example.com to ann@example.com", google::GOOGLE_APP::DRIVES,
       BackupRestoreStatus::FinishedWithErrors, 50},
      {"Gmail of bob@example.com", google::GOOGLE_APP::GMAIL, BackupRestoreStatus::Success, 30},
      {kMarkup, google::GOOGLE_APP::SHAREDDRIVES, BackupRestoreStatus::Failed, 20},
      {"Calendar of ann@example.com", google::GOOGLE_APP::CALENDARS, BackupRestoreStatus::Pending,
       1},
  };
  for (const Job& job : jobs) {
    catalogue::RestoreJobDomain row;
    row.Summary = job.summary;
    row.App = job.app;
    row.Status = job.status;
    row.CreatedAt = HoursAgo(job.hours);
    // A pending job has not begun, so its start, duration and counters keep their defaults.
    if (job.status != BackupRestoreStatus::Pending) {
      row.StartAt = HoursAgo(job.hours);
      row.Duration = 95;
      row.TotalFiles = 12;
      row.DoneFiles = 12;
      row.SetUploadSize(7'340'032);
      row.SetTotalError(job.status == BackupRestoreStatus::Success ? 0 : 2);
    }
    const int tid = restore.InsertRestoreTask(row);
    // Zero means no job is noted yet, so the first job, the Drive one, gets the items below.
    if (seeded.ItemJob == 0)
      seeded.ItemJob = tid;
  }
  std::vector<catalogue::RestoreLog> logs;
  // Twelve items agree with the job's TotalFiles, and the failures at 6 and 12 agree with its two
  // errors. Item 4 carries the markup in its description.
  for (int i = 1; i <= 12; ++i) {
    catalogue::RestoreLog log;
    log.TID = seeded.ItemJob;
    log.ItemDesc = i == 4 ? std::string(kMarkup) : "Reports/Quarter " + std::to_string(i) + ".pdf";
    // The same 50 hours as the start of the Drive job.
    log.RestoreAt = HoursAgo(50);
    log.Status = i % 6 == 0 ? catalogue::RestoreStatus::Failed : catalogue::RestoreStatus::Suceeded;
    log.ErrorMsg = i % 6 == 0 ? "The target folder is full" : "success";
    logs.push_back(log);
  }
  restore.InsertRestoreLogs(logs);
  restore.CloseDB();
  return seeded;
}

}  // namespace e2e
