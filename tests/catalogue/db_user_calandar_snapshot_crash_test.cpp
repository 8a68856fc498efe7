// A child process brings one Calendar snapshot up to date over and over, each generation a new
// calendar list and a new set of events of one calendar, and is killed with SIGKILL at a random
// point; the parent reopens the snapshot and finds each write all or nothing: the calendars of
// one generation, the events of one generation, and every write that returned present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/db_user_calandar_snapshot.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/snapshot_crash_child.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue {
namespace {

constexpr const char* kCalCrashDomain = "crash.example.com";
constexpr const char* kCalCrashUser = "user1";
constexpr const char* kCalCrashPassword = "crash;pass'word";
constexpr int32_t kCalCrashSnapshot = 1700000000;
constexpr const char* kCalCrashCalendar = "main@x";

std::string CalCrashGen(int g) {
  return "gen " + std::to_string(g);
}

// Generation g: the main calendar and 0 to 3 others, all named after g.
std::vector<google::CalendarListEntry> CalCrashCalendars(int g) {
  std::vector<google::CalendarListEntry> calendars;
  for (int i = 0; i <= g % 4; ++i) {
    google::CalendarListEntry entry;
    entry.Id = i == 0 ? std::string(kCalCrashCalendar) : "other" + std::to_string(i) + "@x";
    entry.Summary = CalCrashGen(g);
    calendars.push_back(entry);
  }
  return calendars;
}

// Generation g: events g % 5 to g % 5 + 11 of the main calendar, each with g as its ETag, so
// that every write inserts, rewrites and deletes.
std::set<std::string> CalCrashEventIds(int g) {
  std::set<std::string> ids;
  for (int i = g % 5; i < g % 5 + 12; ++i)
    ids.insert("e" + std::to_string(i));
  return ids;
}

std::vector<SnapshotCalendarEvent> CalCrashEvents(int g) {
  std::vector<SnapshotCalendarEvent> events;
  for (const std::string& id : CalCrashEventIds(g)) {
    SnapshotCalendarEvent event;
    event.ParentId = kCalCrashCalendar;
    event.Id = id;
    event.Etag = CalCrashGen(g);
    event.Summary = "Event " + id;
    events.push_back(event);
  }
  return events;
}

// The child: "c g" / "e g" before generation g of each write, "C g" / "E g" once it returned
// its count, and from a thread of its own a stream of "t" lines, which the parent counts to kill
// it at a random point inside a write. Disabled, so that only the crash test runs it.
TEST(DBUserCalandarSnapshotCrashChild, DISABLED_Run) {
  const char* root = fixtures::StartCrashChild("CALENDAR_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBUserCalandarSnapshotCrashTest";
  for (int g = 1; g < 1000000; ++g) {
    DBUserCalandarSnapshot snapshot(root, kCalCrashDomain, kCalCrashUser, kCalCrashPassword,
                                    kCalCrashSnapshot);
    if (!snapshot.OpenDB())
      std::_Exit(4);
    fixtures::TellCrashWrite('c', g, 5,
                             [&] { return snapshot.SaveCalendarList(CalCrashCalendars(g)) >= 0; });
    std::vector<SnapshotCalendarEvent> events = CalCrashEvents(g);
    fixtures::TellCrashWrite(
        'e', g, 6, [&] { return snapshot.SaveEventsToSnapshot(kCalCrashCalendar, events) >= 0; });
    snapshot.CloseDB();
  }
  std::_Exit(0);
}

class DBUserCalandarSnapshotCrashTest : public fixtures::CatalogueTest {
 protected:
  void Seed() {
    DBUserCalandarSnapshot snapshot(Root(), kCalCrashDomain, kCalCrashUser, kCalCrashPassword,
                                    kCalCrashSnapshot);
    ASSERT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();
    ASSERT_EQ(snapshot.SaveCalendarList(CalCrashCalendars(0)), 1);
    std::vector<SnapshotCalendarEvent> events = CalCrashEvents(0);
    ASSERT_EQ(snapshot.SaveEventsToSnapshot(kCalCrashCalendar, events), 12);
    ASSERT_TRUE(snapshot.CloseDB());
  }

  void ExpectWhole(const fixtures::CrashWrite& calendars, const fixtures::CrashWrite& events) {
    DBUserCalandarSnapshot snapshot(Root(), kCalCrashDomain, kCalCrashUser, kCalCrashPassword,
                                    kCalCrashSnapshot);
    ASSERT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();

    std::vector<SnapshotCalendarList> rows = snapshot.GetCalendars();
    ASSERT_FALSE(rows.empty());
    int g = -1;
    std::istringstream(rows[0].Summary.value_or("").substr(4)) >> g;
    std::set<std::string> ids;
    for (const SnapshotCalendarList& row : rows) {
      EXPECT_EQ(row.Summary, CalCrashGen(g)) << "every calendar of one generation";
      ids.insert(row.Id.value_or(""));
    }
    std::set<std::string> expected_ids;
    for (const google::CalendarListEntry& entry : CalCrashCalendars(g))
      expected_ids.insert(*entry.Id);
    EXPECT_EQ(ids, expected_ids) << "the calendars of generation " << g;
    EXPECT_TRUE(calendars.Allows(g))
        << "calendars of generation " << g << ", " << calendars.returned << " returned, "
        << calendars.begun << " begun";

    std::set<std::string> event_ids;
    std::set<std::string> etags;
    for (const SnapshotCalendarEvent& row :
         snapshot.GetRestoreSnapshotEvent(RestoreSelection{.IsAll = true})) {
      EXPECT_EQ(row.ParentId, kCalCrashCalendar);
      EXPECT_TRUE(event_ids.insert(row.Id.value_or("")).second) << "one row per event";
      etags.insert(row.Etag.value_or(""));
    }
    ASSERT_EQ(etags.size(), 1u) << "the events of one generation";
    int e = -1;
    std::istringstream(etags.begin()->substr(4)) >> e;
    EXPECT_EQ(event_ids, CalCrashEventIds(e)) << "the events of generation " << e;
    EXPECT_TRUE(events.Allows(e)) << "events of generation " << e << ", " << events.returned
                                  << " returned, " << events.begun << " begun";

    // The file takes writes again.
    EXPECT_GE(snapshot.SaveCalendarList(CalCrashCalendars(0)), 0) << snapshot.LastErrorMsg();
    EXPECT_TRUE(snapshot.CloseDB());
  }
};

TEST_F(DBUserCalandarSnapshotCrashTest, KilledSyncLeavesEachWriteAllOrNothing) {
  const char* text = std::getenv("CATALOGUE_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 12;
  std::mt19937 random(20261216);
  Seed();
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    int kill_after = std::uniform_int_distribution<int>(1, 24)(random);
    int ticks = std::uniform_int_distribution<int>(0, 40000)(random);
    fixtures::CrashTally tally =
        fixtures::RunCrashChildAndKill("DBUserCalandarSnapshotCrashChild.DISABLED_Run",
                                       "CALENDAR_CRASH_ROOT", Root(), kill_after, ticks);
    ExpectWhole(tally['c'], tally['e']);
    // The next child starts again at generation 1: begin from a fresh catalogue.
    std::filesystem::remove_all(RootPath());
    std::filesystem::create_directories(RootPath());
    Seed();
  }
}

}  // namespace
}  // namespace catalogue
