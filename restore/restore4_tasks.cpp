#include "restore/restore4_tasks.h"

#include <stdexcept>

#include "catalogue/db_user_task_snapshot.h"
#include "catalogue/db_user_tasks.h"
#include "google/google_api_exception.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "restore/item_fingerprint.h"

namespace restore {
namespace {

constexpr size_t kBatchTasks = 50;

FrameTexts TasksTexts() {
  FrameTexts texts;
  texts.App = "Tasks";
  texts.StartText = "Restore Google Tasks to ";
  texts.MissingOutcomeText = "unknown";
  return texts;
}

}  // namespace

Restore4Tasks::Restore4Tasks(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                             catalogue::BackupUser user, catalogue::RestoreJobDomain& task)
    : RestoreFrame(db, std::move(domain), std::move(user), task, TasksTexts()) {
  PrepareGoogleApi(tasks_api_, google::GOOGLE_APP::TASKS, UserEmail(), UserEmail());
  tasks_api_.Service = tasks_api_.GetTaskService(tasks_api_.GetCredential());
}

std::vector<catalogue::RestoreLog> Restore4Tasks::CollectRows() {
  const std::string domain = From().Domain.value_or("");
  const std::string user = From().UserId.value_or("");
  catalogue::DBUserTaskSnapshot snapshot(IndexDBPath, domain, user, DBPassword,
                                         Selection().SnapshotId);
  std::vector<catalogue::SnapshotTasks> entries =
      ReadCatalogue(snapshot, [&](auto& db) { return db.GetRestoreSnapshotTasks(Selection()); });
  ThrowIfCancelled();
  std::vector<catalogue::TaskData> versions;
  if (!entries.empty()) {
    catalogue::DBUserTasks tasks(IndexDBPath, domain, user, DBPassword);
    versions =
        ReadCatalogue(tasks, [&](auto& db) { return db.GetTaskJsonDatas(EntryKeys(entries)); });
  }
  ThrowIfCancelled();
  return MatchVersions(
      entries, versions,
      [&](const catalogue::SnapshotTasks& entry, const catalogue::TaskData& version) {
        catalogue::RestoreLog row = NewRow();
        row.ItemId = version.Id;
        row.ItemDesc = entry.Summary;
        row.SourceKey = version.Data.value_or("");
        return row;
      });
}

std::string Restore4Tasks::CreateContainer() {
  list_ = tasks_api_.NewTaskListAsync(To().TargetFolderName.value_or(""), CancelToken);
  if (!list_.Id || list_.Id->empty())
    throw std::runtime_error("Failed to create or access target TaskList");
  return *list_.Id;
}

void Restore4Tasks::RestoreItems() {
  RestoreInBatches<records::GoogleTask>(
      kBatchTasks,
      [&](const catalogue::RestoreLog& row) {
        records::GoogleTask item = PrepairEvent(row.SourceKey);
        std::string fingerprint = TaskFingerprint(WireJson(item));
        return std::pair(std::move(item), std::move(fingerprint));
      },
      [&](const std::vector<records::GoogleTask>& items, const google::LandedLookup& landed) {
        return tasks_api_.BatchInsertTasksAsync(list_, items, CancelToken, landed);
      });
}

records::GoogleTask Restore4Tasks::PrepairEvent(const std::string& stored_json) const {
  try {
    std::optional<records::GoogleTask> stored =
        records::JsonSerializer::Deserialize<records::GoogleTask>(
            stored_json, records::GoogleBackupJson::GetTypeInfo<records::GoogleTask>());
    if (!stored) {
      LogError("Could not load: " + stored_json);
      throw std::runtime_error("Could not load json data");
    }
    records::GoogleTask& from = *stored;
    records::GoogleTask task;
    task.Title = std::move(from.Title);
    task.Notes = std::move(from.Notes);
    task.Status = std::move(from.Status);
    task.Due = std::move(from.Due);
    task.Completed = std::move(from.Completed);
    task.Deleted = from.Deleted;
    task.Hidden = from.Hidden;
    task.Position = std::move(from.Position);
    task.Links = std::move(from.Links);
    task.Kind = std::move(from.Kind);
    task.Updated = std::move(from.Updated);
    return task;
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    throw;
  }
}

std::vector<ContainerItem> Restore4Tasks::ListContainer(const std::string& list_id) {
  std::vector<ContainerItem> items;
  for (const records::JsonElement& task : tasks_api_.ListTasksAsync(list_id, CancelToken))
    items.push_back({TaskFingerprint(task), {google::GoogleJson::String(task, "id"), ""}});
  return items;
}

std::string Restore4Tasks::RowFingerprint(const catalogue::RestoreLog& row) {
  return TaskFingerprint(WireJson(PrepairEvent(row.SourceKey)));
}

}  // namespace restore
