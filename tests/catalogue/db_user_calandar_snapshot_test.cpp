// One Calendar snapshot on real files: the calendar list merge with its removals, the event sync
// of one named calendar (an empty list clears that calendar and nothing else), paging, restore
// counts and selections with URL-encoded keys, the referenced keys, and the failure defaults
// with their log lines.
#include "catalogue/db_user_calandar_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/restore_item_decode.h"
#include "docdb/document/bson_expression.h"
#include "google/url_encode.h"
#include "tests/catalogue/calendar_file_indexes.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// Drives one snapshot store through its saves and reads on a database file that SetUp opens and
// TearDown closes. Events go in through SaveEventsToSnapshot and calendars through
// SaveCalendarList, both returning the number of rows changed, or -1 on failure. They are read
// back as short strings, so that a test can compare the whole stored state at once. An event's
// string is its calendar id, event id and ETag run together: calendar "x", event "e1", ETag "1"
// gives "xe11". Tests that close the fixture's store open it again before they end, which leaves
// TearDown an open one.
constexpr int32_t kCalSnapNumber = 1700000000;

// The summary matters beyond display: the log lines about a removed calendar name it by its
// summary, not by its id.
google::CalendarListEntry CalSnapCalendar(const std::string& id, const std::string& summary) {
  google::CalendarListEntry entry;
  entry.Id = id;
  entry.Summary = summary;
  return entry;
}

// An empty summary is replaced by "Event " plus the id, so rows of one calendar differ in summary
// unless a test passes equal ones. Tests of the unique summary index and of keyword paging pass
// their own text.
SnapshotCalendarEvent CalSnapEvent(const std::string& calendar, const std::string& id,
                                   const std::string& etag, const std::string& summary = "") {
  SnapshotCalendarEvent event;
  event.ParentId = calendar;
  event.Id = id;
  event.Etag = etag;
  event.Summary = summary.empty() ? "Event " + id : summary;
  event.TimeRange = "2024-06-03 10:00 - 11:00";
  return event;
}

class DBUserCalandarSnapshotTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    // The domain is given with a capital on purpose: the file name test expects "example.com", and
    // the tests that build a second store with the lower-case name rely on meeting the same path.
    // The fixed number makes the file name predictable.
    snapshot_ = std::make_unique<DBUserCalandarSnapshot>(Root(), "Example.com", "user1", "",
                                                         kCalSnapNumber);
    ASSERT_TRUE(snapshot_->OpenDB()) << snapshot_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(snapshot_->CloseDB()) << snapshot_->LastErrorMsg(); }

  // Every stored event's key, sorted.
  std::vector<std::string> StoredKeys() {
    std::vector<std::string> keys;
    // GetAllDataKeys returns an unordered map, so the keys are sorted below before they can be
    // compared with a fixed list.
    for (const auto& [key, uid] : snapshot_->GetAllDataKeys())
      keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // Gives "id=summary" for each calendar in the order the store returns them. It is left unsorted
  // because the merge test checks that order.
  std::vector<std::string> CalendarIds() {
    std::vector<std::string> ids;
    for (const SnapshotCalendarList& row : snapshot_->GetCalendars())
      ids.push_back(row.Id.value_or("") + "=" + row.Summary.value_or(""));
    return ids;
  }
  // Keeps the order of the rows, so a caller that expects no particular order has to sort the
  // result itself.
  static std::vector<std::string> Keys(const std::vector<SnapshotCalendarEvent>& rows) {
    std::vector<std::string> keys;
    for (const SnapshotCalendarEvent& row : rows)
      keys.push_back(row.UniqueIndexed());
    return keys;
  }
  // Takes the events by value because SaveEventsToSnapshot writes UIDs into the vector it is
  // given. That lets tests pass a braced list, but the UIDs are lost with the copy; a test that
  // needs them calls the store directly.
  void Sync(const std::string& calendar, std::vector<SnapshotCalendarEvent> events,
            int32_t expected) {
    EXPECT_EQ(snapshot_->SaveEventsToSnapshot(calendar, events), expected)
        << snapshot_->LastErrorMsg();
  }

  std::unique_ptr<DBUserCalandarSnapshot> snapshot_;
};

