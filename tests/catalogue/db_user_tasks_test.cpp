// A user's tasks.db9 on real files: one row per task version, keys matched exactly and only as
// parameters, a failed save that keeps nothing, the failure defaults and their log lines; and the
// console's view of one stored task, whose texts are markup that carries no script.
#include "catalogue/db_user_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace catalogue {
namespace {

// Tasks built by TasksTask are saved through a fixture that opens a database before each test and
// closes it after, then read back by version key: list id, task id and etag joined without
// separators. Return values, stored rows and captured log text are checked against each other, so
// a log capture has to exist before the call whose lines it should hold. The display tests need no
// database: TasksDisplayOf puts JSON straight into a row and the resulting TaskDisplay is compared
// whole or by its text.
records::GoogleTask TasksTask(const std::string& id, const std::optional<std::string>& etag,
                              const std::string& title = "Title") {
  records::GoogleTask task;
  task.Id = id;
  task.ETag = etag;
  task.Title = title;
  task.Updated = "2024-05-06T07:08:09.123Z";
  task.SelfLink = "https://tasks.example/self/" + id;
  task.WebViewLink = "https://tasks.example/view/" + id;
  task.Status = "needsAction";
  return task;
}

// The class under test with one index more, which makes a chosen insert fail inside the save.
class BreakableTasks : public DBUserTasks {
 public:
  using DBUserTasks::DBUserTasks;
  // The last argument makes the index unique, so two versions of one task id, which the version
  // key accepts, collide on it. Call it after OpenDB, since it works on the open Database.
  void RefuseSecondTaskId() {
    Database->GetCollection<TaskData>().EnsureIndex("test_id_index",
                                                    docdb::BsonExpression::Create("$.Id"), true);
  }
};

class DBUserTasksTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    // The domain is given in mixed case so that the file name test can see it lowered to
    // example.com in the path.
    tasks_ = std::make_unique<BreakableTasks>(Root(), "Example.COM", "user1", "");
    ASSERT_TRUE(tasks_->OpenDB()) << tasks_->LastErrorMsg();
  }
  // ClosedFileAnswersTheDefaults has already closed the file when this runs, so CloseDB must also
  // succeed on a closed one.
  void TearDown() override { EXPECT_TRUE(tasks_->CloseDB()) << tasks_->LastErrorMsg(); }

  // Takes the tasks by value so that tests can pass braced lists, while SaveTaskData gets a vector
  // it may change. Those changes are lost with the copy; a test that looks at them must call
  // SaveTaskData itself. The result is the number of rows inserted, 0 when all versions exist, or
  // -1 on failure.
  int32_t Save(const std::string& list, std::vector<records::GoogleTask> tasks) {
    return tasks_->SaveTaskData(list, tasks);
  }

  std::unique_ptr<BreakableTasks> tasks_;
};

TEST_F(DBUserTasksTest, FileSitsInTheUsersTasksFolder) {
  EXPECT_EQ(tasks_->DBFileNameBase(), "example.com/user1/tasks/tasks.db9");
  EXPECT_EQ(static_cast<int>(tasks_->DBType()), 40);
}

TEST_F(DBUserTasksTest, SameTaskTwiceIsOneVersionAndAChangedEtagIsASecond) {
  fixtures::SysLogCapture log;
  EXPECT_EQ(Save("L1", {TasksTask("t1", "\"e1\"", "Buy milk")}), 1);
  EXPECT_EQ(Save("L1", {TasksTask("t1", "\"e1\"", "Buy milk")}), 0);
  EXPECT_NE(log.Text().find("trace|\t\tBuy milk: Task inserted\n"), std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("trace|\t\tBuy milk: Task exists\n"), std::string::npos) << log.Text();

  EXPECT_EQ(Save("L1", {TasksTask("t1", "\"e2\"", "Buy milk")}), 1);
  // The quotes belong to the etag and stay in the key: L1 + t1 + "e1" gives L1t1"e1". The older
  // version must still be there after the save with e2.
  EXPECT_TRUE(tasks_->GetTaskData("L1t1\"e1\""));
  EXPECT_TRUE(tasks_->GetTaskData("L1t1\"e2\""));
  // The same task in another list is another version.
  EXPECT_EQ(Save("L2", {TasksTask("t1", "\"e1\"")}), 1);
  EXPECT_EQ(tasks_->GetTaskJsonDatas({"L1t1\"e1\"", "L1t1\"e2\"", "L2t1\"e1\""}).size(), 3u);
}

