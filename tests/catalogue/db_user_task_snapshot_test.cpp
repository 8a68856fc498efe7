// A task snapshot file on real files: task lists matched by id and rewritten only when their
// updated time changed (in any zone), a removed list taking its tasks along, the tasks of one
// list made exactly the given ones (an empty list clears it), pages, restore selections with
// URL-encoded keys, the data keys, and the failure defaults with their log lines.
#include "catalogue/db_user_task_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "google/task_list.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace catalogue {
namespace {

// With no title the list gets "List " and its id. An absent updated time is passed on as absent,
// which the save treats as a value of its own to compare.
google::TaskList TaskSnapList(const std::string& id, const std::optional<std::string>& updated,
                              const std::string& title = "") {
  google::TaskList list;
  list.Id = id;
  list.Title = title.empty() ? "List " + id : title;
  list.Updated = updated;
  return list;
}

// The list given here must be the one named in the SaveTasksToSnapshot call, as an entry of
// another list makes the whole call fail. The etag decides whether a stored task is rewritten, so
// a new summary alone never reaches the file.
SnapshotTasks TaskSnapEntry(const std::string& list, const std::string& id, const std::string& etag,
                            const std::string& summary = "") {
  SnapshotTasks entry;
  entry.ParentId = list;
  entry.Id = id;
  entry.Etag = etag;
  entry.Summary = summary.empty() ? "Task " + id : summary;
  entry.status = "needsAction";
  return entry;
}

// The class under test with a reader of its raw rows and a way to break a chosen insert.
class OpenTaskSnapshot : public DBUserTaskSnapshot {
 public:
  using DBUserTaskSnapshot::DBUserTaskSnapshot;
  // "list/id/etag/summary" of every entry, sorted.
  std::vector<std::string> StoredEntries() {
    std::vector<std::string> rows;
    for (const SnapshotTasks& e : Database->GetCollection<SnapshotTasks>().Query().ToList())
      rows.push_back(e.ParentId.value_or("") + "/" + e.Id.value_or("") + "/" + e.Etag.value_or("") +
                     "/" + e.Summary.value_or(""));
    // Sorting goes by byte value, so upper case comes before lower case: "L/D/1/Task D" stands
    // before "L/a/1/Task a". Expected lists in the tests have to be written in that order.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Ids are compared with their case. The result is 0 when no row matches, and the first row the
  // query yields when several do.
  int32_t UidOf(const std::string& list, const std::string& id) {
    for (const SnapshotTasks& e : Database->GetCollection<SnapshotTasks>().Query().ToList())
      if (e.ParentId == list && e.Id == id)
        return e.UID;
    return 0;
  }
  // Goes past SaveTasksToSnapshot and its matching by id, so that a second row with the same list,
  // id and etag can exist.
  void InsertRaw(SnapshotTasks entry) { Database->GetCollection<SnapshotTasks>().Insert(entry); }
  void RefuseSameSummary() {
    // The last argument makes the index unique. The rows already stored must have different
    // summaries when it is built; after that a second row with an equal summary makes an insert
    // fail in the middle of a save.
    Database->GetCollection<SnapshotTasks>().EnsureIndex(
        "test_summary_index", docdb::BsonExpression::Create("$.Summary"), true);
  }
};

// St. John's lies a half-hour off the full hours from UTC, so a time converted once too often or
// not at all shows up there, while under UTC it would go unnoticed.
const char* const kTaskSnapZones[] = {"UTC", "America/St_Johns"};

// Holds one open snapshot file at a time under the fixture's root. A test that closes the file
// itself must also reset snap_, because TearDown expects CloseDB to succeed on whatever snap_
// still holds.
class DBUserTaskSnapshotTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { Open(1700000000); }
  void TearDown() override {
    if (snap_) {
      EXPECT_TRUE(snap_->CloseDB()) << snap_->LastErrorMsg();
    }
  }
  // The old file is closed before the new object exists, so two objects never have the same file
  // open during Reopen. A failed ASSERT leaves only this function, not the calling test; if the
  // close fails, snap_ and number_ both still name the old file.
  void Open(int32_t number) {
    if (snap_) {
      ASSERT_TRUE(snap_->CloseDB());
    }
    number_ = number;
    snap_ = std::make_unique<OpenTaskSnapshot>(Root(), "Example.COM", "user1", "", number);
    ASSERT_TRUE(snap_->OpenDB()) << snap_->LastErrorMsg();
  }
  // Closed and opened again, so that every value is read back from the file.
  void Reopen() { Open(number_); }
  std::vector<std::string> ListIds() {
    std::vector<std::string> ids;
    for (const SnapshotTaskList& list : snap_->GetTaskList())
      ids.push_back(list.Id.value_or(""));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Keeps the order of the entries, since one test checks which come last. A key is list id, task
  // id and etag joined without a separator: "L", "a", "e+1" give "Lae+1".
  static std::vector<std::string> Keys(const std::vector<SnapshotTasks>& entries) {
    std::vector<std::string> keys;
    for (const SnapshotTasks& entry : entries)
      keys.push_back(entry.UniqueIndexed());
    return keys;
  }

  std::unique_ptr<OpenTaskSnapshot> snap_;
  int32_t number_ = 0;
};

TEST_F(DBUserTaskSnapshotTest, FileIsNamedAfterTheSnapshot) {
  // The fixture passes the domain as "Example.COM"; the path has it in lower case.
  EXPECT_EQ(snap_->DBFileNameBase(), "example.com/user1/tasks/snapshot_1700000000.db9");
  EXPECT_EQ(static_cast<int>(snap_->DBType()), 41);
  EXPECT_TRUE(snap_->GetTaskList().empty());
  // Saving no lists into a file without lists is a success with nothing changed, hence 0 and not
  // the -1 of a failure.
  EXPECT_EQ(snap_->SaveTaskList({}), 0);
}

TEST_F(DBUserTaskSnapshotTest, UnchangedUpdatedTimeWritesNothingInEveryZone) {
  // Raised before each Open, so each zone works on a file of its own (1700000101, then 1700000102)
  // and its first step finds no list.
  int32_t number = 1700000100;
  for (const char* name : kTaskSnapZones) {
    SCOPED_TRACE(name);
    // Must stand before Open, so that the file is opened, written and read back with this zone in
    // force.
    test_support::ScopedTimeZone zone(name);
    Open(++number);
    struct Step {
      std::optional<std::string> updated;
      int32_t changed;
    };
    // The order matters: each step is compared with what the one before it left. 11:30 at +01:30
    // is 10:00 UTC, so the third step changes nothing, while one millisecond more in the fourth
    // does. Going from a time to none counts as a change once; the second absent time equals the
    // stored one.
    const Step steps[] = {
        {"2024-03-01T10:00:00.123Z", 1},
        {"2024-03-01T10:00:00.123Z", 0},
        {"2024-03-01T11:30:00.123+01:30", 0},  // the same instant written another way
        {"2024-03-01T10:00:00.124Z", 1},
        {"2024-03-01T09:00:00", 1},  // no zone: that clock time
        {"2024-03-01T09:00:00", 0},
        {std::nullopt, 1},
        {std::nullopt, 0},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.updated.value_or("absent"));
      EXPECT_EQ(snap_->SaveTaskList({TaskSnapList("L", step.updated)}), step.changed);
      // Read back from the file: the stored value, not the one just built, is compared.
      Reopen();
    }
    std::vector<SnapshotTaskList> lists = snap_->GetTaskList();
    // Several changes under the same id still leave one row: a changed list is rewritten, not
    // added again.
    ASSERT_EQ(lists.size(), 1u);
    // An absent time is stored as the minimum value, which is what the last step was compared
    // with.
    EXPECT_TRUE(lists[0].Updated.IsMinValue());
  }
}

TEST_F(DBUserTaskSnapshotTest, ListsAreMatchedByIdAndARemovedOneTakesItsTasks) {
  ASSERT_EQ(snap_->SaveTaskList({TaskSnapList("A", "2024-01-01T00:00:00Z"),
                                 TaskSnapList("B", "2024-01-01T00:00:00Z", "Shopping")}),
            2);
  ASSERT_EQ(snap_->SaveTasksToSnapshot("A", {TaskSnapEntry("A", "a1", "e")}), 1);
  ASSERT_EQ(snap_->SaveTasksToSnapshot(
                "B", {TaskSnapEntry("B", "b1", "e"), TaskSnapEntry("B", "b2", "e")}),
            2);
  // A list whose id differs only in case is another list.
  ASSERT_EQ(snap_->SaveTasksToSnapshot("b", {TaskSnapEntry("b", "b9", "e")}), 1);
  // Starts after the setup, so the lines looked for below can come only from the calls that
  // follow.
  fixtures::SysLogCapture log;
  // B is gone: one list row counted, its entries removed but not counted; A is rewritten with
  // its UID because its time changed.
  int32_t a_uid = snap_->GetTaskList()[0].UID;
  EXPECT_EQ(snap_->SaveTaskList({TaskSnapList("A", "2024-02-01T00:00:00Z", "Renamed")}), 2);
  EXPECT_EQ(ListIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(snap_->GetTaskList()[0].UID, a_uid);
  EXPECT_EQ(snap_->GetTaskList()[0].Summary, "Renamed");
  // Only the tasks of a list whose row was removed go. "b" never had a list row and differs from
  // "B" in case, so its task stays although no given list names it.
  EXPECT_EQ(snap_->StoredEntries(), (std::vector<std::string>{"A/a1/e/Task a1", "b/b9/e/Task b9"}));
  // This line names the removed list by its title, the next one by its id; B was given a title of
  // its own above to tell them apart.
  EXPECT_NE(log.Text().find("info|Deleted 2 task(s) from deleted task list: Shopping\n"),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("info|Deleted task list: B\n"), std::string::npos) << log.Text();
  // The same time under a new title: nothing is written.
  EXPECT_EQ(snap_->SaveTaskList({TaskSnapList("A", "2024-02-01T00:00:00Z", "Third title")}), 0);
  // Only the updated time is compared, so a title that changes without it stays as it was stored.
  EXPECT_EQ(snap_->GetTaskList()[0].Summary, "Renamed");
}

TEST_F(DBUserTaskSnapshotTest, FailedListSaveKeepsNothing) {
  ASSERT_EQ(snap_->SaveTaskList({TaskSnapList("A", std::nullopt), TaskSnapList("B", std::nullopt)}),
            2);
  ASSERT_EQ(snap_->SaveTasksToSnapshot("B", {TaskSnapEntry("B", "b1", "e")}), 1);
  struct Case {
    const char* name;
    std::vector<google::TaskList> lists;
  };
  // In both cases a valid new list C comes first and the second entry causes the failure. A and B
  // are missing from the argument, so a partly kept call would show as C added, or as A, B or the
  // task of B gone.
  const Case cases[] = {
      {"unreadable time", {TaskSnapList("C", std::nullopt), TaskSnapList("D", "not a time")}},
      {"the same new list twice",
       {TaskSnapList("C", std::nullopt), TaskSnapList("C", std::nullopt)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::SysLogCapture log;
    EXPECT_EQ(snap_->SaveTaskList(c.lists), -1);
    EXPECT_FALSE(snap_->LastErrorMsg().empty());
    EXPECT_NE(log.Text().find("error|"), std::string::npos);
    EXPECT_NE(log.Text().find("trace|SaveTaskList: vector(Count=2)\n"), std::string::npos)
        << log.Text();
    EXPECT_EQ(ListIds(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(snap_->StoredEntries(), std::vector<std::string>{"B/b1/e/Task b1"});
  }
}

TEST_F(DBUserTaskSnapshotTest, TasksOfAListBecomeExactlyTheGivenOnes) {
  ASSERT_EQ(
      snap_->SaveTasksToSnapshot("L", {TaskSnapEntry("L", "A", "1"), TaskSnapEntry("L", "B", "1"),
                                       TaskSnapEntry("L", "C", "1")}),
      3);
  // The same task id in another list: every step below expects this row untouched, so matching and
  // deleting must stay within the list named in the call.
  ASSERT_EQ(snap_->SaveTasksToSnapshot("M", {TaskSnapEntry("M", "B", "1")}), 1);
  int32_t c_uid = snap_->UidOf("L", "C");
  struct Step {
    const char* name;
    std::vector<SnapshotTasks> entries;
    int32_t changed;
    std::vector<std::string> stored;
  };
  // Each step starts from the rows the previous one left. The count adds up inserted, rewritten
  // and deleted tasks: C with a new etag and a new D make 2, and replacing "A" by "a" makes 2 as
  // well, one deleted and one inserted. In the first step A has a new summary under its old etag,
  // so the stored one remains.
  const Step steps[] = {
      {"unchanged etags are not rewritten",
       {TaskSnapEntry("L", "A", "1", "new summary"), TaskSnapEntry("L", "B", "1"),
        TaskSnapEntry("L", "C", "1")},
       0,
       {"L/A/1/Task A", "L/B/1/Task B", "L/C/1/Task C", "M/B/1/Task B"}},
      {"B removed",
       {TaskSnapEntry("L", "A", "1"), TaskSnapEntry("L", "C", "1")},
       1,
       {"L/A/1/Task A", "L/C/1/Task C", "M/B/1/Task B"}},
      {"C changed, D new",
       {TaskSnapEntry("L", "A", "1"), TaskSnapEntry("L", "C", "2", "C two"),
        TaskSnapEntry("L", "D", "1")},
       2,
       {"L/A/1/Task A", "L/C/2/C two", "L/D/1/Task D", "M/B/1/Task B"}},
      {"an id differing in case is another task",
       {TaskSnapEntry("L", "a", "1"), TaskSnapEntry("L", "C", "2"), TaskSnapEntry("L", "D", "1")},
       2,
       {"L/C/2/C two", "L/D/1/Task D", "L/a/1/Task a", "M/B/1/Task B"}},
      {"the list became empty", {}, 3, {"M/B/1/Task B"}},
      {"empty again", {}, 0, {"M/B/1/Task B"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(snap_->SaveTasksToSnapshot("L", step.entries), step.changed);
    EXPECT_EQ(snap_->StoredEntries(), step.stored);
    // The step is found by its name; renaming it in the table without changing it here would
    // silently drop the UID check.
    if (std::string(step.name) == "C changed, D new") {
      EXPECT_EQ(snap_->UidOf("L", "C"), c_uid) << "rewritten in place";
    }
  }
}

TEST_F(DBUserTaskSnapshotTest, EmptiedListNoLongerRestoresItsTasks) {
  ASSERT_EQ(
      snap_->SaveTasksToSnapshot("L", {TaskSnapEntry("L", "A", "1"), TaskSnapEntry("L", "B", "1")}),
      2);
  ASSERT_EQ(snap_->SaveTasksToSnapshot("L", {}), 2);
  RestoreSelection selection;
  selection.Groups = std::vector<OptionalText>{"L"};
  EXPECT_TRUE(snap_->GetRestoreSnapshotTasks(selection).empty());
  // The list has to be named here, since an absent or empty list of ids counts the tasks of all
  // lists.
  EXPECT_EQ(snap_->GetRestoreTaskCount(std::vector<OptionalText>{"L"}), 0);
}

TEST_F(DBUserTaskSnapshotTest, FailedTasksSaveKeepsNothing) {
  ASSERT_EQ(
      snap_->SaveTasksToSnapshot("L", {TaskSnapEntry("L", "A", "1"), TaskSnapEntry("L", "B", "1")}),
      2);
  // Added after the first save, whose summaries "Task A" and "Task B" differ, so the index can be
  // built over them.
  snap_->RefuseSameSummary();
  const std::vector<std::string> before = snap_->StoredEntries();
  struct Case {
    const char* name;
    std::vector<SnapshotTasks> entries;
  };
  // Both cases begin with a valid rewrite of A under etag 2. If it survived the failure of a later
  // entry, A would no longer be stored with etag 1 and the comparison with the earlier rows would
  // fail.
  const Case cases[] = {
      // A is rewritten and B deleted before C's insert breaks the extra index.
      {"failure inside the transaction",
       {TaskSnapEntry("L", "A", "2", "same"), TaskSnapEntry("L", "C", "1", "same")}},
      {"an entry of another list", {TaskSnapEntry("L", "A", "2"), TaskSnapEntry("M", "C", "1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::SysLogCapture log;
    EXPECT_EQ(snap_->SaveTasksToSnapshot("L", c.entries), -1);
    EXPECT_FALSE(snap_->LastErrorMsg().empty());
    EXPECT_NE(log.Text().find("trace|SaveTasksToSnapshot: vector(Count=2)\n"), std::string::npos)
        << log.Text();
    EXPECT_EQ(snap_->StoredEntries(), before);
  }
}

TEST_F(DBUserTaskSnapshotTest, PagesAreNewestFirstAndFiltersAreValues) {
  std::vector<SnapshotTasks> entries;
  // Task 5 gets a quote and an OR as its summary, to show that a keyword is matched as plain text
  // and cannot widen the query. It therefore drops out of the "Task" matches.
  for (int i = 1; i <= 17; ++i)
    entries.push_back(TaskSnapEntry("L", "t" + std::to_string(i), "e",
                                    i == 5 ? "x\" OR 1=1" : "Task " + std::to_string(i)));
  ASSERT_EQ(snap_->SaveTasksToSnapshot("L", entries), 17);
  ASSERT_EQ(snap_->SaveTasksToSnapshot("M", {TaskSnapEntry("M", "m1", "e", "Other 1")}), 1);
  struct Case {
    const char* list;
    const char* keyword;
    int32_t page;
    int32_t pages;
    size_t rows;
    const char* first;
  };
  // A page holds 15 rows. All 18 tasks give m1 and t17 down to t4 on page 1, then t3, t2 and t1.
  // An empty list id or keyword does not filter. No match still reports one page, and a page past
  // the end is empty but keeps the true total of 2.
  const Case cases[] = {
      {"", "", 1, 2, 15, "m1"},
      {"", "", 2, 2, 3, "t3"},
      {"L", "", 1, 2, 15, "t17"},
      {"L", "", 2, 2, 2, "t2"},
      {"L", "Task 1", 1, 1, 9, "t17"},  // 1, 10 to 17
      {"", "1", 1, 1, 11, "m1"},        // Task 1, 10 to 17, t5 and Other 1
      {"M", "Task", 1, 1, 0, nullptr},
      {"", "x\" OR 1=1", 1, 1, 1, "t5"},
      {"\" OR 1=1 OR \"\"=\"", "", 1, 1, 0, nullptr},
      {"L", "", 3, 2, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + "|" + c.keyword + "|" + std::to_string(c.page));
    CataloguePage<SnapshotTasks> page = snap_->GetSnapshotTasks(c.list, c.keyword, c.page);
    EXPECT_EQ(page.TotalPages, c.pages);
    ASSERT_EQ(page.Rows.size(), c.rows);
    // Cases without rows have no first id, and Rows[0] must not be read for them.
    if (c.first) {
      EXPECT_EQ(page.Rows[0].Id, c.first);
    }
  }
}

TEST_F(DBUserTaskSnapshotTest, RestoreCountAndSelection) {
  ASSERT_EQ(snap_->SaveTasksToSnapshot(
                "L", {TaskSnapEntry("L", "a", "e+1"), TaskSnapEntry("L", "b", "e")}),
            2);
  ASSERT_EQ(snap_->SaveTasksToSnapshot(
                "M", {TaskSnapEntry("M", "c", "e+2"), TaskSnapEntry("M", "d", "e")}),
            2);
  ASSERT_EQ(snap_->SaveTasksToSnapshot("N", {TaskSnapEntry("N", "f", "e")}), 1);
  struct CountCase {
    TextList ids;
    int32_t count;
  };
  // An absent and an empty list of ids both count everything, 2 + 2 + 1 = 5. In the last case the
  // null id and the unknown one add nothing, leaving 2 for L and 1 for N.
  const CountCase counts[] = {
      {std::nullopt, 5},
      {std::vector<OptionalText>{}, 5},
      {std::vector<OptionalText>{"L"}, 2},
      {std::vector<OptionalText>{"L", "N", std::nullopt, "missing"}, 3},
  };
  for (const CountCase& c : counts)
    EXPECT_EQ(snap_->GetRestoreTaskCount(c.ids), c.count);

  struct SelectCase {
    const char* name;
    bool all;
    TextList groups;
    TextList items;
    std::vector<std::string> keys;
  };
  // With all set, the groups are ignored. Items are URL-decoded before matching, with hex digits
  // in either case: "Lae%2B1" becomes "Lae+1". A task reached through both its group and its key,
  // or through a repeated key, appears once. Unlike the count, a selection with neither groups nor
  // items yields nothing.
  const SelectCase selections[] = {
      {"everything",
       true,
       std::vector<OptionalText>{"L"},
       std::nullopt,
       {"Lae+1", "Lbe", "Mce+2", "Mde", "Nfe"}},
      {"a group and one of its tasks, URL-encoded",
       false,
       std::vector<OptionalText>{"L"},
       std::vector<OptionalText>{"Lae%2B1", "Mce%2b2"},
       {"Lae+1", "Lbe", "Mce+2"}},
      {"items only, one twice",
       false,
       std::nullopt,
       std::vector<OptionalText>{"Mde", "Nfe", "Mde", std::nullopt, "Lae+1"},
       {"Mde", "Nfe"}},  // a plain "+" decodes to a blank
      {"keys and groups match exactly",
       false,
       std::vector<OptionalText>{"l", "\" OR 1=1"},
       std::vector<OptionalText>{"MDE", "x%22%20OR%201%3D1"},
       {}},
      {"nothing", false, std::nullopt, std::nullopt, {}},
  };
  for (const SelectCase& c : selections) {
    SCOPED_TRACE(c.name);
    RestoreSelection selection;
    selection.IsAll = c.all;
    selection.Groups = c.groups;
    selection.Items = c.items;
    // The engine's order within one query is its own: compared as sorted lists.
    std::vector<std::string> keys = Keys(snap_->GetRestoreSnapshotTasks(selection));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys);
  }
  // The groups' entries come first, then the items'.
  RestoreSelection selection;
  selection.Groups = std::vector<OptionalText>{"M"};
  selection.Items = std::vector<OptionalText>{"Lae%2B1", "Mde"};
  std::vector<std::string> keys = Keys(snap_->GetRestoreSnapshotTasks(selection));
  // Group M yields c and d, and the items add only a, because "Mde" is already there. That makes
  // 3, and "Lae+1" is the one entry that can be last whatever order the group's own come in.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.back(), "Lae+1");
}

TEST_F(DBUserTaskSnapshotTest, DataKeysNameEveryReferencedVersionOnce) {
  ASSERT_EQ(
      snap_->SaveTasksToSnapshot("L", {TaskSnapEntry("L", "a", "1"), TaskSnapEntry("L", "b", "1")}),
      2);
  // Gives the key "La1" a second row, which the map must fold into one entry.
  snap_->InsertRaw(TaskSnapEntry("L", "a", "1", "duplicate"));
  std::unordered_map<std::string, std::string> keys = snap_->GetAllDataKeys();
  EXPECT_EQ(keys.size(), 2u);
  // The value is the row's UID as decimal text. Of the two rows under this key, the UID expected
  // is that of the one UidOf finds first.
  EXPECT_EQ(keys.at("La1"), std::to_string(snap_->UidOf("L", "a")));
  EXPECT_EQ(keys.at("Lb1"), std::to_string(snap_->UidOf("L", "b")));
}

TEST_F(DBUserTaskSnapshotTest, ClosedFileAnswersTheDefaults) {
  ASSERT_TRUE(snap_->CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_EQ(snap_->SaveTaskList({TaskSnapList("A", std::nullopt)}), -1);
  EXPECT_NE(log.Text().find("trace|SaveTaskList: vector(Count=1)\n"), std::string::npos);
  EXPECT_TRUE(snap_->GetTaskList().empty());
  // On an open file an empty vector clears the list and returns a count; on a closed one it is a
  // failure like any other, hence -1.
  EXPECT_EQ(snap_->SaveTasksToSnapshot("L", {}), -1);
  EXPECT_NE(log.Text().find("trace|SaveTasksToSnapshot: vector(Count=0)\n"), std::string::npos);
  CataloguePage<SnapshotTasks> page = snap_->GetSnapshotTasks("L1", "kw", 1);
  EXPECT_TRUE(page.Rows.empty());
  // The failure default is one page without rows, the same as a search that matches nothing.
  EXPECT_EQ(page.TotalPages, 1);
  EXPECT_NE(log.Text().find("trace|GetSnapshotTasks:  parent id = L1; keyword = kw;\n"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(snap_->GetRestoreTaskCount(std::vector<OptionalText>{"L"}), 0);
  EXPECT_NE(log.Text().find("trace|GetRestoreTaskCount: vector(Count=1)\n"), std::string::npos)
      << log.Text();
  EXPECT_TRUE(snap_->GetAllDataKeys().empty());

  // A capture of its own, so that no line logged by the earlier calls can count in the check that
  // this call writes no error line.
  fixtures::SysLogCapture quiet;
  RestoreSelection selection;
  selection.IsAll = true;
  EXPECT_TRUE(snap_->GetRestoreSnapshotTasks(selection).empty());
  EXPECT_EQ(quiet.Text().find("error|"), std::string::npos) << "only the full text, at Trace";
  EXPECT_NE(quiet.Text().find("trace|"), std::string::npos);
  EXPECT_FALSE(snap_->LastErrorMsg().empty());
  // The file is already closed; with the pointer empty, TearDown does not try to close it again.
  snap_.reset();
}

}  // namespace
}  // namespace catalogue
