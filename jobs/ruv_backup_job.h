#pragma once
// One backup run of one domain: waits for the data gate, guards disk space, opens the domain's
// catalogues, writes the run's history row, fans the tasks out and records the outcome. Made
// anew for every run by the domain's backup schedule; keeps nothing once it has ended.
//
// Rows are written so that a kill at any moment leaves what the next start's repair closes:
// the run row exists (Pending, then Processing) before any detail row, and a user's detail
// (Processing) before its tasks. Every task of the run has ended before ExecuteAsync returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_task.h"
#include "backup/backuper_base.h"
#include "backup/error_level.h"
#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user.h"
#include "catalogue/domain_info.h"
#include "globals/ruv_globals_storage.h"
#include "google/google_app.h"
#include "host/bulkhead.h"

namespace catalogue {
class DBDomainBackup;
class DBDomainTeamdrive;
class DBDomainUsers;
}  // namespace catalogue

namespace jobs {

class BackupDetailStatus;
class BackupJobStatus;
class BackupUserStatus;

class RuvBackupJob {
 public:
  // Makes the task of one application (SHAREDDRIVES for a shared drive) of one run. `email` is
  // the user's address, for a shared drive the administrator the task acts as; `filters` the
  // domain's Drive filter texts. May throw: the task then counts as failed with the message.
  using TaskFactory = std::function<std::unique_ptr<backup::BackuperBase>(
      google::GOOGLE_APP app, std::shared_ptr<catalogue::DBDomainBackup> db_backup,
      backup::BackupTask task, const std::string& email, const std::vector<std::string>& filters,
      bool shared_with_me)>;
  // The free space of the catalogue folder's disk and of the storage; may throw.
  using DiskSpaceSource = std::function<host::DiskSpaceInformation()>;

  // Seams for tests and benchmarks; set before runs start. Empty puts the defaults back: the
  // Task4* classes on the engine's clock, and RuvGlobalsStorage::GetFreeDiskSpaceAsync.
  static void SetTaskFactory(TaskFactory factory);
  static void SetDiskSpaceSource(DiskSpaceSource source);

  explicit RuvBackupJob(std::string domain);
  ~RuvBackupJob();
  RuvBackupJob(const RuvBackupJob&) = delete;
  RuvBackupJob& operator=(const RuvBackupJob&) = delete;

  // The whole run. Ends normally after a finished, failed or refused run; throws
  // host::OperationCanceledException when `stop` fires while it waits for the data gate (after
  // pushing status 25), and passes on an error of the disk-space guard. Always leaves the gate.
  void ExecuteAsync(std::stop_token stop);

 private:
  using Clock = std::chrono::system_clock;

  static TaskFactory CurrentTaskFactory();
  static DiskSpaceSource CurrentDiskSpaceSource();

  // --- the run (ruv_backup_job_run.cpp) ---
  void ExecuteBackupAsync();
  // Steps 9 to 15, inside the guard of the run.
  void RunTasksGuarded();
  // The run row and its error row for a run that ended before its tasks (last_error_).
  void RecordFailure();
  void UpdateJobStatusToDB(int32_t status, const std::string& message, bool with_duration,
                           bool write);
  // One error row of the run itself (application "SYSTEM"), counted in the run row.
  void InsertSystemError(const std::string& message, const std::string& admin_email);
  int32_t SecondsSinceStart() const;
  void PushStatus(int32_t status) const;
  // A run refused for 300 tries: a failed row, "Backup time out". Called registered at the gate.
  void RecordTimeOut();

  // --- admission and the disk guard (ruv_backup_job_disk_guard.cpp) ---
  bool CheckDiskSpaceAsync();

  // --- databases and the credential file (ruv_backup_job_databases.cpp) ---
  bool OpenAllDB();
  void CloseAllDB();
  // Reads the domain record and filters from the root catalogue.
  bool ReadDomainInfo();
  void InitJwtFileAsync();

