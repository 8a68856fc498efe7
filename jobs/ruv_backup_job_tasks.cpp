// The fan-out: one task per user and application and one per shared drive, through the
// process-wide backup bulkhead, and the task bodies that fold each result into the collectors.
#include <filesystem>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/backup_detail_status.h"
#include "jobs/backup_job_status.h"
#include "jobs/backup_user_status.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_local_time.h"
#include "jobs/ruv_backup_job.h"
#include "jobs/write_groups.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

using catalogue::BackupRestoreStatus;
using google::GOOGLE_APP;

constexpr const char* kSkippedByErrorLevel = "Skipped due previous critical error";

std::string BackupErrorLevelName(backup::ErrorLevel level) {
  switch (level) {
    case backup::ErrorLevel::NoError:
      return "NoError";
    case backup::ErrorLevel::Task:
      return "Task";
    case backup::ErrorLevel::Domain:
      return "Domain";
    case backup::ErrorLevel::All:
      return "All";
  }
  // RaiseErrorLevel casts plain integers from the tasks, so a level without a name is possible and
  // is shown as its number.
  return std::to_string(static_cast<int32_t>(level));
}

// Rests on the order of the enumerators: Domain and everything above it stop the run, while a
// failure at Task level leaves the other tasks running.
bool ErrorLevelStopsRun(backup::ErrorLevel level) {
  return level >= backup::ErrorLevel::Domain;
}

// The user applications in the order their tasks start, with their lines of the preparation.
struct BackupUserApp {
  GOOGLE_APP app;
  // A pointer to the domain's switch for this application, read as info.*app.enabled, so one loop
  // serves all the applications.
  bool catalogue::DomainInfo::*enabled;
  const char* line;
};
constexpr BackupUserApp kBackupUserApps[] = {
    {GOOGLE_APP::CALENDARS, &catalogue::DomainInfo::IsCalendar, "     |- Calendars"},
    {GOOGLE_APP::TASKS, &catalogue::DomainInfo::IsTasks, "     |- Tasks"},
    {GOOGLE_APP::CONTACTS, &catalogue::DomainInfo::IsContacts, "     |- Contacts"},
    {GOOGLE_APP::DRIVES, &catalogue::DomainInfo::IsDrive, "     |- Drives"},
    {GOOGLE_APP::GMAIL, &catalogue::DomainInfo::IsGmail, "     |- Gmail"},
};

// Changes the ASCII letters only and leaves other bytes alone, whatever the locale: "Example.COM"
// becomes "example.com".
std::string BackupJobLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Deletes the files directly in the folder; what cannot be deleted stays for the next run.
void DeleteTempFilesIn(const fs::path& folder) {
  // The error_code overloads report instead of throwing, so a missing folder simply ends the call.
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which controls the loop: a file that cannot be removed does not end the
    // pass over the others.
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec))
      fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

// Submits the shared drives first and then the users, waits for all of them while storing results,
// and clears the temporary files last. With nothing to back up it returns early, and the run's
// result comes from an empty job_status_.
void RuvBackupJob::BackupNowAsync(const std::vector<catalogue::BackupUser>& users) {
  drives_ = db_teamdrive_->GetAllTeamDrives(1, 0);
  users_ = users;
  if (users_.empty() && !drives_.empty())
    LogWarn("No users found for backup. Proceeding with Shared Drives only.");
  if (users_.empty() && drives_.empty()) {
    LogInfo("No User & Shared Drives selected for backup");
    return;
  }
  if (stop_.stop_requested())
    throw host::OperationCanceledException();
  bulkhead_ = host::RuvGlobals::BackupBulkhead;
  if (!bulkhead_)
    throw std::logic_error("The backup bulkhead is not set up.");
  // Fetched once, so that one run makes all its tasks with the same factory.
  task_factory_ = CurrentTaskFactory();
  try {
    if (!drives_.empty())
      PrepareTeamDriveTask(drives_);
    if (!users_.empty())
      PrepareUserTasks(users_);
    // The bodies already submitted may be updating the same run row, hence the lock. The two
    // counts have no "+" and are set as they stand.
    std::lock_guard lock(write_mutex_);
    db_backup_->UpdateBackupHistory(history_->BID, {{"UserCount", history_->UserCount},
                                                    {"TeamDriveCount", history_->TeamDriveCount}});
  } catch (...) {
    // The submitted bodies hold a pointer to this job and use its databases. They have to end
    // before the exception reaches ExecuteBackupAsync, which closes those databases.
    FinishTasks();
    throw;
  }
  FinishTasks();
  // Only after FinishTasks, since a task still running could be using its temporary files.
  ClearTempFiles(users_, drives_);
  users_.clear();
  drives_.clear();
}