TEST_F(DBUserTasksTest, TaskWithoutEtagIsKeyedByItsUpdatedTime) {
  for (const std::optional<std::string>& etag :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(etag ? "empty etag" : "no etag");
    // Each pass uses its own list. With a shared one both passes would build the same key, and the
    // second save would return 0 instead of 1.
    std::string list = etag ? "E" : "N";
    EXPECT_EQ(Save(list, {TasksTask("t1", etag)}), 1);
    std::optional<TaskData> row = tasks_->GetTaskData(list + "t12024-05-06T07:08:09.123Z");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Etag, "2024-05-06T07:08:09.123Z");
    EXPECT_EQ(row->UniqueIndexed(), list + "t12024-05-06T07:08:09.123Z");
  }
}

TEST_F(DBUserTasksTest, LinksAreClearedOnTheCallersTasksAndNeverStored) {
  std::vector<records::GoogleTask> tasks = {TasksTask("t1", "e"), TasksTask("t2", "e")};
  ASSERT_EQ(tasks_->SaveTaskData("L", tasks), 2);
  for (const records::GoogleTask& task : tasks) {
    EXPECT_FALSE(task.SelfLink);
    EXPECT_FALSE(task.WebViewLink);
  }
  std::optional<TaskData> row = tasks_->GetTaskData("Lt1e");
  ASSERT_TRUE(row && row->Data);
  // Both links made by TasksTask contain this host, so one search covers them. The status check
  // that follows proves the JSON was stored at all.
  EXPECT_EQ(row->Data->find("tasks.example"), std::string::npos) << *row->Data;
  EXPECT_NE(row->Data->find("\"needsAction\""), std::string::npos) << *row->Data;
  EXPECT_EQ(row->ParentId, "L");
  EXPECT_FALSE(row->BackupAt.IsMinValue());
}

TEST_F(DBUserTasksTest, KeysMatchExactlyAndOnlyAsValues) {
  // The second id holds a quote, which would end a string literal if a key were pasted into the
  // query text. As a parameter it is ordinary data and its row is found by the exact key.
  ASSERT_EQ(Save("L", {TasksTask("Ab", "e"), TasksTask("x\" OR 1=1", "e")}), 2);
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> found;
  };
  // The third case would match every row if its text were read as a condition. Expected keys must
  // be listed in sorted order, because the found ones are sorted before comparing.
  const Case cases[] = {
      {{"LAbe"}, {"LAbe"}},
      {{"LABE", "labe"}, {}},  // the engine ignores case; the keys do not
      {{"L\" OR 1=1 OR \"\"=\""}, {}},
      {{"Lx\" OR 1=1e"}, {"Lx\" OR 1=1e"}},
      {{"Lx\" OR 1=1e", "LAbe", "missing"}, {"LAbe", "Lx\" OR 1=1e"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const TaskData& row : tasks_->GetTaskJsonDatas(c.keys))
      found.push_back(row.UniqueIndexed());
    std::sort(found.begin(), found.end());  // the engine's order is its own
    EXPECT_EQ(found, c.found);
    if (c.keys.size() == 1) {
      EXPECT_EQ(tasks_->GetTaskData(c.keys[0]).has_value(), !c.found.empty()) << c.keys[0];
    }
  }
}