TEST_F(DBUserCalandarSnapshotTest, FileOfOneSnapshot) {
  EXPECT_EQ(snapshot_->DBFileNameBase(), "example.com/user1/calendars/snapshot_1700000000.db9");
  EXPECT_EQ(static_cast<int>(snapshot_->DBType()), 31);
  EXPECT_EQ(snapshot_->SnapshotNumber(), kCalSnapNumber);
  // The indexes are read from the closed file by a separate helper, and the store is then
  // reopened, which has to succeed although the indexes already exist.
  ASSERT_TRUE(snapshot_->CloseDB());
  EXPECT_EQ(
      fixtures::CalendarFileIndexes(snapshot_->DBFilePath()),
      (std::set<std::string>{"SnapshotCalendarEvent Data_keywords_index $.Summary not unique",
                             "SnapshotCalendarEvent Data_parentid_index $.ParentId not unique",
                             "SnapshotCalendarList List_id_index $.Id unique"}));
  ASSERT_TRUE(snapshot_->OpenDB()) << "opens again over its indexes: " << snapshot_->LastErrorMsg();
  // No number is passed here, so the constructor has to supply a positive one. The instance is
  // never opened.
  DBUserCalandarSnapshot fresh(Root(), "example.com", "user1", "");
  EXPECT_GT(fresh.SnapshotNumber(), 0) << "0 names a new snapshot";
}

TEST_F(DBUserCalandarSnapshotTest, CalendarListMerge) {
  EXPECT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("a@x", "A"), CalSnapCalendar("b@x", "B")}),
            2);
  EXPECT_EQ(CalendarIds(), (std::vector<std::string>{"b@x=B", "a@x=A"})) << "the last added first";
  // The two calendars get different event counts, so the "2 event(s)" logged later can only mean
  // those of b@x.
  Sync("b@x", {CalSnapEvent("b@x", "e1", "1"), CalSnapEvent("b@x", "e2", "1")}, 2);
  Sync("a@x", {CalSnapEvent("a@x", "e1", "1")}, 1);

  EXPECT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("a@x", "A"), CalSnapCalendar("b@x", "B")}),
            0)
      << "unchanged";
  // The list comes back newest first, so back() is a@x, the first one added.
  const int32_t uid_a = snapshot_->GetCalendars().back().UID;
  // Only the summary of a@x differs from the stored row, so one row is rewritten. Its place in the
  // order stays the same because its UID does.
  EXPECT_EQ(snapshot_->SaveCalendarList(
                {CalSnapCalendar("a@x", "A renamed"), CalSnapCalendar("b@x", "B")}),
            1);
  EXPECT_EQ(CalendarIds(), (std::vector<std::string>{"b@x=B", "a@x=A renamed"}));
  EXPECT_EQ(snapshot_->GetCalendars().back().UID, uid_a) << "rewritten under its UID";

  fixtures::SysLogCapture log;
  // a@x is unchanged and b@x is missing from the list, so the result is 1 for the removed
  // calendar. Counting its two events as well would have given 3.
  EXPECT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("a@x", "A renamed")}), 1)
      << "the row counts, its events do not";
  EXPECT_EQ(CalendarIds(), (std::vector<std::string>{"a@x=A renamed"}));
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"a@xe11"})) << "a removed calendar's events go";
  EXPECT_NE(log.Text().find("info|Deleted 2 event(s) from deleted calendar: B\n"),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("info|Deleted calendar: B\n"), std::string::npos);

  // This differs from SaveEventsToSnapshot, where an empty list deletes the calendar's events.
  // Here both the calendars and the result stay as if nothing was asked.
  EXPECT_EQ(snapshot_->SaveCalendarList({}), 0);
  EXPECT_EQ(CalendarIds(), (std::vector<std::string>{"a@x=A renamed"}))
      << "an empty list is no list";
}

