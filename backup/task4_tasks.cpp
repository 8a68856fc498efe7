#include "backup/task4_tasks.h"

#include "backup/task_snapshot_entries.h"
#include "catalogue/db_user_task_snapshot.h"
#include "catalogue/db_user_tasks.h"
#include "google/google_tasks_api.h"
#include "google/task_list.h"
#include "records/google_task.h"

namespace backup {
namespace {

const SnapshotAppTexts kTasksTexts = {
    .App = google::GOOGLE_APP::TASKS,
    .DataLabel = "Tasks database",
    .SnapshotLabel = "Tasks snapshot",
    .LogLabel = "Tasks snapshot log",
    .StartLine = "Backing up Google Tasks",
    .EmptyListLine = "No Task list retrived",
    .CountLine = " task list(s) to be backed up",
    .ContainersSavedLine = " task list(s) saved to snapshot",
    .ContainersSavedAtDebug = false,
    .ContainerWriteFailed = "Save task lists failed: ",
    .ContainerWriteFallback = "",
    .ClosingLine = "",
    .UploadLine = "Uploading database file to storage",
    .FailedSyncLine = "Backup failed, Deleting snapshot database: ",
    .CancelLineOnFailedSync = false,
    .NoSnapshotName = "null",
    .CompletionAfterFailedOpen = false,
    .LogSavedLine = "Snapshot log saved:  ",
    .LogSavedOutcome = false,
    .LogSaveError = "Error saving snapshot log: ",
    .OpenError = "Error opening databases: ",
    .LogsCommonErrorFirst = false,
};

}  // namespace

Task4Tasks::Task4Tasks(std::shared_ptr<catalogue::DBDomainBackup> db_backup, BackupTask backuptask,
                       const std::string& user_email, std::shared_ptr<google::Clock> clock)
    : SnapshotAppTask(kTasksTexts) {
  Account = user_email;
  InitTask(std::move(db_backup), std::move(backuptask));
  SetClock(clock);
  TasksApi = std::make_unique<google::GoogleTasksApi>();
  FillApi(*TasksApi, google::GOOGLE_APP::TASKS);
  TasksApi->Service = TasksApi->GetTaskService(TasksApi->GetCredential());
}

Task4Tasks::~Task4Tasks() = default;

void Task4Tasks::ReleaseApi() {
  TasksApi.reset();
}

std::unique_ptr<catalogue::DBUserBase> Task4Tasks::MakeDataDb() {
  return std::make_unique<catalogue::DBUserTasks>(IndexDBPath, TaskInfo.DomainName, TaskInfo.UserId,
                                                  DBPassword);
}

std::unique_ptr<catalogue::DBUserBase> Task4Tasks::MakeSnapshotDb(int32_t number) {
  return std::make_unique<catalogue::DBUserTaskSnapshot>(IndexDBPath, TaskInfo.DomainName,
                                                         TaskInfo.UserId, DBPassword, number);
}

size_t Task4Tasks::ListContainers() {
  lists_ = TasksApi->GetTaskListAsync(CancelToken);
  return lists_.size();
}

int32_t Task4Tasks::SaveContainers() {
  return static_cast<catalogue::DBUserTaskSnapshot&>(SnapshotDb()).SaveTaskList(lists_);
}

bool Task4Tasks::SyncEntries() {
  auto& snapshot = static_cast<catalogue::DBUserTaskSnapshot&>(SnapshotDb());
  auto& data = static_cast<catalogue::DBUserTasks&>(DataDb());
  ThrowIfCancelled();
  for (const auto& list : lists_) {
    ThrowIfCancelled();
    std::string id = list.Id.value_or(std::string());
    std::string title = list.Title.value_or(std::string());
    std::vector<records::GoogleTask> tasks = TasksApi->GetTasksAsync(id, CancelToken);
    if (tasks.empty())
      LogTrace(title + ": No tasks");
    else
      LogTrace(title + ": " + std::to_string(tasks.size()) + " task(s)");
    ThrowIfCancelled();
    // An empty list empties the list's entries: its tasks are gone at Google.
    auto entries = TasksToSnapshot(id, tasks, CancelToken, ConversionLines());
    int32_t changes = snapshot.SaveTasksToSnapshot(id, entries);
    if (changes < 0) {
      PushErrorHistoryItem("Save tasks to snapshot failed: " + snapshot.LastErrorMsg(),
                           ErrorLevel::Task);
      continue;
    }
    RecordSnapshotChanges(changes, " task(s) saved to snapshot");
    if (tasks.empty())
      continue;
    int32_t stored = data.SaveTaskData(id, tasks);
    if (stored < 0)
      PushErrorHistoryItem("Save tasks data failed: " + data.LastErrorMsg(), ErrorLevel::Task);
    else
      RecordNewVersions(stored, " task(s) saved");
  }
  return true;
}

}  // namespace backup
