// A user's Calendar event store on real files: versions stored once per ETag (or "updated" text),
// the links Google sends left out of the stored JSON, lookups by exact key with keys only ever
// as parameters, version deletion, and the failure defaults with their log lines.
#include "catalogue/db_user_calandars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/calendar_event.h"
#include "tests/catalogue/calendar_file_indexes.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// Saves calendar events through SaveEventsData and checks what the store then holds, using a
// database file opened in SetUp and closed in TearDown. A stored version is found by its key, the
// calendar id, event id and ETag run together, so "primary", "e1" and "\"1\"" give primarye1"1".
// That key is what GetEventData, GetEventJsonDatas and DeleteHistoryData take, and saving a
// version already stored adds nothing. This builder gives its events one fixed "updated" text,
// which stands in the key where the ETag is missing or empty. Failures are provoked on separate
// stores that are never opened.
records::CalendarEvent CalStoreEvent(const std::string& id, std::optional<std::string> etag,
                                     const std::string& summary) {
  records::CalendarEvent event;
  event.Id = id;
  event.ETag = std::move(etag);
  event.Summary = summary;
  event.UpdatedRaw = "2024-06-02T12:00:00.000Z";
  event.Start = records::EventDateTime();
  event.Start->Date = "2024-06-03";
  return event;
}

class DBUserCalandarsTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    // The capital in the domain is deliberate: the expected file name has it in lower case.
    store_ = std::make_unique<DBUserCalandars>(Root(), "Example.com", "user1", "");
    ASSERT_TRUE(store_->OpenDB()) << store_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(store_->CloseDB()) << store_->LastErrorMsg(); }

  // Sorted so that the checks do not depend on the order in which the store returns the rows.
  static std::vector<std::string> Keys(const std::vector<CalendarEventData>& rows) {
    std::vector<std::string> keys;
    for (const CalendarEventData& row : rows)
      keys.push_back(row.UniqueIndexed());
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::unique_ptr<DBUserCalandars> store_;
};

TEST_F(DBUserCalandarsTest, FileOfTheUsersCalendars) {
  EXPECT_EQ(store_->DBFileNameBase(), "example.com/user1/calendars/calendars.db9");
  EXPECT_EQ(store_->DBType(), RarOzurid_DB_TYPE::USER_CALENDAR);
  EXPECT_EQ(static_cast<int>(store_->DBType()), 30);
  ASSERT_TRUE(store_->CloseDB());
  // One unique index covers calendar, event and ETag together, so several versions of an event can
  // coexist but the same version cannot be stored twice. The file is closed while its indexes are
  // read.
  EXPECT_EQ(fixtures::CalendarFileIndexes(store_->DBFilePath()),
            (std::set<std::string>{
                "CalendarEventData EventAndTasks_index $.ParentId+$.Id+$.Etag unique"}));
  ASSERT_TRUE(store_->OpenDB()) << "opens again over its indexes: " << store_->LastErrorMsg();
}

TEST_F(DBUserCalandarsTest, StoresEachVersionOnce) {
  std::vector<records::CalendarEvent> events = {CalStoreEvent("e1", "\"1\"", "Stand-up"),
                                                CalStoreEvent("e2", "\"7\"", "Review")};
  {
    // Each save gets a log capture in its own scope, so the lines checked belong to that save and
    // not to an earlier one.
    fixtures::SysLogCapture log;
    EXPECT_EQ(store_->SaveEventsData("primary", events), 2);
    EXPECT_NE(log.Text().find("trace|\t\tStand-up: Event inserted\n"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("trace|\t\tReview: Event inserted\n"), std::string::npos);
  }
  {
    fixtures::SysLogCapture log;
    EXPECT_EQ(store_->SaveEventsData("primary", events), 0) << "the same versions again";
    EXPECT_NE(log.Text().find("trace|\t\tStand-up: Event exists\n"), std::string::npos)
        << log.Text();
  }
  // A changed event comes with a new ETag: a second version, the first kept.
  std::vector<records::CalendarEvent> changed = {CalStoreEvent("e1", "\"2\"", "Stand-up moved")};
  EXPECT_EQ(store_->SaveEventsData("primary", changed), 1);
  // Four keys are asked for and three rows come back: the unknown e3 is left out without an error.
  EXPECT_EQ(Keys(store_->GetEventJsonDatas(
                {"primarye1\"1\"", "primarye1\"2\"", "primarye2\"7\"", "primarye3\"1\""})),
            (std::vector<std::string>{"primarye1\"1\"", "primarye1\"2\"", "primarye2\"7\""}));
  // The same event id in another calendar is another event.
  EXPECT_EQ(store_->SaveEventsData("other@group.calendar.google.com", events), 2);

  // A named empty vector is needed because SaveEventsData changes the events it is given. Saving
  // nothing returns 0 and leaves no error message.
  std::vector<records::CalendarEvent> none;
  EXPECT_EQ(store_->SaveEventsData("primary", none), 0);
  EXPECT_EQ(store_->LastErrorMsg(), "");
}

TEST_F(DBUserCalandarsTest, EventWithoutETagIsKeyedByItsUpdatedText) {
  for (const std::optional<std::string>& etag :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    std::vector<records::CalendarEvent> events = {CalStoreEvent("e1", etag, "No etag")};
    // The condition asks whether the optional holds a value, not whether the text is empty. The
    // first pass has no ETag and inserts the row; the second has an empty one, leads to the same
    // key and therefore adds nothing.
    EXPECT_EQ(store_->SaveEventsData("primary", events), etag ? 0 : 1);
  }
  // The key is "primary" + "e1" + the "updated" text, and that text is also what the row keeps as
  // its Etag.
  std::optional<CalendarEventData> row = store_->GetEventData("primarye12024-06-02T12:00:00.000Z");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Etag, "2024-06-02T12:00:00.000Z");
  EXPECT_EQ(row->ParentId, "primary");
  EXPECT_EQ(row->Id, "e1");
  EXPECT_GT(row->UID, 0);
}