TEST_F(DBUserCalandarSnapshotTest, FailedCalendarListMergeLeavesNothing) {
  ASSERT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("a@x", "A")}), 1);
  fixtures::SysLogCapture log;
  // The second row of one id meets the unique index after the first was written.
  EXPECT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("c@x", "C"), CalSnapCalendar("d@x", "D"),
                                         CalSnapCalendar("d@x", "D")}),
            -1);
  EXPECT_NE(snapshot_->LastErrorMsg(), "");
  EXPECT_NE(log.Text().find("error|"), std::string::npos);
  EXPECT_NE(log.Text().find("trace|SaveCalendarList: vector(Count=3)\n"), std::string::npos)
      << log.Text();
  // a@x is missing from the refused list, so a merge that went through would have removed it. The
  // log must not report a removal that did not last.
  EXPECT_EQ(log.Text().find("info|Deleted calendar"), std::string::npos);
  EXPECT_EQ(CalendarIds(), (std::vector<std::string>{"a@x=A"})) << "rolled back";
}

TEST_F(DBUserCalandarSnapshotTest, EventSyncOfOneCalendar) {
  std::vector<SnapshotCalendarEvent> first = {
      CalSnapEvent("x", "e1", "1"), CalSnapEvent("x", "e2", "1"), CalSnapEvent("x", "e3", "1")};
  // Called directly rather than through Sync, because the UIDs written into first are compared
  // further down.
  EXPECT_EQ(snapshot_->SaveEventsToSnapshot("x", first), 3);
  for (const SnapshotCalendarEvent& event : first)
    EXPECT_GT(event.UID, 0) << "the caller's rows take their UIDs";
  // Calendar y reuses the event ids e1 and e2, so a sync of x that matched on the event id alone
  // would disturb these rows and show up in the key lists below.
  Sync("y", {CalSnapEvent("y", "e1", "1"), CalSnapEvent("y", "e2", "1")}, 2);

  Sync("x",
       {CalSnapEvent("x", "e1", "1"), CalSnapEvent("x", "e2", "1"), CalSnapEvent("x", "e3", "1")},
       0);
  // Only e2 has a new ETag. Its key goes from "xe21" to "xe22", yet the result is 1 and the UID
  // stays: rows are matched by event id within the calendar and rewritten, not deleted and
  // inserted, which would count as 2.
  std::vector<SnapshotCalendarEvent> changed = {
      CalSnapEvent("x", "e1", "1"), CalSnapEvent("x", "e2", "2"), CalSnapEvent("x", "e3", "1")};
  EXPECT_EQ(snapshot_->SaveEventsToSnapshot("x", changed), 1);
  EXPECT_EQ(changed[1].UID, first[1].UID) << "a changed event keeps its UID";
  // e2 is absent from the list, so it is deleted, and that one deletion is the result.
  Sync("x", {CalSnapEvent("x", "e1", "1"), CalSnapEvent("x", "e3", "1")}, 1);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"xe11", "xe31", "ye11", "ye21"}));
  // The count adds both kinds of change: e1 is deleted and e4 inserted, while e3 stays as it is,
  // which makes 2.
  Sync("x", {CalSnapEvent("x", "e3", "1"), CalSnapEvent("x", "e4", "1")}, 2);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"xe31", "xe41", "ye11", "ye21"}))
      << "other calendars are never touched";
}

TEST_F(DBUserCalandarSnapshotTest, EmptyListClearsThatCalendarOnly) {
  Sync("x", {CalSnapEvent("x", "e1", "1"), CalSnapEvent("x", "e2", "1")}, 2);
  Sync("y", {CalSnapEvent("y", "e1", "1")}, 1);
  // The result is the number of events deleted, here the two of x.
  Sync("x", {}, 2);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"ye11"}));
  // The selection names the cleared calendar as a group and one of its old events by key, so
  // neither way of selecting may bring a row back.
  RestoreSelection selection;
  selection.Groups = std::vector<OptionalText>{"x"};
  selection.Items = std::vector<OptionalText>{google::UrlEncode("xe11")};
  EXPECT_TRUE(snapshot_->GetRestoreSnapshotEvent(selection).empty())
      << "a restore never revives the deleted events";
  // Clearing a calendar that is already empty, or one that never had events, is no error and
  // counts 0.
  Sync("x", {}, 0);
  Sync("z", {}, 0);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"ye11"}));
}