TEST_F(DBUserTasksTest, DeleteHistoryDataCountsWhatWentAndKeepsTheRest) {
  ASSERT_EQ(Save("L", {TasksTask("t1", "a"), TasksTask("t2", "a"), TasksTask("t3", "a")}), 3);
  EXPECT_EQ(tasks_->DeleteHistoryData({"LT2A", "lt2a"}), 0) << "case counts";
  // Counts rows removed, not keys given: Lt1a is named twice but counts once, and the missing key
  // adds nothing, so four keys give 2.
  EXPECT_EQ(tasks_->DeleteHistoryData({"Lt1a", "Lt3a", "missing", "Lt1a"}), 2);
  EXPECT_FALSE(tasks_->GetTaskData("Lt1a"));
  EXPECT_TRUE(tasks_->GetTaskData("Lt2a"));
  EXPECT_EQ(tasks_->DeleteHistoryData({}), 0);
}

TEST_F(DBUserTasksTest, FailedSaveKeepsNothingAndSaysWhy) {
  // Saved by a call of its own before the extra index exists, so the later rollback must not touch
  // it.
  ASSERT_EQ(Save("L", {TasksTask("t0", "a")}), 1);
  tasks_->RefuseSecondTaskId();
  fixtures::SysLogCapture log;
  // t1 goes in, then the second t1 (a new etag, so a new version) breaks the extra index.
  EXPECT_EQ(Save("L", {TasksTask("t1", "a"), TasksTask("t1", "b")}), -1);
  EXPECT_FALSE(tasks_->LastErrorMsg().empty());
  EXPECT_NE(log.Text().find("error|"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("trace|SaveTaskData: vector(Count=2)\n"), std::string::npos)
      << log.Text();
  EXPECT_FALSE(tasks_->GetTaskData("Lt1a")) << "rolled back";
  EXPECT_TRUE(tasks_->GetTaskData("Lt0a"));
  // A result of 1 also confirms the rollback: had Lt1a survived, this save would find it and
  // return 0.
  EXPECT_EQ(Save("L", {TasksTask("t1", "a")}), 1) << "the file takes the next save";
}

TEST_F(DBUserTasksTest, ClosedFileAnswersTheDefaults) {
  ASSERT_TRUE(tasks_->CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_EQ(Save("L", {TasksTask("t1", "a")}), -1);
  EXPECT_NE(log.Text().find("trace|SaveTaskData: vector(Count=1)\n"), std::string::npos);

  EXPECT_FALSE(tasks_->GetTaskData("Lt1a"));
  EXPECT_NE(log.Text().find("trace|GetEventOrTaskData: id = Lt1a\n"), std::string::npos);

  // A second capture keeps the lines of the Save and GetTaskData calls above out of the search for
  // errors.
  fixtures::SysLogCapture quiet;
  EXPECT_TRUE(tasks_->GetTaskJsonDatas({"Lt1a"}).empty());
  EXPECT_EQ(quiet.Text().find("error|"), std::string::npos) << "only the full text, at Trace";
  EXPECT_NE(quiet.Text().find("trace|"), std::string::npos);
  EXPECT_FALSE(tasks_->LastErrorMsg().empty());

  // Unlike the calls above, deletion has no default result on a closed file: the exception reaches
  // the caller, after the trace line is written.
  EXPECT_THROW(tasks_->DeleteHistoryData({"Lt1a"}), std::exception);
  EXPECT_NE(quiet.Text().find("trace|DeleteHistoryData: vector(Count=1)\n"), std::string::npos);
}

std::optional<TaskDisplay> TasksDisplayOf(const std::optional<std::string>& data) {
  TaskData row;
  row.Data = data;
  return row.ToDisplayJsonTask();
}

// Broken JSON, valid JSON that is not an object, and a member of the wrong type all give no
// display rather than an exception.
TEST(TaskDisplayTest, DataThatIsNoTaskShowsAsEmptyObject) {
  for (const char* data : {"", "not json", "[1,2]", "\"text\"", "null", "{\"title\": 5}"}) {
    EXPECT_FALSE(TasksDisplayOf(std::string(data))) << data;
  }
  EXPECT_FALSE(TasksDisplayOf(std::nullopt));
}

TEST(TaskDisplayTest, MembersFromTheStoredTask) {
  struct Case {
    const char* json;
    TaskDisplay expected;
  };
  // Expected values run title, notes, updated, due, status, deleted. Due keeps what stands before
  // the capital T, and status is matched by exact spelling, so "NeedsAction" shows as Completed.
  // Text is escaped before line ends become <br>; the other way round the breaks would be escaped
  // too. A \r\n pair makes one break, a lone \r or \n also one.
  const Case cases[] = {
      {R"({})", TaskDisplay("-", "-", "-", " - ", "Completed", false)},
      {R"({"title":"","notes":"","due":"","status":"needsAction"})",
       TaskDisplay("-", "-", "-", " - ", "Needs Action", false)},
      {R"({"title":"T","notes":"line one\r\nline two","due":"2024-05-06T00:00:00.000Z",
           "status":"completed","deleted":true})",
       TaskDisplay("T", "line one<br>line two", "-", "2024-05-06", "Completed", true)},
      {R"({"notes":"a\rb\nc\r\n\r\nd","due":"2024-05-06","status":"NeedsAction","deleted":false})",
       TaskDisplay("-", "a<br>b<br>c<br><br>d", "-", "2024-05-06", "Completed", false)},
      {R"({"title":"<img src=x onerror=alert(1)>","notes":"<script>alert('x')</script>\n&amp;",
           "due":"<script>T"})",
       TaskDisplay("&lt;img src=x onerror=alert(1)&gt;",
                   "&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;<br>&amp;amp;", "-",
                   "&lt;script&gt;", "Completed", false)},
  };
  for (const Case& c : cases) {
    std::optional<TaskDisplay> display = TasksDisplayOf(std::string(c.json));
    ASSERT_TRUE(display) << c.json;
    EXPECT_EQ(*display, c.expected) << display->ToString();
    EXPECT_EQ(display->Notes().find("<script"), std::string::npos);
  }
}