TEST_F(DBUserCalandarsTest, StoredJsonLacksTheLinksGoogleSent) {
  records::CalendarEvent event = CalStoreEvent("e1", "\"1\"", "Call");
  event.HtmlLink = "https://calendar.test/event?eid=1";
  event.ICalUID = "e1@google.com";
  event.HangoutLink = "https://meet.test/abc";
  event.Location = "Room 1";
  std::vector<records::CalendarEvent> events = {event};
  ASSERT_EQ(store_->SaveEventsData("primary", events), 1);
  // The links are cleared in the caller's own vector, so a caller that still needs them has to
  // copy them before saving.
  EXPECT_FALSE(events[0].HtmlLink || events[0].ICalUID || events[0].HangoutLink)
      << "the caller's event is cleared too";
  std::optional<CalendarEventData> row = store_->GetEventData("primarye1\"1\"");
  // Ends the test if the row or its JSON is missing, since both are dereferenced below.
  ASSERT_TRUE(row && row->Data);
  for (const char* name : {"htmlLink", "iCalUID", "hangoutLink"})
    EXPECT_EQ(row->Data->find(name), std::string::npos) << name << " in " << *row->Data;
  // The other fields have to survive, otherwise an empty JSON text would pass the checks for the
  // missing links.
  EXPECT_NE(row->Data->find("\"location\":\"Room 1\""), std::string::npos) << *row->Data;
  EXPECT_NE(row->Data->find("\"summary\":\"Call\""), std::string::npos) << *row->Data;
}

TEST_F(DBUserCalandarsTest, KeysMatchExactlyAndOnlyAsValues) {
  std::vector<records::CalendarEvent> events = {CalStoreEvent("e1", "\"1\"", "One"),
                                                CalStoreEvent("x\" OR 1=1", "\"1\"", "Odd id")};
  ASSERT_EQ(store_->SaveEventsData("primary", events), 2);
  // The sixth key is the real key of the second event: "primary", then the id with its quote and
  // condition, then the ETag. It must be found as plain text, while keys that merely look like
  // conditions find nothing. A key without its ETag is no match either.
  const std::vector<std::pair<std::string, bool>> lookups = {
      {"primarye1\"1\"", true},
      {"PRIMARYE1\"1\"", false},  // case counts
      {"primarye1", false},
      {"primarye1\"1\" OR 1=1", false},
      {"\" OR 1=1 OR \"", false},
      {"primaryx\" OR 1=1\"1\"", true},
      {"", false},
  };
  // Both lookups run on each key because they have to agree on what matches.
  for (const auto& [key, found] : lookups) {
    EXPECT_EQ(store_->GetEventData(key).has_value(), found) << key;
    EXPECT_EQ(store_->GetEventJsonDatas({key}).size(), found ? 1u : 0u) << key;
  }
  EXPECT_EQ(store_->LastErrorMsg(), "");
  EXPECT_TRUE(store_->GetEventJsonDatas({}).empty());
}