// The engine's text match ignores case; calendar and event ids do not.
TEST_F(DBUserCalandarSnapshotTest, IdsDifferingInCaseAreOtherIds) {
  // Two ids that differ only in case must make two rows. If they were matched without regard to
  // case, the second would rewrite the first and the stored keys would come out short.
  Sync("x", {CalSnapEvent("x", "e1", "1"), CalSnapEvent("x", "E1", "1")}, 2);
  Sync("X", {CalSnapEvent("X", "e1", "1")}, 1);
  // The list holds only E1, which is already stored with the same ETag. The result of 1 is
  // therefore the deletion of e1.
  std::vector<SnapshotCalendarEvent> unchanged = {CalSnapEvent("x", "E1", "1")};
  EXPECT_EQ(snapshot_->SaveEventsToSnapshot("x", unchanged), 1) << "only e1 left";
  EXPECT_GT(unchanged[0].UID, 0) << "an unchanged row takes its stored UID too";
  // The sort compares bytes, and capitals come before small letters, so "Xe11" stands ahead of
  // "xE11".
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"Xe11", "xE11"}));
  Sync("x", {}, 1);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"Xe11"}));
  // A removed calendar takes the events of its own id only.
  ASSERT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("x", "Small x")}), 1);
  Sync("x", {CalSnapEvent("x", "e9", "1")}, 1);
  // The 2 is calendar Y added and calendar x removed. Event e9 goes with x, while the event of X
  // survives although X was never in the calendar list.
  ASSERT_EQ(snapshot_->SaveCalendarList({CalSnapCalendar("y", "Y")}), 2);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"Xe11"}));
}

// The snapshot with a unique index of the test's own on Summary, so that an insert can be made
// to fail after other rows of the same sync were written.
class CalSnapStrict : public DBUserCalandarSnapshot {
 public:
  using DBUserCalandarSnapshot::DBUserCalandarSnapshot;
  // The last argument makes the index unique. It is added only after the first sync, whose
  // summaries "one" and "two" differ, so the stored rows themselves do not break the rule.
  void RefuseSameSummary() {
    Database->GetCollection<SnapshotCalendarEvent>().EnsureIndex(
        "test_summary_index", docdb::BsonExpression::Create("$.Summary"), true);
  }
};

TEST_F(DBUserCalandarSnapshotTest, FailedEventSyncKeepsNothing) {
  // The strict store has the same root, user and number and so uses the same file. The fixture's
  // store lets go of it first and takes it back at the end of the test.
  ASSERT_TRUE(snapshot_->CloseDB());
  CalSnapStrict strict(Root(), "Example.com", "user1", "", kCalSnapNumber);
  ASSERT_TRUE(strict.OpenDB()) << strict.LastErrorMsg();
  std::vector<SnapshotCalendarEvent> first = {CalSnapEvent("x", "e1", "1", "one"),
                                              CalSnapEvent("x", "e2", "1", "two")};
  ASSERT_EQ(strict.SaveEventsToSnapshot("x", first), 2);
  strict.RefuseSameSummary();
  // e1 is rewritten before e3's insert meets the extra index; e2 would go after it.
  std::vector<SnapshotCalendarEvent> next = {CalSnapEvent("x", "e1", "2", "same"),
                                             CalSnapEvent("x", "e3", "1", "same")};
  fixtures::SysLogCapture log;
  EXPECT_EQ(strict.SaveEventsToSnapshot("x", next), -1);
  EXPECT_NE(strict.LastErrorMsg(), "");
  EXPECT_NE(log.Text().find("trace|SaveEventsToSnapshot: vector(Count=2)\n"), std::string::npos)
      << log.Text();
  EXPECT_EQ(next[0].UID, 0) << "the caller's rows take UIDs only from a committed sync";
  std::vector<std::string> keys;
  for (const auto& [key, uid] : strict.GetAllDataKeys())
    keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  // "xe11" rather than "xe12" shows that the rewrite of e1 was undone, and "xe21" shows that e2,
  // absent from the new list, was not deleted.
  EXPECT_EQ(keys, (std::vector<std::string>{"xe11", "xe21"})) << "rolled back";
  EXPECT_TRUE(strict.CloseDB());
  ASSERT_TRUE(snapshot_->OpenDB());
}