// Submits one body per drive. The detail row is not inserted here, as it is for users, but by the
// body itself. An exception ends the submission and marks the run as failed, while the drives
// already submitted carry on.
void RuvBackupJob::PrepareTeamDriveTask(const std::vector<catalogue::BackupSharedDrive>& drives) {
  LogInfo("Preparing to back up Shared Drives: ");
  int32_t started = 0;
  try {
    for (const catalogue::BackupSharedDrive& drive : drives) {
      const std::string name = drive.TeamDriveName.value_or("");
      const std::string id = drive.TeamDriveId.value_or("");
      LogInfo("    Shared Drive: " + name + " (#" + id + ")");
      catalogue::BackupHistoryDetail detail;
      detail.BID = history_->BID;
      detail.SetStartAt(EngineLocalNow());
      detail.UserEmail = name;
      detail.RelatedID = id;
      detail.RelatedType = catalogue::BackupRelatedType::TeamDrive;
      detail.Status = BackupRestoreStatus::Pending;
      detail.StatusMsg = "Pending";
      // The detail is captured by value, because the loop variable is gone by the time the body
      // runs.
      SubmitTask([this, detail] { RunSharedDriveTask(detail); });
      ++started;
    }
  } catch (const std::exception& e) {
    const std::string message = "Preparing to back up SharedDrive failed: " + std::string(e.what());
    LogError(message);
    LogTrace("Shareddrives = " + host::RuvUtilities::ToLogSummary(drives));
    RecordPreparationFailure(message);
  }
  // Counts what was really submitted: if the fourth of five drives throws, the run row says 3.
  history_->TeamDriveCount = started;
}

// Registers the users and starts them in groups, so that many detail rows share one transaction
// and the first tasks run while later users are still being prepared. An exception or a stop ends
// the preparation, not the tasks already started.
void RuvBackupJob::PrepareUserTasks(const std::vector<catalogue::BackupUser>& users) {
  LogInfo("Preparing to back up users: ");
  const catalogue::DomainInfo& info = *domain_info_;
  if (!info.IsCalendar && !info.IsTasks && !info.IsContacts && !info.IsDrive && !info.IsGmail) {
    LogWarn("User backup disabled");
    return;
  }
  // Both collectors must exist before the first task is submitted, since the bodies use them from
  // other threads. Returning above without them is fine, as no user task is submitted then.
  detail_status_ = std::make_unique<BackupDetailStatus>(info);
  user_status_ = std::make_unique<BackupUserStatus>();
  int32_t counted = 0;
  try {
    std::vector<PreparedUser> group;
    group.reserve(kUserGroupSize);
    for (const catalogue::BackupUser& user : users) {
      // The users of a group not inserted yet are left out like those after them.
      if (stop_.stop_requested())
        break;
      const std::string user_id = user.UserID.value_or("");
      user_status_->InitBackupUser(user);
      // Held by a shared pointer because the detail is handed to detail_status_ first, and only
      // later does InsertDetails have the row's id written into it.
      auto detail = std::make_shared<catalogue::BackupHistoryDetail>();
      detail->RelatedID = user_id;
      detail->UserEmail = user.PrimaryEmail.value_or("");
      detail->BID = history_->BID;
      detail->SetStartAt(EngineLocalNow());
      detail->RelatedType = catalogue::BackupRelatedType::User;
      detail->Status = BackupRestoreStatus::Processing;
      // Registered before the user's tasks start: a quick task may report its result while the
      // next user is still being prepared.
      detail_status_->AddUserDetail(user_id, detail);
      group.push_back({&user, std::move(detail)});
      if (group.size() == kUserGroupSize) {
        StartUserGroup(group, counted);
        StoreFinishedUsers();  // the run's thread stores results, also while it prepares
      }
    }
    // The rest that did not fill a group. It may be empty, which StartUserGroup and InsertDetails
    // accept.
    if (!stop_.stop_requested())
      StartUserGroup(group, counted);
  } catch (const std::exception& e) {
    const std::string message = "Preparing to back up Users failed: " + std::string(e.what());
    LogError(message);
    LogTrace("Users = " + host::RuvUtilities::ToLogSummary(users));
    RecordPreparationFailure(message);
  }
  history_->UserCount = counted;
}

