// The Tasks wrapper against the fake: lists and tasks (completed and hidden in, deleted out),
// the list-creation retry rules, and batch inserts at the top level with their texts.
#include "google/google_tasks_api.h"

#include <gtest/gtest.h>

#include "google/google_errors.h"
#include "tests/google/api_test_support.h"

namespace google {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

class TasksTest : public google_test::FakeGoogleApiTest {
 protected:
  std::unique_ptr<GoogleTasksApi> Api(const std::string& user) {
    return Client(user, GOOGLE_APP::TASKS, &GoogleTasksApi::GetTaskService);
  }
  int Fault(const std::string& user, const std::string& path, json fault, int skip = 0) {
    return fake_.AddFault(
        {{"match", {{"path", path}, {"user", user}}}, {"skip", skip}, {"fault", fault}});
  }
};

TEST_F(TasksTest, CompletedAndHiddenTasksButNotDeletedOnes) {
  std::string user =
      fake_.NewUser({{"tasks",
                      {{"lists",
                        {{{"title", "Work"},
                          {"tasks",
                           {{{"title", "open"}},
                            {{"title", "done"},
                             {"status", "completed"},
                             {"completed", "2024-05-29T16:00:00.000Z"}},
                            {{"title", "hidden"}, {"status", "completed"}, {"hidden", true}},
                            {{"title", "deleted"}, {"deleted", true}}}}}}}}}});
  auto api = Api(user);
  auto lists = api->GetTaskListAsync({});
  ASSERT_EQ(lists.size(), 2u);  // the default list and "Work"
  EXPECT_EQ(lists[1].Title, "Work");
  auto tasks = api->GetTasksAsync(*lists[1].Id, {});
  std::vector<std::string> titles;
  for (const auto& t : tasks)
    titles.push_back(*t.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"open", "done", "hidden"}));
  EXPECT_TRUE(log_.Has("3 task(s) returned"));
}

TEST_F(TasksTest, ListCreationRetries) {
  std::string user = fake_.NewUser();
  auto api = Api(user);
  Fault(user, "^/tasks/v1/users/@me/lists$",
        {{"kind", "error"},
         {"status", 500},
         {"message", "Backend Error"},
         {"reason", "backendError"}});
  auto list = api->NewTaskListAsync("Restored", {});
  EXPECT_EQ(list.Title, "Restored");
  EXPECT_TRUE(log_.Has("Failed to insert new TaskList : Backend Error, retrying(1)..."));
  EXPECT_EQ(clock_->Sleeps(), (std::vector<milliseconds>{seconds(2)}));

  Fault(user, "^/tasks/v1/users/@me/lists$",
        {{"kind", "error"}, {"status", 409}, {"message", "Conflict"}, {"reason", "conflict"}});
  try {
    api->NewTaskListAsync("Again", {});
    ADD_FAILURE() << "created";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "Failed to insert new TaskList: Conflict");
  }
  EXPECT_FALSE(log_.Has("retrying(2)"));
  EXPECT_EQ(clock_->Sleeps().size(), 1u);
}

TEST_F(TasksTest, BatchInsertsAtTheTopLevel) {
  std::string user = fake_.NewUser();
  auto api = Api(user);
  auto target = api->NewTaskListAsync("Target", {});
  std::vector<records::GoogleTask> tasks(4);
  for (size_t i = 0; i < tasks.size(); ++i)
    tasks[i].Title = "t" + std::to_string(i);
  tasks[1].Parent = "someParent";  // a subtask
  Fault(user, "/tasks$",
        {{"kind", "error"},
         {"status", 400},
         {"message", "Task given multiple times"},
         {"reason", "invalid"}},
        2);
  Fault(user, "/tasks$",
        {{"kind", "error"},
         {"status", 403},
         {"message", "Rate Limit"},
         {"reason", "userRateLimitExceeded"},
         {"domain", "usageLimits"}},
        2);
  auto map = api->BatchInsertTasksAsync(target, tasks, {}).Snapshot();
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map[0], "success");
  EXPECT_EQ(map[1], "success");
  EXPECT_EQ(map[2], "Duplicate event");
  // Refused for the rate, the last one goes again after a wait.
  EXPECT_EQ(map[3], "success");
  EXPECT_FALSE(clock_->Sleeps().empty());
  json stored = fake_.User(user)["taskLists"];
  for (const auto& list : stored) {
    if (list["id"] != *target.Id)
      continue;
    ASSERT_EQ(list["tasks"].size(), 3u);
    for (const auto& t : list["tasks"])
      EXPECT_FALSE(t.contains("parent")) << t.dump();
  }
  int64_t since = fake_.Seq();
  EXPECT_EQ(api->BatchInsertTasksAsync(target, {}, {}).Size(), 0u);
  EXPECT_TRUE(fake_.Log(since, user).empty());
  EXPECT_TRUE(log_.Has("Batch insert tasks: 0 (api)"));
  EXPECT_TRUE(log_.Has("Batch insert tasks completed (api)"));
}

}  // namespace
}  // namespace google
