#include "google/google_tasks_api.h"

#include "google/batch_inserter.h"
#include "google/call_failure.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/insert_sender.h"
#include "google/quota_backoff.h"
#include "google/retry_policy.h"
#include "google/url_encode.h"
#include "host/operation_canceled_exception.h"

namespace google {

std::shared_ptr<GoogleService> GoogleTasksApi::GetTaskService(
    std::shared_ptr<ServiceAccountCredential> credential) {
  const auto& e = *GoogleEndpoints::Current();
  return MakeService(std::move(credential),
                     {"tasks", "RarOzurid TasksBackuper Class", e.tasks_root + "tasks/v1/", "",
                      e.batch_root + "batch/tasks/v1"});
}

std::vector<TaskList> GoogleTasksApi::GetTaskListAsync(std::stop_token stop) {
  try {
    LogTrace("Getting user's task lists");
    std::vector<TaskList> lists;
    std::string page_token;
    do {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      std::string url =
          Service->Options().base_url + "users/@me/lists?maxResults=100&prettyPrint=false";
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      if (auto it = answer.find("items"); it != answer.end() && it->is_array()) {
        for (const auto& l : *it)
          lists.push_back(TaskList::FromJson(l));
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(lists.size()) + " task list(s) returned");
    return lists;
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

std::vector<records::GoogleTask> GoogleTasksApi::GetTasksAsync(const std::string& task_list_id,
                                                               std::stop_token stop) {
  try {
    LogTrace("Getting tasks from tasklist: " + task_list_id);
    std::vector<records::GoogleTask> tasks;
    std::string page_token;
    do {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      std::string url = Service->Options().base_url + "lists/" + UrlEncode(task_list_id) +
                        "/tasks?maxResults=100&showCompleted=true&showDeleted=false&showHidden="
                        "true&prettyPrint=false";
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      GoogleJson::AppendList(answer, "items", tasks);
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(tasks.size()) + " task(s) returned");
    return tasks;
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

std::vector<records::JsonElement> GoogleTasksApi::ListTasksAsync(const std::string& list_id,
                                                                 std::stop_token stop) {
  try {
    LogTrace("Listing every task of tasklist: " + list_id);
    std::vector<records::JsonElement> tasks;
    std::string page_token;
    do {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      std::string url = Service->Options().base_url + "lists/" + UrlEncode(list_id) +
                        "/tasks?maxResults=100&showCompleted=true&showHidden=true&showDeleted=true"
                        "&prettyPrint=false";
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      if (auto it = answer.find("items"); it != answer.end() && it->is_array()) {
        for (auto& item : *it)
          tasks.push_back(std::move(item));
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(tasks.size()) + " task(s) listed");
    return tasks;
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

TaskList GoogleTasksApi::NewTaskListAsync(const std::string& title, std::stop_token stop,
                                          const LandedLookup& landed) {
  try {
    records::JsonElement body = {{"title", title}};
    // Quota refusals have their own back-off, and with a lookup a send in doubt is looked up
    // rather than sent again blindly.
    RetryPolicy policy(
        3, RetryPolicy::ExponentialSeconds,
        [&](const std::exception& e) {
          auto* api = dynamic_cast<const GoogleApiException*>(&e);
          return api != nullptr && api->Code() != 409 && !QuotaBackoff::IsQuotaRefusal(e) &&
                 !(landed && IsInDoubt(e, stop));
        },
        [this](const std::exception& e, int n) {
          LogError(std::string("Failed to insert new TaskList : ") + e.what() + ", retrying(" +
                   std::to_string(n) + ")...");
        },
        RetryClock);
    return policy.Execute([&] {
      return SendInsert(
          *this, "Insert new TaskList", landed,
          [&] {
            return TaskList::FromJson(GoogleJson::Parse(Service->CallText(
                "POST", Service->Options().base_url + "users/@me/lists", body.dump(), stop)));
          },
          [&](const LandedItem& item) {
            return TaskList::FromJson({{"id", item.Id}, {"title", title}});
          },
          stop);
    });
  } catch (const std::exception& e) {
    LogTraceWithDetails("Inserting the task list failed", e);
    std::throw_with_nested(
        GoogleCallException(std::string("Failed to insert new TaskList: ") + e.what()));
  }
}

InsertResultMap GoogleTasksApi::BatchInsertTasksAsync(const TaskList& target,
                                                      const std::vector<records::GoogleTask>& tasks,
                                                      std::stop_token stop,
                                                      const LandedLookup& landed) {
  LogTrace("Batch insert tasks: " + std::to_string(tasks.size()) + " (api)");
  std::string url =
      Service->Options().base_url + "lists/" + UrlEncode(target.Id.value_or("")) + "/tasks";
  BatchInsertSteps steps;
  steps.count = tasks.size();
  steps.queue = [&](BatchRequest& batch, size_t p) {
    LogTrace("Restoring #" + ItemNumber(p) + " " + tasks[p].Title.value_or(""));
    batch.Queue("POST", url, GoogleJson::Write(tasks[p]));
  };
  steps.item_error_text = EventItemErrorText;
  steps.batch_failure_text = [&](const std::exception& e) {
    CallFailure failure = DescribeCallFailure(e, stop, "Failed to insert new events: ");
    if (failure.kind == CallFailureKind::Api || failure.kind == CallFailureKind::Other) {
      LogTraceWithDetails("Batch insert of tasks failed", e);
    }
    return failure.text;
  };
  auto results = RunBatchInsert(*Service, *this, steps, stop, landed);
  LogTrace("Batch insert tasks completed (api)");
  return results;
}

}  // namespace google