// Inserts the rows of the whole group before it starts any of the group's tasks, since a finished
// user is stored by updating its row. Afterwards the group is emptied for the caller to fill
// again.
void RuvBackupJob::StartUserGroup(std::vector<PreparedUser>& group, int32_t& counted) {
  const std::vector<std::optional<std::string>> refused = InsertDetails(group);
  const catalogue::DomainInfo& info = *domain_info_;
  auto logger = host::GetLogger("SysLogger");
  for (size_t i = 0; i < group.size(); ++i) {
    const catalogue::BackupHistoryDetail& detail = *group[i].detail;
    if (refused[i]) {
      LogError(*refused[i]);
      // A user without a row gets no tasks. It goes into the run's result as failed and is left
      // out of the user count.
      RecordUnstoredDetail(detail, *refused[i]);
      continue;
    }
    const std::string user_id = detail.RelatedID.value_or("");
    const std::string email = detail.UserEmail.value_or("");
    logger->info("    User: " + group[i].user->FullName.value_or("") + "<" + email + ">");
    for (const BackupUserApp& app : kBackupUserApps) {
      if (!(info.*app.enabled))
        continue;
      logger->debug(app.line);
      InitUserTask(app.app, user_id, email);
    }
    // Once per user, however many applications were started for it.
    ++counted;
  }
  group.clear();
}

// Tries the group in one transaction and, if that fails, each row on its own. The answer runs
// parallel to the group, with an empty entry for a stored row: if only the second of three is
// refused, the result is empty, message, empty.
std::vector<std::optional<std::string>> RuvBackupJob::InsertDetails(
    const std::vector<PreparedUser>& group) {
  std::vector<std::optional<std::string>> refused(group.size());
  if (group.empty())
    return refused;
  const bool stored = db_backup_->InGroup([&] {
    for (const PreparedUser& prepared : group) {
      // A result of 0 means that no row was inserted; returning false takes back the rows of the
      // group inserted before it.
      if (db_backup_->InsertDetailHistory(*prepared.detail) == 0)
        return false;
    }
    return true;
  });
  if (stored)
    return refused;
  for (size_t i = 0; i < group.size(); ++i) {
    // The ids the rolled-back inserts wrote back are free again, for other rows too.
    group[i].detail->UID = 0;
    if (db_backup_->InsertDetailHistory(*group[i].detail) == 0)
      refused[i] = db_backup_->LastErrorMsg();
  }
  return refused;
}

void RuvBackupJob::RecordPreparationFailure(const std::string& message) {
  // What was not started is missing from the run: the run cannot say "Success".
  std::lock_guard lock(write_mutex_);
  // The empty id ties this entry to no single user or drive. It is there so that the combined
  // status includes the failure.
  job_status_->Add({std::string(), message, BackupRestoreStatus::Failed});
  InsertSystemError(message, domain_info_->AdminEmail.value_or(""));
}

void RuvBackupJob::InitUserTask(GOOGLE_APP app, const std::string& user_id,
                                const std::string& user_email) {
  // The strings are captured as copies, because the references point to locals of StartUserGroup
  // that do not outlive the loop.
  SubmitTask([this, app, user_id, user_email] { RunUserTask(app, user_id, user_email); });
}