TEST_F(DBUserCalandarSnapshotTest, EventSyncRefusesRowsOfAnotherCalendar) {
  Sync("x", {CalSnapEvent("x", "e1", "1")}, 1);
  Sync("y", {CalSnapEvent("y", "e1", "1")}, 1);
  fixtures::SysLogCapture log;
  // The first row does belong to x, so a sync that stored rows until it met the wrong one would
  // leave "xe21" behind.
  std::vector<SnapshotCalendarEvent> mixed = {CalSnapEvent("x", "e2", "1"),
                                              CalSnapEvent("y", "e2", "1")};
  EXPECT_EQ(snapshot_->SaveEventsToSnapshot("x", mixed), -1);
  EXPECT_NE(snapshot_->LastErrorMsg(), "");
  EXPECT_NE(log.Text().find("trace|SaveEventsToSnapshot: vector(Count=2)\n"), std::string::npos)
      << log.Text();
  std::vector<SnapshotCalendarEvent> unnamed = {CalSnapEvent("x", "e2", "1")};
  // An empty calendar id is refused outright, even though the row itself names a calendar.
  EXPECT_EQ(snapshot_->SaveEventsToSnapshot("", unnamed), -1);
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"xe11", "ye11"})) << "nothing written";
}

TEST_F(DBUserCalandarSnapshotTest, EventPages) {
  // Calendar x gets ten "Even" and ten "Odd" summaries plus one holding a quote and a condition,
  // 21 rows in all. The last one has the id "odd", which the keyword search must not count, since
  // it looks at summaries.
  std::vector<SnapshotCalendarEvent> x;
  for (int i = 0; i < 20; ++i)
    x.push_back(CalSnapEvent("x", "e" + std::to_string(i), "1",
                             i % 2 ? "Odd " + std::to_string(i) : "Even " + std::to_string(i)));
  x.push_back(CalSnapEvent("x", "odd", "1", "x\" OR 1=1"));
  ASSERT_EQ(snapshot_->SaveEventsToSnapshot("x", x), 21);
  std::vector<SnapshotCalendarEvent> y = {CalSnapEvent("y", "e1", "1", "Odd in y")};
  ASSERT_EQ(snapshot_->SaveEventsToSnapshot("y", y), 1);

  struct PageCase {
    OptionalText calendar;
    OptionalText keyword;
    int32_t page;
    size_t rows;
    int32_t pages;
  };
  // A page holds 15 rows. With the one row of y there are 22, so page 1 has 15, page 2 has 7, and
  // page 3 is empty but still reports 2 pages. A missing calendar or keyword and an empty one both
  // mean no filter. No match at all still reports one page, as for "z". "Odd" finds ten rows in x
  // and one in y, 11 together.
  const std::vector<PageCase> cases = {
      {std::nullopt, std::nullopt, 1, 15, 2},
      {"", "", 2, 7, 2},
      {"", "", 3, 0, 2},
      {"x", std::nullopt, 2, 6, 2},
      {"y", "", 1, 1, 1},
      {"z", "", 1, 0, 1},
      {std::nullopt, "Odd", 1, 11, 1},
      {"x", "Odd", 1, 10, 1},
      {"", "x\" OR 1=1", 1, 1, 1},
      {"x\" OR 1=1", "", 1, 0, 1},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.calendar.value_or("(none)") + " / " + c.keyword.value_or("(none)") + " / " +
                 std::to_string(c.page));
    CataloguePage<SnapshotCalendarEvent> page =
        snapshot_->GetSnapshotEvents(c.calendar, c.keyword, c.page);
    EXPECT_EQ(page.Rows.size(), c.rows);
    EXPECT_EQ(page.TotalPages, c.pages);
  }
  EXPECT_EQ(snapshot_->LastErrorMsg(), "");
  // The last added first.
  CataloguePage<SnapshotCalendarEvent> newest =
      snapshot_->GetSnapshotEvents(std::nullopt, std::nullopt, 1);
  // Stops the test here if rows are missing, because the lines below index the vector directly.
  ASSERT_GE(newest.Rows.size(), 3u);
  // y was synced after x, so its row leads. The rows of x follow in reverse order of insertion:
  // "odd" was pushed last, and before it e19, whose key is "x" + "e19" + "1".
  EXPECT_EQ(newest.Rows[0].UniqueIndexed(), "ye11");
  EXPECT_EQ(newest.Rows[1].UniqueIndexed(), "xodd1");
  EXPECT_EQ(newest.Rows[2].UniqueIndexed(), "xe191");
}

