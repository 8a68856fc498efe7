// The seams of the run: how tasks are made and where the disk figures come from.
#include <mutex>
#include <stdexcept>

#include "backup/task4_calendar.h"
#include "backup/task4_contact.h"
#include "backup/task4_drive.h"
#include "backup/task4_gmail.h"
#include "backup/task4_shared_drive.h"
#include "backup/task4_tasks.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_backup_job.h"

namespace jobs {
namespace {

// Picks the concrete task class from the application. Filters go only to the two drive kinds, and
// shared_with_me only to user drives. SYSTEM, like a value outside the switch, ends in nullptr:
// RunUserTask then reports the application as failed, and RunSharedDriveTask throws.
std::unique_ptr<backup::BackuperBase> MakeRealBackupTask(
    google::GOOGLE_APP app, std::shared_ptr<catalogue::DBDomainBackup> db_backup,
    backup::BackupTask task, const std::string& email, const std::vector<std::string>& filters,
    bool shared_with_me) {
  std::shared_ptr<google::Clock> clock = EngineClock::Shared();
  switch (app) {
    case google::GOOGLE_APP::CALENDARS:
      return std::make_unique<backup::Task4Calendar>(db_backup, std::move(task), email, clock);
    case google::GOOGLE_APP::CONTACTS:
      return std::make_unique<backup::Task4Contact>(db_backup, std::move(task), email, clock);
    case google::GOOGLE_APP::TASKS:
      return std::make_unique<backup::Task4Tasks>(db_backup, std::move(task), email, clock);
    case google::GOOGLE_APP::DRIVES:
      return std::make_unique<backup::Task4Drive>(db_backup, std::move(task), filters,
                                                  shared_with_me, email, clock);
    case google::GOOGLE_APP::GMAIL:
      return std::make_unique<backup::Task4Gmail>(db_backup, std::move(task), email);
    case google::GOOGLE_APP::SHAREDDRIVES:
      return std::make_unique<backup::Task4SharedDrive>(db_backup, email, std::move(task), filters,
                                                        clock);
    case google::GOOGLE_APP::SYSTEM:
      break;
  }
  return nullptr;
}

// Both functions start out empty, and empty means "use the real one"; the Current... getters make
// that choice at each call.
struct BackupJobSeams {
  std::mutex mutex;
  RuvBackupJob::TaskFactory task_factory;
  RuvBackupJob::DiskSpaceSource disk_space;
};

// A function-local static is built on first use and its initialisation is thread-safe, so a setter
// may be called even while other static objects are still being constructed.
BackupJobSeams& TheBackupJobSeams() {
  static BackupJobSeams seams;
  return seams;
}

}  // namespace

void RuvBackupJob::SetTaskFactory(TaskFactory factory) {
  std::lock_guard lock(TheBackupJobSeams().mutex);
  // Setting an empty function brings back MakeRealBackupTask for the runs that ask for a factory
  // afterwards.
  TheBackupJobSeams().task_factory = std::move(factory);
}

void RuvBackupJob::SetDiskSpaceSource(DiskSpaceSource source) {
  std::lock_guard lock(TheBackupJobSeams().mutex);
  TheBackupJobSeams().disk_space = std::move(source);
}

// Returns a copy made under the lock. BackupNowAsync keeps that copy for its whole run, so a
// factory set later does not mix with the tasks already being made.
RuvBackupJob::TaskFactory RuvBackupJob::CurrentTaskFactory() {
  std::lock_guard lock(TheBackupJobSeams().mutex);
  if (TheBackupJobSeams().task_factory)
    return TheBackupJobSeams().task_factory;
  return MakeRealBackupTask;
}

RuvBackupJob::DiskSpaceSource RuvBackupJob::CurrentDiskSpaceSource() {
  std::lock_guard lock(TheBackupJobSeams().mutex);
  if (TheBackupJobSeams().disk_space)
    return TheBackupJobSeams().disk_space;
  // The free space is queried when the caller invokes the returned function, not here, so the
  // query does not run under the seams' mutex.
  return [] { return host::RuvGlobalsStorage::GetFreeDiskSpaceAsync(); };
}

}  // namespace jobs