  // --- fan-out and task bodies (ruv_backup_job_tasks.cpp) ---
  void BackupNowAsync(const std::vector<catalogue::BackupUser>& users);
  void PrepareTeamDriveTask(const std::vector<catalogue::BackupSharedDrive>& drives);
  void PrepareUserTasks(const std::vector<catalogue::BackupUser>& users);
  // Users or shared drives left unstarted by an error: a failed entry of the run and its error
  // row. Takes write_mutex_.
  void RecordPreparationFailure(const std::string& message);
  void InitUserTask(google::GOOGLE_APP app, const std::string& user_id,
                    const std::string& user_email);
  void RunUserTask(google::GOOGLE_APP app, const std::string& user_id,
                   const std::string& user_email);
  void RunSharedDriveTask(catalogue::BackupHistoryDetail detail);
  backup::BackupTask MakeBackupTask(google::GOOGLE_APP app, const std::string& email,
                                    const std::string& user_id) const;
  std::unique_ptr<backup::BackuperBase> MakeTask(google::GOOGLE_APP app, backup::BackupTask task,
                                                 const std::string& email) const;
  backup::ErrorLevel ReadErrorLevel();
  void RaiseErrorLevel(int32_t level);
  void SubmitTask(std::function<void()> body);
  void WaitAllTasks();
  void ClearTempFiles(const std::vector<catalogue::BackupUser>& users,
                      const std::vector<catalogue::BackupSharedDrive>& drives) const;

  // --- result writers (ruv_backup_job_results.cpp), each under write_mutex_ ---
  void UpdateUserResultToDB(const catalogue::BackupHistoryDetail& detail);
  void UpdateSharedDriveResultToDB(const catalogue::BackupHistoryDetail& detail, int64_t db_used,
                                   int64_t file_used);
  // A user or shared drive whose detail row could not be stored: counted failed, with an error
  // row, so that the run cannot say "Success" without it.
  void RecordUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                            const std::string& message);
  // The same, write_mutex_ held.
  void CountUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                           const std::string& message);
  // Adds the user's usage delta to its counters and to the run's byte counters; write_mutex_
  // held.
  void AddUserUsage(const std::string& user_id);
  bool UpdateDomainUsageInfo();

  // --- log lines (ruv_backup_job.cpp) ---
  std::string Prefix() const;
  void LogError(const std::string& message) const;
  void LogWarn(const std::string& message) const;
  void LogInfo(const std::string& message) const;
  void LogDebug(const std::string& message) const;
  void LogTrace(const std::string& message) const;

  std::string domain_;
  std::stop_token stop_;
  std::optional<catalogue::DomainInfo> domain_info_;
  std::vector<std::string> filters_;
  std::optional<catalogue::BackupHistoryDomain> history_;
  Clock::time_point started_;  // the engine's time at the row's creation: its durations
  std::shared_ptr<catalogue::DBDomainUsers> db_users_;
  std::shared_ptr<catalogue::DBDomainBackup> db_backup_;
  std::shared_ptr<catalogue::DBDomainTeamdrive> db_teamdrive_;
  bool backup_db_reached_ = false;  // the backup catalogue was made (the failure record needs it)
  std::unique_ptr<BackupDetailStatus> detail_status_;
  std::unique_ptr<BackupUserStatus> user_status_;
  std::unique_ptr<BackupJobStatus> job_status_;
  TaskFactory task_factory_;
  std::shared_ptr<host::Bulkhead> bulkhead_;
  std::vector<std::shared_future<void>> tasks_;
  std::vector<catalogue::BackupUser> users_;
  std::vector<catalogue::BackupSharedDrive> drives_;
  std::string jwt_json_;  // the service-account key: never logged
  std::string last_error_;

  std::mutex level_mutex_;  // the job's monitor around error_level_
  backup::ErrorLevel error_level_ = backup::ErrorLevel::NoError;
  std::mutex write_mutex_;  // the result writers: run row, detail rows, usage, byte counters
  int64_t db_used_added_ = 0;
  int64_t file_used_added_ = 0;
  int64_t total_added_ = 0;
};

}  // namespace jobs