TEST(TaskDisplayTest, UpdatedIsShownInLocalTimeInEveryZone) {
  struct Case {
    const char* zone;
    const char* shown;
  };
  // Auckland is twelve hours ahead of UTC in May, so 07:08:09 becomes 19:08:09 on the same day.
  // The fraction of a second is not shown.
  const Case cases[] = {
      {"UTC", "Monday, 06 May 2024 07:08:09"},
      {"Pacific/Auckland", "Monday, 06 May 2024 19:08:09"},
  };
  for (const Case& c : cases) {
    // Has to live until the end of the pass, as both conversions below depend on the zone it sets.
    test_support::ScopedTimeZone zone(c.zone);
    std::optional<TaskDisplay> display =
        TasksDisplayOf(std::string(R"({"updated":"2024-05-06T07:08:09.123Z"})"));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->Updated(), c.shown) << c.zone;
    // A time without a zone is that clock time wherever the server is.
    display = TasksDisplayOf(std::string(R"({"updated":"2024-05-06T07:08:09"})"));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->Updated(), "Monday, 06 May 2024 07:08:09") << c.zone;
  }
}

// A bad time inside otherwise valid JSON throws, whereas data that is no task gives an empty
// result, so callers must handle both.
TEST(TaskDisplayTest, UnreadableUpdatedTimeIsTheCallersFailure) {
  EXPECT_THROW(TasksDisplayOf(std::string(R"({"updated":"yesterday-ish"})")), std::exception);
}

TEST(TaskDisplayTest, TextFormAndEquality) {
  TaskDisplay display("T", "N", "U", "D", "Completed", true);
  EXPECT_EQ(display.ToString(),
            "TaskDisplay { Title = T, Notes = N, Updated = U, Due = D, Status = Completed, "
            "Deleted = True }");
  EXPECT_EQ(
      TaskDisplay("T", "N", "U", "D", "S", false).ToString(),
      "TaskDisplay { Title = T, Notes = N, Updated = U, Due = D, Status = S, Deleted = False }");
  EXPECT_EQ(display, TaskDisplay("T", "N", "U", "D", "Completed", true));
  // Titles that differ only in case are unequal, and the next check shows that the deleted flag
  // counts as well.
  EXPECT_NE(display, TaskDisplay("t", "N", "U", "D", "Completed", true));
  EXPECT_NE(display, TaskDisplay("T", "N", "U", "D", "Completed", false));
}

}  // namespace
}  // namespace catalogue