// Runs one application of one user. Made, refused, skipped or cancelled, each case ends in a
// result for detail_status_; without it the user's detail would wait for this application and not
// be finished. Exceptions are logged and do not leave the body.
void RuvBackupJob::RunUserTask(GOOGLE_APP app, const std::string& user_id,
                               const std::string& user_email) {
  const std::string app_name = google::GoogleAppName(app);
  std::unique_ptr<backup::BackuperBase> task;
  std::optional<std::string> error;
  bool skipped = false;
  // A body the bulkhead let go because the run was cancelled while it waited: no task is made.
  const bool cancelled = stop_.stop_requested();
  if (!cancelled) {
    // Read when the body starts, not when it was submitted, so a critical error in an early task
    // also stops those still waiting in the bulkhead.
    const backup::ErrorLevel level = ReadErrorLevel();
    if (ErrorLevelStopsRun(level)) {
      LogTrace(app_name + ": " + BackupErrorLevelName(level) + " = ALL | DOMAIN, return");
      skipped = true;
    }
  }
  if (!cancelled && !skipped) {
    try {
      task = MakeTask(app, MakeBackupTask(app, user_email, user_id), user_email);
      if (task)
        task->StartBackupAsync(stop_);
      else
        LogTrace(app_name + ": Unknown APP");
    } catch (const std::exception& e) {
      LogError("Unexpected error occurred: " + std::string(e.what()));
      LogTrace(host::ErrorText(e));
      error = e.what();
      // A task that threw is kept and marked as failed, so its usage and error level still count
      // below. If making the task threw, there is none, and the text travels in error instead.
      if (task) {
        task->SetStatus(static_cast<int32_t>(BackupRestoreStatus::Failed));
        task->SetStatusMsg(e.what());
      }
    }
  }
  try {
    // Stands in for a task that was not made. It is declared out here because result may point to
    // it until CheckBackupDetailDone has read it.
    backup::BackuperUsage bare;
    const backup::BackuperUsage* result = task.get();
    if (task) {
      RaiseErrorLevel(task->MaxErrorLevel);
      // Done for a real task only. If none of a user's applications gets this far, its usage has
      // no backup time, and AddUserUsages leaves the user's record alone.
      user_status_->UpdateUserAppResult(user_id, app, *task);
    } else {
      bare.SetStatus(static_cast<int32_t>(cancelled ? BackupRestoreStatus::Cancelled
                                                    : BackupRestoreStatus::Failed));
      bare.SetStatusMsg(cancelled ? std::string("User cancelled")
                        : skipped ? std::string(kSkippedByErrorLevel)
                        : error   ? *error
                                  : std::string("Unexpected error"));
      result = &bare;
    }
    std::optional<catalogue::BackupHistoryDetail> done =
        detail_status_->CheckBackupDetailDone(user_id, app, *result);
    // Empty as long as the user's detail is not finished. The body that finishes it receives the
    // detail and queues it for the run's thread.
    if (done) {
      UpdateUserResultToDB(*done);
      LogDebug(" " + user_email + " backup completed: " + done->StatusMsg.value_or("") + " ");
    }
  } catch (const std::exception& e) {
    LogError("Unexpected error occurred: " + std::string(e.what()));
    LogTrace(host::ErrorText(e));
  }
}