TEST_F(DBUserCalandarSnapshotTest, RestoreCountAndSelection) {
  // These ETags contain their quotes and one id contains a blank, so the keys only survive in a
  // selection if they are URL-encoded and decoded correctly.
  Sync("x", {CalSnapEvent("x", "e1", "\"10\""), CalSnapEvent("x", "e 2", "\"11\"")}, 2);
  Sync("y", {CalSnapEvent("y", "e1", "\"20\""), CalSnapEvent("y", "e2", "\"21\"")}, 2);
  Sync("z", {CalSnapEvent("z", "e1", "\"30\"")}, 1);

  // For the count, no list and an empty list both mean all calendars. A selection for restoring is
  // different: with empty groups and items it selects nothing.
  EXPECT_EQ(snapshot_->GetRestoreEventCount(std::nullopt), 5);
  EXPECT_EQ(snapshot_->GetRestoreEventCount(std::vector<OptionalText>{}), 5);
  // x has two events and z one; the entry without a value adds nothing.
  EXPECT_EQ(snapshot_->GetRestoreEventCount(std::vector<OptionalText>{"x", "z", std::nullopt}), 3);
  EXPECT_EQ(snapshot_->GetRestoreEventCount(std::vector<OptionalText>{"w"}), 0);

  struct SelectionCase {
    const char* name;
    RestoreSelection selection;
    std::vector<std::string> keys;
    bool ordered;  // else the engine's order within one part
  };
  auto selection = [](bool all, std::vector<OptionalText> groups, std::vector<OptionalText> items) {
    RestoreSelection s;
    s.IsAll = all;
    s.Groups = std::move(groups);
    s.Items = std::move(items);
    return s;
  };
  // IsAll wins over the groups, so naming only x still returns all five events. Items are decoded
  // before they are matched: "xe+2%22%31%31%22" becomes the key xe 2"11", with + as a blank and
  // %31 as the digit 1. An event selected both by its calendar and by its own key comes back once.
  // A part of a key, or a key in another case, matches nothing.
  const std::vector<SelectionCase> cases = {
      {"everything",
       selection(true, {"x"}, {}),
       {"xe1\"10\"", "xe 2\"11\"", "ye1\"20\"", "ye2\"21\"", "ze1\"30\""},
       false},
      {"a calendar and one of its events: once",
       selection(false, {"x"}, {google::UrlEncode("xe1\"10\"")}),
       {"xe1\"10\"", "xe 2\"11\""},
       false},
      {"quotes as %22, a blank as +",
       selection(false, {}, {"ye2%2221%22", "xe+2%22%31%31%22"}),
       {"xe 2\"11\"", "ye2\"21\""},
       false},
      {"groups first, then items",
       selection(false, {"z"}, {"ye1%2220%22"}),
       {"ze1\"30\"", "ye1\"20\""},
       true},
      {"keys match exactly", selection(false, {"X"}, {"XE1%2210%22", "xe1", "xe1%22"}), {}, true},
      {"an item like a predicate",
       selection(false, {}, {"x\" OR 1=1", "%22 OR 1=1 OR %22"}),
       {},
       true},
      {"nothing selected", selection(false, {}, {}), {}, true},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys = Keys(snapshot_->GetRestoreSnapshotEvent(c.selection));
    std::vector<std::string> expected = c.keys;
    // Both sides are sorted when the order within a part is left to the engine. The cases marked
    // ordered compare as returned, which is what proves that groups come before items.
    if (!c.ordered) {
      std::sort(keys.begin(), keys.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(keys, expected);
  }
  EXPECT_EQ(snapshot_->LastErrorMsg(), "");
}

TEST_F(DBUserCalandarSnapshotTest, AllDataKeysMapEachKeyToItsUid) {
  std::vector<SnapshotCalendarEvent> events = {CalSnapEvent("x", "e1", "1"),
                                               CalSnapEvent("x", "e2", "1")};
  ASSERT_EQ(snapshot_->SaveEventsToSnapshot("x", events), 2);
  std::unordered_map<std::string, std::string> keys = snapshot_->GetAllDataKeys();
  // A wrong size ends the test here, before at() would throw on a missing key.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.at("xe11"), std::to_string(events[0].UID));
  EXPECT_EQ(keys.at("xe21"), std::to_string(events[1].UID));
}

TEST_F(DBUserCalandarSnapshotTest, ItemKeyDecoding) {
  // Decoding never fails: a % without two hex digits after it stays as it is. In "%%41" the first
  // % is followed by "%4" and is kept, then %41 becomes A. Hex digits may be in either case, and a
  // plus that comes from %2B is not turned into a blank afterwards.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a+b", "a b"},
      {"%22x%22", "\"x\""},
      {"%c3%a9%C3%A9", "\xc3\xa9\xc3\xa9"},
      {"%2B%25", "+%"},
      {"100%", "100%"},
      {"%2", "%2"},
      {"%zz%4", "%zz%4"},
      {"%%41", "%A"},
  };
  for (const auto& [encoded, decoded] : cases)
    EXPECT_EQ(RestoreItemDecode(encoded), decoded) << encoded;
}

TEST_F(DBUserCalandarSnapshotTest, FailureDefaultsAndLogLines) {
  std::vector<SnapshotCalendarEvent> events = {CalSnapEvent("x", "e1", "1")};
  // The Error line and the kept message are separate checks because they do not go together:
  // GetCalendars logs an error but leaves LastErrorMsg empty, while GetRestoreSnapshotEvent logs
  // none and keeps the message.
  struct LogCase {
    const char* name;
    std::function<void(DBUserCalandarSnapshot&)> call;
    bool error_line;
    const char* trace;  // a whole Trace line, or none
    bool keeps_message;
  };
  const std::vector<LogCase> cases = {
      {"SaveCalendarList",
       [](DBUserCalandarSnapshot& s) {
         EXPECT_EQ(s.SaveCalendarList({CalSnapCalendar("a", "A")}), -1);
       },
       true, "trace|SaveCalendarList: vector(Count=1)\n", true},
      {"GetCalendars", [](DBUserCalandarSnapshot& s) { EXPECT_TRUE(s.GetCalendars().empty()); },
       true, nullptr, false},
      {"GetSnapshotEvents",
       [](DBUserCalandarSnapshot& s) {
         // A failed page is an empty one with TotalPages 1, the same shape as a search without
         // matches.
         CataloguePage<SnapshotCalendarEvent> page = s.GetSnapshotEvents("cal", "kw", 2);
         EXPECT_TRUE(page.Rows.empty());
         EXPECT_EQ(page.TotalPages, 1);
       },
       true, "trace|GetSnapshotEvents: parent id = cal; keyword = kw;\n", false},
      {"SaveEventsToSnapshot",
       [&](DBUserCalandarSnapshot& s) { EXPECT_EQ(s.SaveEventsToSnapshot("x", events), -1); }, true,
       "trace|SaveEventsToSnapshot: vector(Count=1)\n", true},
      {"GetRestoreEventCount",
       [](DBUserCalandarSnapshot& s) {
         // The count falls back to 0, unlike the saves, which return -1.
         EXPECT_EQ(s.GetRestoreEventCount(std::vector<OptionalText>{"x", "y"}), 0);
       },
       true, "trace|GetRestoreEventCount: vector(Count=2)\n", false},
      {"GetRestoreSnapshotEvent",
       [](DBUserCalandarSnapshot& s) {
         RestoreSelection all;
         all.IsAll = true;
         EXPECT_TRUE(s.GetRestoreSnapshotEvent(all).empty());
       },
       false, nullptr, true},
      {"GetAllDataKeys", [](DBUserCalandarSnapshot& s) { EXPECT_TRUE(s.GetAllDataKeys().empty()); },
       true, nullptr, true},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store that was never opened, so the calls fail and a message left by
    // one case cannot satisfy the check of the next.
    DBUserCalandarSnapshot closed(Root(), "example.com", "user1", "", kCalSnapNumber);
    fixtures::SysLogCapture log;
    c.call(closed);
    EXPECT_EQ(log.Text().find("error|") != std::string::npos, c.error_line) << log.Text();
    if (c.trace != nullptr) {
      EXPECT_NE(log.Text().find(c.trace), std::string::npos) << log.Text();
    }
    EXPECT_EQ(closed.LastErrorMsg().empty(), !c.keeps_message) << closed.LastErrorMsg();
  }
}

}  // namespace
}  // namespace catalogue
