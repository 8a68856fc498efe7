#pragma once
// One queued restore task of one domain, from start to end: waits for the data gate (the
// nightly clean-up leaves the domain alone), checks the source and the target, opens the
// domain's restore catalogue, runs the restorer of the task's application and writes start
// time, duration, counters and final status into the task's record; every change of the task's
// state is announced on the status channel. Made by the domain's restore queue, run once,
// destroyed (which disposes it).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/domain_info.h"
#include "catalogue/restore_job_domain.h"
#include "jobs/engine_services.h"

namespace restore {

class RestoreBase;

class RuvRestoreJob : public jobs::IRestoreJob {
 public:
  RuvRestoreJob(std::string domain, catalogue::RestoreJobDomain task);
  ~RuvRestoreJob() override;

  // The whole run. Failures of the restore end in the task record and the log; only a failed
  // final status write reaches the caller.
  void ExecuteAsync(std::stop_token stop) override;
  // The restore proper, after the data gate was taken.
  void ExecuteRestoreAsync();

  // Reads the target domain, user or shared drive, checks the task against them, and opens the
  // domain's restore catalogue; throws std::runtime_error with the reason.
  void OpenDBs();
  void CloseDBs();
  // Writes the task's status fields; true when its record changed.
  bool UpdateRestoreStatus();
  void Dispose();

  const catalogue::RestoreJobDomain& Task() const { return task_; }

 private:
  void Log(int level, const std::string& text) const;
  void RefreshStatusChannel() const;
  // The restorer of the task's application; none for an application without one.
  std::unique_ptr<RestoreBase> BuildRestorer();

  std::string domain_;
  catalogue::RestoreJobDomain task_;
  std::optional<catalogue::DBDomainRestore> restore_db_;
  catalogue::DomainInfo target_domain_;
  std::optional<catalogue::BackupUser> target_user_;
  std::optional<catalogue::BackupSharedDrive> target_drive_;
  std::stop_token stop_;
  std::atomic<bool> running_{false};
};

}  // namespace restore
