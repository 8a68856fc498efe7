#pragma once
// Tasks API v1 for one user: task lists, the tasks of a list (completed and hidden ones
// included, deleted ones not), list creation and task inserts in batches of 50, always at the
// top level of the target list. Fill the GoogleApiBase fields, then
// Service = GetTaskService(GetCredential()). Quota refusals and sends in doubt of the inserts
// follow quota_backoff.h and landed_lookup.h.
#include <stop_token>
#include <string>
#include <vector>

#include "google/google_api_base.h"
#include "google/insert_result_map.h"
#include "google/landed_lookup.h"
#include "google/task_list.h"
#include "records/google_task.h"

namespace google {

class GoogleTasksApi : public GoogleApiBase {
 public:
  std::shared_ptr<GoogleService> GetTaskService(
      std::shared_ptr<ServiceAccountCredential> credential);

  std::vector<TaskList> GetTaskListAsync(std::stop_token stop);
  std::vector<records::GoogleTask> GetTasksAsync(const std::string& task_list_id,
                                                 std::stop_token stop);
  // Every task of a list as Google answers it: completed, hidden and deleted ones too.
  std::vector<records::JsonElement> ListTasksAsync(const std::string& list_id,
                                                   std::stop_token stop);
  TaskList NewTaskListAsync(const std::string& title, std::stop_token stop,
                            const LandedLookup& landed = {});
  InsertResultMap BatchInsertTasksAsync(const TaskList& target,
                                        const std::vector<records::GoogleTask>& tasks,
                                        std::stop_token stop, const LandedLookup& landed = {});
};

}  // namespace google
