#include "restore/restore_settlement.h"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "catalogue/db_domain_restore.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "restore/restore_journal.h"
#include "restore/restore_target.h"
#include "restore/restore_texts.h"
#include "restore/restorer_factory.h"

namespace restore {
namespace {

using catalogue::RestoreLog;

bool IsRowInFlightAtStop(const RestoreLog& row) {
  return row.Status == catalogue::RestoreStatus::Pending &&
         row.ErrorMsg.value_or("") == kInFlightText;
}

bool IsJobUnfinishedAtStop(const catalogue::RestoreJobDomain& job) {
  return job.Status == catalogue::BackupRestoreStatus::Pending ||
         job.Status == catalogue::BackupRestoreStatus::Processing;
}

class Settlement {
 public:
  Settlement(const std::string& domain, catalogue::DBDomainRestore& db, std::stop_token stop)
      : domain_(domain), db_(db), stop_(std::move(stop)), logger_(host::GetLogger("SysLogger")) {}

  void Settle(const RestoreJournal& journal) {
    std::optional<catalogue::RestoreJobDomain> job = db_.GetRestoreJob(journal.TID);
    if (!job || !IsJobUnfinishedAtStop(*job))
      return;
    std::vector<RestoreLog> rows = db_.GetAllRestoreLogs(journal.TID);
    std::vector<RestoreLog> in_flight;
    for (const RestoreLog& row : rows) {
      if (IsRowInFlightAtStop(row))
        in_flight.push_back(row);
    }
    if (in_flight.empty())
      return;
    std::vector<RestoreLog> settled;
    std::string failure;
    try {
      if (journal.ContainerId.empty())
        throw std::runtime_error("the run recorded no container");
      RestoreTarget target = ReadRestoreTarget(domain_, *job, [](const std::string&) {});
      std::unique_ptr<RestoreBase> restorer = MakeRestorer(db_, target, *job);
      if (!restorer)
        throw std::runtime_error("no restorer for application " + google::GoogleAppName(job->App));
      settled = restorer->SettleInFlight(rows, journal, stop_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (stop_.stop_requested() && failure.empty())
      failure = "the time to settle ran out";
    std::set<int32_t> found;
    for (RestoreLog& row : settled) {
      if (row.Status == catalogue::RestoreStatus::Suceeded)
        found.insert(row.UID);
    }
    // Without a complete answer from Google a row in flight is neither proven there nor absent.
    if (!failure.empty()) {
      for (RestoreLog row : in_flight) {
        if (found.count(row.UID))
          continue;
        row.Status = catalogue::RestoreStatus::Failed;
        row.ErrorMsg = std::string(kUnsettledText);
        row.RestoreAt = catalogue::DateTime::Now();
        settled.push_back(std::move(row));
      }
    }
    if (!settled.empty() && db_.UpdateRestoreLogs(settled) != static_cast<int32_t>(settled.size()))
      failure +=
          (failure.empty() ? "" : "; ") + std::string("the settled rows were not all written");
    const std::string line = fmt::format(
        "#R{:04d} {}: {} restore item(s) were on their way to Google at the stop; {} "
        "found in Google",
        journal.TID, domain_, in_flight.size(), found.size());
    if (failure.empty())
      logger_->warn(line);
    else
      logger_->error("{}; the others could not be settled: {}", line, failure);
  }

 private:
  const std::string& domain_;
  catalogue::DBDomainRestore& db_;
  std::stop_token stop_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace

void SettleInterruptedRestores(const std::string& domain, std::stop_token stop,
                               std::chrono::milliseconds limit) {
  std::shared_ptr<spdlog::logger> logger = host::GetLogger("SysLogger");
  try {
    std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
    std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
    if (!storage)
      return;
    std::vector<RestoreJournal> journals = RestoreJournal::List(storage->IndexDBPath, domain);
    if (journals.empty())
      return;
    // The bound is real time: it is what the start-up may spend waiting for Google.
    std::stop_source deadline;
    std::stop_callback forward(stop, [&deadline] { deadline.request_stop(); });
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::jthread timer([&] {
      std::unique_lock lock(mutex);
      if (!done_changed.wait_for(lock, limit, [&] { return done; }))
        deadline.request_stop();
    });
    struct Done {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& done;
      ~Done() {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
      }
    } done_at_end{mutex, done_changed, done};
    catalogue::DBDomainRestore db(storage->IndexDBPath, domain, storage->EncryptPassword);
    if (!db.OpenDB()) {
      logger->error("{}: restores interrupted by a stop cannot be settled: {}", domain,
                    db.LastErrorMsg());
      return;
    }
    Settlement settlement(domain, db, deadline.get_token());
    for (const RestoreJournal& journal : journals) {
      settlement.Settle(journal);
      journal.RemoveTempFiles();
      RestoreJournal::Remove(storage->IndexDBPath, domain, journal.TID);
    }
    db.CloseDB();
  } catch (const std::exception& e) {
    host::LogError(*logger, spdlog::level::err,
                   domain + ": Settling the restores interrupted by a stop failed", e);
  }
}

}  // namespace restore
