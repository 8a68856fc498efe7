#include "restore/ruv_restore_job.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_data_gate.h"
#include "restore/restore_base.h"
#include "restore/restore_journal.h"
#include "restore/restore_target.h"
#include "restore/restorer_factory.h"

namespace restore {
namespace {

using catalogue::BackupRestoreStatus;
using catalogue::DateTime;

constexpr int32_t kGateTries = 300;

std::shared_ptr<spdlog::logger> SysLogger() {
  return host::GetLogger("SysLogger");
}

std::shared_ptr<host::StorageOptions> StorageSettings() {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (!storage)
    throw std::runtime_error("The storage settings are not loaded");
  return storage;
}

bool IsCancellation(const std::exception& e, const std::stop_token& stop) {
  return dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
         stop.stop_requested();
}

}  // namespace

RuvRestoreJob::RuvRestoreJob(std::string domain, catalogue::RestoreJobDomain task)
    : domain_(std::move(domain)), task_(std::move(task)) {}

RuvRestoreJob::~RuvRestoreJob() {
  Dispose();
}

void RuvRestoreJob::Log(int level, const std::string& text) const {
  SysLogger()->log(static_cast<spdlog::level::level_enum>(level), "#R{:04d} {}: {}", task_.TID,
                   domain_, text);
}

void RuvRestoreJob::RefreshStatusChannel() const {
  try {
    jobs::EngineServices::Current().refresh_recent_histories(domain_);
  } catch (const std::exception&) {
    // The status channel only mirrors the record; the record is what counts.
  }
}

void RuvRestoreJob::ExecuteAsync(std::stop_token stop) {
  stop_ = stop;
  if (!task_.TaskJson || !task_.TaskJson->To || domain_.empty()) {
    SysLogger()->error("Restore failed: empty job");
    return;
  }
  if (running_.load()) {
    Log(spdlog::level::err, "Restore failed: Running");
    return;
  }
  const std::string key = "restore:" + domain_;
  bool cancelled = false;
  bool registered = false;
  for (int32_t failed = 0;;) {
    if (stop_.stop_requested()) {
      cancelled = true;
      break;
    }
    if (failed > kGateTries)
      break;
    if (jobs::RuvDataGate::TryRegisterDataJob(key)) {
      registered = true;
      break;
    }
    if (failed == 0)
      Log(spdlog::level::warn, "Cleaning historical data now, RESTORE is delayed");
    ++failed;
    jobs::EngineClock::WaitFor(std::chrono::seconds(1), stop_);
  }
  if (!registered) {
    Log(spdlog::level::err, cancelled ? "User cancelled" : "Restore job time out");
    task_.Status = cancelled ? BackupRestoreStatus::Cancelled : BackupRestoreStatus::Failed;
    if (task_.StartAt.IsMinValue())
      task_.StartAt = DateTime::Now();
    task_.Duration = 0;
    UpdateRestoreStatus();
    RefreshStatusChannel();
    return;
  }
  struct Release {
    const std::string& key;
    ~Release() { jobs::RuvDataGate::UnregisterDataJob(key); }
  } release{key};
  ExecuteRestoreAsync();
}

void RuvRestoreJob::ExecuteRestoreAsync() {
  Log(spdlog::level::info, "Restore " + domain_ + " start");
  std::unique_ptr<RestoreBase> restorer;
  running_.store(true);
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } running{running_};
  const auto started = jobs::EngineClock::Now();
  try {
    OpenDBs();
    task_.StartAt = DateTime::Now();
    task_.Status = BackupRestoreStatus::Processing;
    UpdateRestoreStatus();
    RefreshStatusChannel();
    restorer = BuildRestorer();
    if (!restorer) {
      SysLogger()->error("Restore failed: UNNSUPPORT APP {}", google::GoogleAppName(task_.App));
      task_.Status = BackupRestoreStatus::Failed;
      UpdateRestoreStatus();
      RefreshStatusChannel();
      CloseDBs();
      return;
    }
    restorer->StartRestoreAsync(stop_);
    if (task_.TotalError() < 1)
      task_.Status = BackupRestoreStatus::Success;
    else if (task_.DoneFiles < 1)
      task_.Status = BackupRestoreStatus::Failed;
    else
      task_.Status = BackupRestoreStatus::FinishedWithErrors;
  } catch (const std::exception& e) {
    if (IsCancellation(e, stop_)) {
      Log(spdlog::level::err, "User cancelled");
      task_.Status = BackupRestoreStatus::Cancelled;
    } else {
      Log(spdlog::level::err, e.what());
      task_.Status = BackupRestoreStatus::Failed;
    }
  }
  if (restorer) {
    try {
      restorer->Dispose();
    } catch (const std::exception& e) {
      Log(spdlog::level::warn, std::string("Dispose restore job failed: ") + e.what());
    }
  }
  if (task_.StartAt.IsMinValue()) {
    task_.StartAt = DateTime::Now();
    task_.Duration = 0;
  } else {
    task_.Duration = static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(jobs::EngineClock::Now() - started)
            .count());
  }
  const bool written = UpdateRestoreStatus();
  RefreshStatusChannel();
  // The task is over: nothing of it needs settling after a later kill.
  if (std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
      options && options->StorageOption())
    RestoreJournal::Remove(options->StorageOption()->IndexDBPath, domain_, task_.TID);
  restorer.reset();
  CloseDBs();
  Log(spdlog::level::info, "Restore completed");
  if (!written)
    throw std::runtime_error("Failed to write the final status of restore task #" +
                             std::to_string(task_.TID));
}

