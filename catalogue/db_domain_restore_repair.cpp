// The start-up repair of interrupted restore jobs and the retention clean-up of finished ones.
#include <algorithm>
#include <limits>
#include <set>

#include "catalogue/db_domain_restore.h"
#include "catalogue/retention_policy.h"
#include "docdb/document/query.h"
#include "host/logging.h"

namespace catalogue {
namespace {

using docdb::BsonValue;
using docdb::Query;

// The deletion plan keeps jobs in these two states whatever their age, since their logs may still
// be written.
bool RestoreJobUnfinished(BackupRestoreStatus status) {
  return status == BackupRestoreStatus::Pending || status == BackupRestoreStatus::Processing;
}

BsonValue RestoreStatusValue(BackupRestoreStatus status) {
  return BsonValue(static_cast<int32_t>(status));
}

}  // namespace

int32_t DBDomainRestore::FixInterruptedRestoreJobs() {
  int32_t repaired = 0;
  try {
    // The list is read in full before the first repair, because RepairJob changes the Status this
    // query filters on.
    std::vector<RestoreJobDomain> jobs =
        Jobs()
            .Query()
            .Where(
                Query::Or(Query::EQ("Status", RestoreStatusValue(BackupRestoreStatus::Pending)),
                          Query::EQ("Status", RestoreStatusValue(BackupRestoreStatus::Processing))))
            .ToList();
    // An exception from one job ends the loop; jobs repaired before it stay committed and counted,
    // and the rest keep their status for a later run.
    for (const RestoreJobDomain& job : jobs) {
      if (RepairJob(job))
        ++repaired;
    }
  } catch (const std::exception& e) {
    Logger->error("Fix interrupted restore jobs failed: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
  }
  return repaired;
}

// The logs and the job change together: a crash in between would leave the job unfinished with
// no pending logs, and the next start would stretch its duration to that start.
bool DBDomainRestore::RepairJob(const RestoreJobDomain& job) {
  return InTransaction([&] {
    std::vector<RestoreLog> rows =
        Logs().Query().Where(Query::EQ("TID", BsonValue(job.TID))).ToList();
    int32_t succeeded = 0;
    int32_t failed = 0;
    std::vector<RestoreLog> pending;
    DateTime last = job.StartAt;
    for (const RestoreLog& row : rows) {
      if (row.Status == RestoreStatus::Suceeded)
        ++succeeded;
      else if (row.Status == RestoreStatus::Failed)
        ++failed;
      else if (row.Status == RestoreStatus::Pending)
        pending.push_back(row);
      // Rows still pending do not show when work was done, so they leave the end time alone. A job
      // started at 10:00 with items done at 10:05 and 10:20, repaired at 18:00, ends at 10:20 and
      // so lasted 1200 seconds.
      if (row.Status != RestoreStatus::Pending && row.RestoreAt > job.StartAt)
        last = std::max(last, row.RestoreAt);
    }
    DateTime now = DateTime::Now();
    for (RestoreLog& row : pending) {
      row.Status = RestoreStatus::Failed;
      row.ErrorMsg = kInterruptedMessage;
      row.RestoreAt = now;
    }
    // Each row was read in this transaction: one that does not change is a failed write.
    if (!pending.empty() && WriteLogResults(pending) != static_cast<int32_t>(pending.size()))
      throw std::runtime_error("Restore logs of task #" + std::to_string(job.TID) +
                               " were not all updated");

    int32_t total = std::max(job.TotalFiles, static_cast<int32_t>(rows.size()));
    int32_t pending_count = static_cast<int32_t>(pending.size());
    // An item that did not succeed counts as an error. With TotalFiles 10 and six rows, of which
    // four succeeded, one failed and one was pending, total is 10 and the error count is at least
    // max(2, 6) = 6; the four successes then make the job FinishedWithErrors.
    int32_t total_error = std::max({job.TotalError(), failed + pending_count, total - succeeded});
    BackupRestoreStatus status;
    // Requiring total >= 1 keeps a job with no files and no rows from passing as a success; it
    // ends as Failed.
    if (succeeded >= total && total >= 1 && failed == 0 && pending.empty())
      status = BackupRestoreStatus::Success;
    else if (succeeded > 0)
      status = BackupRestoreStatus::FinishedWithErrors;
    else
      status = BackupRestoreStatus::Failed;
    int32_t duration = job.Duration;
    // With StartAt at MinValue there is no start to measure from, so the stored duration stands.
    // Otherwise the longer of the two wins, and the seconds are capped before the narrowing cast
    // so that they cannot wrap.
    if (job.StartAt > DateTime::MinValue() && last > job.StartAt) {
      int64_t seconds = (last.Ticks() - job.StartAt.Ticks()) / DateTime::kTicksPerSecond;
      seconds = std::min<int64_t>(seconds, std::numeric_limits<int32_t>::max());
      duration = std::max(duration, static_cast<int32_t>(seconds));
    }
    return UpdateEx("RestoreJobDomain", job.TID,
                    {{"TotalFiles", total},
                     {"DoneFiles", succeeded},
                     {"TotalError", total_error},
                     {"Status", FieldEnum(status)},
                     {"Duration", duration}},
                    "_id") > 0;
  });
}

int64_t DBDomainRestore::DeleteExpiredRestoreHistory(int32_t retention, const DateTime& now) {
  if (retention == -1)
    return 0;
  std::vector<RestoreJobDomain> jobs = Jobs().Query().ToList();
  if (jobs.empty())
    return 0;
  std::vector<DateTime> times;
  times.reserve(jobs.size());
  for (const RestoreJobDomain& job : jobs)
    times.push_back(job.CreatedAt);
  // The result holds positions in `jobs`, so `times` must keep the same order and length.
  std::set<int> keep = RetentionPolicy::SelectIndexesToKeep(times, retention, now);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (RestoreJobUnfinished(jobs[i].Status))
      keep.insert(static_cast<int>(i));
  }
  std::set<std::string> reserved;
  std::set<std::string> plan_keys;
  std::vector<int32_t> plan;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::string key = std::to_string(jobs[i].TID);
    if (keep.contains(static_cast<int>(i))) {
      reserved.insert(std::move(key));
    } else {
      plan.push_back(jobs[i].TID);
      plan_keys.insert(std::move(key));
    }
  }
  // Runs before the first delete, so a plan that overlaps the kept jobs stops here with the file
  // untouched.
  RetentionPolicy::AssertDeletePlanDisjoint(&plan_keys, &reserved, "restore history/" + domain_);
  if (plan.empty())
    return 0;
  int64_t logs_deleted = 0;
  int64_t jobs_deleted = 0;
  try {
    InTransaction([&] {
      for (int32_t tid : plan) {
        logs_deleted += Logs().DeleteMany(Query::EQ("TID", BsonValue(tid)));
        // A job that has gone since the list was read aborts the transaction, which also brings
        // back the logs deleted so far.
        if (!Jobs().Delete(BsonValue(tid)))
          throw RetentionSafetyException("Restore task #" + std::to_string(tid) +
                                         " was not deleted");
        ++jobs_deleted;
      }
    });
  } catch (const std::exception&) {
    throw RetentionSafetyException("Failed to delete expired restore history for " + domain_,
                                   std::current_exception());
  }
  // Three logs and two jobs give 3 * 4294967296 + 2 = 12884901890; shift right by 32 for the logs
  // and take the low 32 bits for the jobs.
  return (logs_deleted << 32) | jobs_deleted;
}

}  // namespace catalogue