TEST_F(DBUserCalandarsTest, DeleteHistoryDataDeletesTheVersionsOfTheKeys) {
  std::vector<records::CalendarEvent> events = {CalStoreEvent("e1", "\"1\"", "One"),
                                                CalStoreEvent("e2", "\"1\"", "Two"),
                                                CalStoreEvent("e3", "\"1\"", "Three")};
  ASSERT_EQ(store_->SaveEventsData("primary", events), 3);
  // Five keys delete two rows: e1 and e3. The repeated key of e3 counts once, the one in capitals
  // does not match e2, and "none" matches nothing.
  EXPECT_EQ(store_->DeleteHistoryData(
                {"primarye1\"1\"", "primarye3\"1\"", "primarye3\"1\"", "PRIMARYE2\"1\"", "none"}),
            2);
  EXPECT_EQ(Keys(store_->GetEventJsonDatas({"primarye1\"1\"", "primarye2\"1\"", "primarye3\"1\""})),
            (std::vector<std::string>{"primarye2\"1\""}));
  EXPECT_EQ(store_->DeleteHistoryData({}), 0);
}

// The unique index compares as the engine does, ignoring case: a version it would refuse is one
// already stored, never a failure of the whole calendar.
TEST_F(DBUserCalandarsTest, VersionTheIndexHoldsAlreadyDoesNotFailTheOthers) {
  std::vector<records::CalendarEvent> first = {CalStoreEvent("e1", "\"abc\"", "One")};
  ASSERT_EQ(store_->SaveEventsData("primary", first), 1);
  // The ETag differs from the stored one only in case, so a lookup by exact key would not find it,
  // yet the unique index would refuse the insert. It has to be logged as existing, and e2 after it
  // still has to be stored, hence the result of 1.
  std::vector<records::CalendarEvent> next = {CalStoreEvent("e1", "\"ABC\"", "One"),
                                              CalStoreEvent("e2", "\"1\"", "Two")};
  fixtures::SysLogCapture log;
  EXPECT_EQ(store_->SaveEventsData("primary", next), 1) << store_->LastErrorMsg();
  EXPECT_NE(log.Text().find("trace|\t\tOne: Event exists\n"), std::string::npos) << log.Text();
  EXPECT_TRUE(store_->GetEventData("primarye2\"1\""));
  EXPECT_EQ(store_->LastErrorMsg(), "");
}

TEST_F(DBUserCalandarsTest, FailureDefaultsAndLogLines) {
  DBUserCalandars closed(Root(), "example.com", "user1", "");
  std::vector<records::CalendarEvent> events = {CalStoreEvent("e1", "\"1\"", "One")};
  {
    fixtures::SysLogCapture log;
    EXPECT_EQ(closed.SaveEventsData("primary", events), -1);
    EXPECT_NE(closed.LastErrorMsg(), "");
    EXPECT_NE(log.Text().find("error|"), std::string::npos);
    // The log line says SaveEvents although the method is SaveEventsData, so a search of the log
    // has to use the shorter name.
    EXPECT_NE(log.Text().find("trace|SaveEvents: vector(Count=1)\n"), std::string::npos)
        << log.Text();
  }
  {
    fixtures::SysLogCapture log;
    EXPECT_FALSE(closed.GetEventData("primarye1\"1\"").has_value());
    EXPECT_NE(log.Text().find("error|"), std::string::npos);
    EXPECT_NE(log.Text().find("trace|GetEventData: id = primarye1\"1\"\n"), std::string::npos)
        << log.Text();
  }
  {
    // A new store is needed here because the failed save above has already left a message in
    // closed, which would make the LastErrorMsg check pass by itself.
    DBUserCalandars other(Root(), "example.com", "user1", "");
    fixtures::SysLogCapture log;
    EXPECT_TRUE(other.GetEventJsonDatas({"k"}).empty());
    EXPECT_NE(other.LastErrorMsg(), "");
    // This read reports its failure only through LastErrorMsg, unlike GetEventData above, which
    // also logs an Error line.
    EXPECT_EQ(log.Text().find("error|"), std::string::npos) << "no Error line: " << log.Text();
  }
  {
    fixtures::SysLogCapture log;
    // Deletion has no default result on failure: it logs its lines and then throws, so callers
    // have to be ready to catch.
    EXPECT_ANY_THROW(closed.DeleteHistoryData({"a", "b"}));
    EXPECT_NE(log.Text().find("error|"), std::string::npos);
    EXPECT_NE(log.Text().find("trace|DeleteHistoryData: vector(Count=2)\n"), std::string::npos)
        << log.Text();
  }
}

}  // namespace
}  // namespace catalogue
