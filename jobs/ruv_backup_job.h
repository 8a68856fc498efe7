#pragma once
// One backup run of one domain: waits for the data gate, guards disk space, opens the domain's
// catalogues, writes the run's history row, fans the tasks out and records the outcome. Made
// anew for every run by the domain's backup schedule; keeps nothing once it has ended.
//
// Rows are written so that a kill at any moment leaves what the next start's repair closes:
// the run row exists (Pending, then Processing) before any detail row, and a user's detail
// (Processing) before its tasks. Every task of the run has ended before ExecuteAsync returns.
//
// The users' detail rows are inserted, and their results stored, in groups of up to
// kUserGroupSize, each one transaction: a finished user waits at most about kResultGroupAge
// before its row is stored, and every result is stored before the run row's final write. A group
// that fails is written again row by row, as single writes would be.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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
class DBObjectBase;
}  // namespace catalogue
namespace host {
class StorageOptions;
}  // namespace host

namespace jobs {

template <class Catalogue>
class WriteGroups;
class BackupDetailStatus;
class BackupJobStatus;
class BackupUserStatus;

class RuvBackupJob {
 public:
  static constexpr size_t kUserGroupSize = 256;
  static constexpr std::chrono::milliseconds kResultGroupAge{1000};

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
  // Readies one of the domain's catalogue files (backup::CatalogueFileRecovery) and opens it;
  // false with last_error_ naming the file and the reason.
  bool OpenDomainFile(catalogue::DBObjectBase& file, const host::StorageOptions& storage);
  void CloseAllDB();
  // Reads the domain record and filters from the root catalogue.
  bool ReadDomainInfo();
  void InitJwtFileAsync();

  // --- fan-out and task bodies (ruv_backup_job_tasks.cpp) ---
  // A user whose detail row is made, waiting for its group's insert.
  struct PreparedUser {
    const catalogue::BackupUser* user;
    std::shared_ptr<catalogue::BackupHistoryDetail> detail;
  };
  // Held by each submitted body until its last copy goes, also when the bulkhead drops it
  // unrun: tells the run that the body has ended.
  class BodyHold {
   public:
    explicit BodyHold(RuvBackupJob* job) : job_(job) {}
    ~BodyHold() { job_->BodyEnded(); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;

   private:
    RuvBackupJob* job_;
  };

  void BackupNowAsync(const std::vector<catalogue::BackupUser>& users);
  void PrepareTeamDriveTask(const std::vector<catalogue::BackupSharedDrive>& drives);
  void PrepareUserTasks(const std::vector<catalogue::BackupUser>& users);
  // Inserts the group's detail rows and starts the tasks of those stored; empties the group.
  void StartUserGroup(std::vector<PreparedUser>& group, int32_t& counted);
  // The detail rows in one transaction, else one at a time: per user, empty when stored, else
  // the catalogue's error text.
  std::vector<std::optional<std::string>> InsertDetails(const std::vector<PreparedUser>& group);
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
  void BodyEnded();
  // Ends the preparation's hold, then stores the finished users' results whenever a group is
  // full or its first user has waited kResultGroupAge, until every body has ended; waits for
  // the bodies' futures and stores the rest. On the run's thread, the only one storing users.
  // The age is real time, not the engine's clock: it decides only when rows reach the file,
  // never what they hold, and a test's clock must not see it as one of the engine's waits.
  void FinishTasks();
  void WaitAllTasks();
  void ClearTempFiles(const std::vector<catalogue::BackupUser>& users,
                      const std::vector<catalogue::BackupSharedDrive>& drives) const;

  // --- result writers (ruv_backup_job_results.cpp), under write_mutex_ unless said otherwise ---
  // Queues the finished user for the run's thread; takes results_mutex_ only, so that a
  // finishing task never waits for a group being stored.
  void UpdateUserResultToDB(const catalogue::BackupHistoryDetail& detail);
  // Stores the queued users in groups: their detail rows and the run row's increments in one
  // transaction, their usage in another. Takes write_mutex_.
  void StoreFinishedUsers();
  bool StoreUserGroup(std::span<const catalogue::BackupHistoryDetail> group);
  // One user as a single write each: a detail that cannot be stored counts failed.
  void StoreUserResult(const catalogue::BackupHistoryDetail& detail);
  void AddUserUsages(std::span<const catalogue::BackupHistoryDetail> group);
  void UpdateSharedDriveResultToDB(const catalogue::BackupHistoryDetail& detail, int64_t db_used,
                                   int64_t file_used);
  // A user or shared drive whose detail row could not be stored: counted failed, with an error
  // row, so that the run cannot say "Success" without it.
  void RecordUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                            const std::string& message);
  // The same, write_mutex_ held.
  void CountUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                           const std::string& message);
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
  std::shared_ptr<WriteGroups<catalogue::DBDomainUsers>> db_users_;
  std::shared_ptr<WriteGroups<catalogue::DBDomainBackup>> db_backup_;
  std::shared_ptr<catalogue::DBDomainTeamdrive> db_teamdrive_;
  bool backup_db_reached_ = false;  // the backup catalogue was made (the failure record needs it)
  std::unique_ptr<BackupDetailStatus> detail_status_;
  std::unique_ptr<BackupUserStatus> user_status_;
  std::unique_ptr<BackupJobStatus> job_status_;
  TaskFactory task_factory_;
  std::shared_ptr<host::Bulkhead> bulkhead_;
  std::vector<std::shared_future<void>> tasks_;
  std::atomic<int64_t> open_bodies_{1};  // the submitted bodies not ended, and the preparation
  std::vector<catalogue::BackupUser> users_;
  std::vector<catalogue::BackupSharedDrive> drives_;
  std::string jwt_json_;  // the service-account key: never logged
  std::string last_error_;

  std::mutex level_mutex_;  // the job's monitor around error_level_
  backup::ErrorLevel error_level_ = backup::ErrorLevel::NoError;
  std::mutex write_mutex_;    // the result writers: run row, detail rows, usage, byte counters
  std::mutex results_mutex_;  // finished_users_, and the run thread's wait on open_bodies_
  std::condition_variable results_changed_;  // a first or a full group's user, no body left
  std::vector<catalogue::BackupHistoryDetail> finished_users_;  // not stored yet
  int64_t db_used_added_ = 0;
  int64_t file_used_added_ = 0;
  int64_t total_added_ = 0;
};

}  // namespace jobs
