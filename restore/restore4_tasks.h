#pragma once
// Restores chosen tasks of a user's Google Tasks snapshot as new top-level tasks of one new
// task list of the target user, named by the task's target folder name, 50 tasks to a batch;
// subtasks lose their parent. A task carries its stored title, notes, state, dates, position
// and links.
#include <string>
#include <vector>

#include "google/google_tasks_api.h"
#include "google/task_list.h"
#include "records/google_task.h"
#include "restore/restore_frame.h"

namespace restore {

class Restore4Tasks : public RestoreFrame {
 public:
  Restore4Tasks(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                catalogue::BackupUser user, catalogue::RestoreJobDomain& task);

  // The task to insert for a stored task text; "Could not load json data" when the text holds
  // no task.
  records::GoogleTask PrepairEvent(const std::string& stored_json) const;

 protected:
  std::vector<catalogue::RestoreLog> CollectRows() override;
  std::string CreateContainer() override;
  void RestoreItems() override;
  std::vector<ContainerItem> ListContainer(const std::string& list_id) override;
  std::string RowFingerprint(const catalogue::RestoreLog& row) override;

 private:
  google::GoogleTasksApi tasks_api_;
  google::TaskList list_;
};

}  // namespace restore