std::unique_ptr<RestoreBase> RuvRestoreJob::BuildRestorer() {
  RestoreTarget target{target_domain_, target_user_, target_drive_};
  return MakeRestorer(*restore_db_, target, task_);
}

void RuvRestoreJob::OpenDBs() {
  RestoreTarget target = ReadRestoreTarget(
      domain_, task_, [this](const std::string& line) { Log(spdlog::level::trace, line); });
  target_domain_ = std::move(target.Domain);
  target_user_ = std::move(target.User);
  target_drive_ = std::move(target.Drive);
  Log(spdlog::level::trace, "Open DBs for restoring: DBDomains");
  std::shared_ptr<host::StorageOptions> storage = StorageSettings();
  restore_db_.emplace(storage->IndexDBPath, domain_, storage->EncryptPassword);
  if (!restore_db_->OpenDB())
    throw std::runtime_error(restore_db_->LastErrorMsg());
  Log(spdlog::level::debug, "Init. databases successfully");
}

void RuvRestoreJob::CloseDBs() {
  if (!restore_db_)
    return;
  restore_db_->CloseDB();
  restore_db_.reset();
  Log(spdlog::level::debug, "Restore database closed");
}

bool RuvRestoreJob::UpdateRestoreStatus() {
  // Filled one by one: GCC 12 takes the variants of a braced list for uninitialised.
  catalogue::UpdateFields fields;
  fields.reserve(7);
  fields.push_back({"TotalFiles", task_.TotalFiles});
  fields.push_back({"DoneFiles", task_.DoneFiles});
  fields.push_back({"TotalError", task_.TotalError()});
  fields.push_back({"UploadSize", task_.UploadSize()});
  fields.push_back({"Status", catalogue::FieldEnum(task_.Status)});
  fields.push_back({"StartAt", task_.StartAt});
  fields.push_back({"Duration", task_.Duration});
  if (restore_db_ && restore_db_->IsOpened())
    return restore_db_->UpdateJob(task_.TID, fields) > 0;
  try {
    std::shared_ptr<host::StorageOptions> storage = StorageSettings();
    catalogue::DBDomainRestore db(storage->IndexDBPath, domain_, storage->EncryptPassword);
    if (!db.OpenDB()) {
      db.CloseDB();
      return false;
    }
    const bool changed = db.UpdateJob(task_.TID, fields) > 0;
    db.CloseDB();
    return changed;
  } catch (const std::exception& e) {
    Log(spdlog::level::err, std::string("Failed to write the restore status: ") + e.what());
    return false;
  }
}

void RuvRestoreJob::Dispose() {
  CloseDBs();
  SysLogger()->trace("RuvRestoreJob Disposed");
}

}  // namespace restore