// Works on its own copy of the detail: inserts the row, runs the task and writes the result back.
// Cancelled and skipped drives get a row as well, so that each submitted drive can be seen in the
// history.
void RuvBackupJob::RunSharedDriveTask(catalogue::BackupHistoryDetail detail) {
  const std::string name = detail.UserEmail.value_or("");
  const std::string id = detail.RelatedID.value_or("");
  // Declared outside the try block, so that its error level and the bytes it used can still be
  // read after an exception.
  std::unique_ptr<backup::BackuperBase> task;
  bool stored = false;
  std::string unstored_reason;
  try {
    const bool cancelled = stop_.stop_requested();
    bool skipped = false;
    if (cancelled) {
      detail.Status = BackupRestoreStatus::Cancelled;
      detail.StatusMsg = "User cancelled";
    } else {
      const backup::ErrorLevel level = ReadErrorLevel();
      if (ErrorLevelStopsRun(level)) {
        LogTrace("SHAREDDRIVE: " + BackupErrorLevelName(level) + " = ALL | DOMAIN, return");
        // A drive left out is a failure of the run, with its error row, not a silent gap.
        skipped = true;
        detail.Status = BackupRestoreStatus::Failed;
        detail.StatusMsg = kSkippedByErrorLevel;
        // Matches the single error row inserted further down for a skipped drive.
        detail.ErrorCount = 1;
      }
    }
    // The row comes before the backup: without one there is nothing to update with the result, so
    // the drive is not backed up and goes to RecordUnstoredDetail.
    if (db_backup_->InsertDetailHistory(detail) == 0) {
      unstored_reason = db_backup_->LastErrorMsg();
      LogError(unstored_reason);
    } else {
      // Set right after the insertion. If anything later throws, the existing row is updated to
      // Failed, not reported as one that could not be saved.
      stored = true;
      if (skipped) {
        std::vector<catalogue::BackupHistoryError> rows(1);
        catalogue::BackupHistoryError& row = rows.front();
        row.CreatedAt = EngineLocalNow();
        row.BID = detail.BID;
        row.UserID = id;
        row.UserType = "user";
        row.UserEmail = name;
        row.AppName = google::GoogleAppName(GOOGLE_APP::SHAREDDRIVES);
        row.Message = kSkippedByErrorLevel;
        db_backup_->InsertErrorHistory(rows);
      } else if (!cancelled) {
        // The drive's name and id take the places of the email and user id in the task, while the
        // account address passed beside it is the domain's AdminEmail.
        task =
            MakeTask(GOOGLE_APP::SHAREDDRIVES, MakeBackupTask(GOOGLE_APP::SHAREDDRIVES, name, id),
                     domain_info_->AdminEmail.value_or(""));
        if (!task)
          throw std::logic_error("No task for shared drives");
        task->StartBackupAsync(stop_);
        detail.DriveFileCount = task->ItemCount;
        detail.DriveTotalSize = task->FileUsed + task->DBUsed;
        detail.ErrorCount = task->ErrorCount;
        detail.Duration = task->Duration;
        detail.Status = static_cast<BackupRestoreStatus>(task->Status());
        detail.StatusMsg = task->StatusMsg();
      }
    }
  } catch (const std::exception& e) {
    LogError("Unexpected error occurred: " + std::string(e.what()));
    LogTrace(host::ErrorText(e));
    detail.Status = BackupRestoreStatus::Failed;
    detail.StatusMsg = e.what();
  }
  try {
    // Raised before the result is written, so that bodies starting in the meantime already see a
    // critical error.
    if (task)
      RaiseErrorLevel(task->MaxErrorLevel);
    if (stored)
      UpdateSharedDriveResultToDB(detail, task ? task->DBUsed : 0,
                                  task ? task->FileUsed.load() : 0);
    else
      RecordUnstoredDetail(detail, unstored_reason);
    LogDebug(" " + name + " backup completed: " + detail.StatusMsg.value_or("") + " ");
  } catch (const std::exception& e) {
    LogError("Unexpected error occurred: " + std::string(e.what()));
    LogTrace(host::ErrorText(e));
  }
}

backup::BackupTask RuvBackupJob::MakeBackupTask(GOOGLE_APP app, const std::string& email,
                                                const std::string& user_id) const {
  backup::BackupTask task;
  task.ServiceAccountJson = jwt_json_;
  task.DomainName = domain_;
  task.Email = email;
  task.UserId = user_id;
  task.BackupId = history_->BID;
  task.App = app;
  task.Retentions = domain_info_->Retentions;
  return task;
}

// Passes the run's filters and sharing switch to the factory. The clock is set here for each task
// made, so tasks from a replaced factory also use the engine's clock. A null result is handed on
// for the caller to deal with.
std::unique_ptr<backup::BackuperBase> RuvBackupJob::MakeTask(GOOGLE_APP app,
                                                             backup::BackupTask task,
                                                             const std::string& email) const {
  std::unique_ptr<backup::BackuperBase> made = task_factory_(
      app, db_backup_, std::move(task), email, filters_, domain_info_->IsSharedWithMe);
  if (made)
    made->SetClock(EngineClock::Shared());
  return made;
}

backup::ErrorLevel RuvBackupJob::ReadErrorLevel() {
  std::lock_guard lock(level_mutex_);
  return error_level_;
}

// The level only goes up: after a Domain error, a later task reporting Task leaves it at Domain.
void RuvBackupJob::RaiseErrorLevel(int32_t level) {
  std::lock_guard lock(level_mutex_);
  if (level > static_cast<int32_t>(error_level_))
    error_level_ = static_cast<backup::ErrorLevel>(level);
}

void RuvBackupJob::SubmitTask(std::function<void()> body) {
  // Counted before submission, because the body may run and end before SubmitAsync returns;
  // counting afterwards could let the number touch zero too early.
  ++open_bodies_;
  auto hold = std::make_shared<BodyHold>(this);
  // The hold travels inside the submitted function and so lives until that function is destroyed,
  // whether or not its body ever ran.
  tasks_.push_back(bulkhead_->SubmitAsync([body = std::move(body), hold] { body(); }, stop_));
}

// Only the last one to end wakes the run's thread; the others leave that to UpdateUserResultToDB.
void RuvBackupJob::BodyEnded() {
  if (--open_bodies_ > 0)
    return;
  // Under the lock, so that the run's thread cannot miss it between its check and its wait.
  std::lock_guard lock(results_mutex_);
  results_changed_.notify_one();
}

void RuvBackupJob::FinishTasks() {
  // Gives up the run's own count, one that no SubmitTask added, so that the number can reach zero
  // only once submission is over.
  BodyEnded();
  for (;;) {
    {
      std::unique_lock lock(results_mutex_);
      // There is no point in waiting longer when a full group is ready or no body is left that
      // could add to it.
      const auto due = [this] {
        return open_bodies_ == 0 || finished_users_.size() >= kUserGroupSize;
      };
      // First sleeps without a limit until there is something to store or all bodies have ended.
      // The next wait then gives the group up to kResultGroupAge to fill, so that users finishing
      // close together share a transaction.
      results_changed_.wait(lock, [&] { return due() || !finished_users_.empty(); });
      results_changed_.wait_for(lock, kResultGroupAge, due);
      if (open_bodies_ == 0)
        break;
    }
    // Called after the inner block has released results_mutex_, which StoreFinishedUsers locks for
    // itself.
    StoreFinishedUsers();
  }
  WaitAllTasks();
  // Stores what was still queued when the loop ended, since the loop breaks off without storing
  // once the last body has gone.
  StoreFinishedUsers();
}

void RuvBackupJob::WaitAllTasks() {
  // wait, unlike get, does not rethrow an exception held by the future, so one failed submission
  // does not keep the run from waiting for the rest.
  for (const std::shared_future<void>& task : tasks_)
    task.wait();
  tasks_.clear();
}

void RuvBackupJob::ClearTempFiles(const std::vector<catalogue::BackupUser>& users,
                                  const std::vector<catalogue::BackupSharedDrive>& drives) const {
  // The domain's folder name is in lower case: for "Example.COM", a user's files lie in
  // example.com, then the user's id, then temp.
  const fs::path domain_folder = fs::path(host::RuvGlobals::Options->StorageOption()->IndexDBPath) /
                                 BackupJobLowerCase(domain_);
  for (const catalogue::BackupUser& user : users) {
    // An empty id would add nothing to the path, and the call would then clear a temp folder
    // directly under the domain's own. A missing id is caught by the same test, before it is
    // dereferenced.
    if (!user.UserID.value_or("").empty())
      DeleteTempFilesIn(domain_folder / *user.UserID / "temp");
  }
  for (const catalogue::BackupSharedDrive& drive : drives) {
    if (!drive.TeamDriveId.value_or("").empty())
      DeleteTempFilesIn(domain_folder / "teamdrives" / *drive.TeamDriveId / "temp");
  }
}

}  // namespace jobs
