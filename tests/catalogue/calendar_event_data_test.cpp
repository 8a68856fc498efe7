// A stored event's key, its display under two server zones (dates, times, line breaks, and markup
// from an invitation that must stay text), and its export, which libical parses without errors
// and another reader reads back.
#include "catalogue/calendar_event_data.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/db_user_calandars.h"
#include "records/calendar_event.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/i_calendar_read_back.h"
#include "tests/support/scoped_time_zone.h"

namespace catalogue {
namespace {

// Follows a calendar event, held as JSON text in a row's Data, through its key, its display and
// its export. Rows come about in two ways: CalEventWithData wraps a given text, readable or not,
// while StoreAndRead sends an event through the JSON reader and the store, so the row holds what a
// backup really writes. Display and export are both checked under two server zones, since
// displayed times follow the server's clock and exported ones must not depend on it.
CalendarEventData CalEventWithData(std::optional<std::string> data) {
  CalendarEventData row;
  row.ParentId = "primary";
  row.Id = "e1";
  row.Etag = "\"1\"";
  row.Data = std::move(data);
  return row;
}

// ToDisplayJsonEvent gives either a display or a text in its place. For a text this records a
// failure and returns an empty display, so the caller's comparisons still run instead of ending in
// an exception from std::get.
CalendarEventDisplay CalEventDisplayOf(const std::string& json) {
  auto display = CalEventWithData(json).ToDisplayJsonEvent();
  if (const auto* text = std::get_if<std::string>(&display))
    ADD_FAILURE() << "no display, but " << *text << " for " << json;
  return std::get_if<CalendarEventDisplay>(&display) ? std::get<CalendarEventDisplay>(display)
                                                     : CalendarEventDisplay();
}

class CalendarEventDataTest : public fixtures::CatalogueTest {
 protected:
  // The event as the backup stores it and the console reads it back.
  CalendarEventData StoreAndRead(const std::string& json) {
    std::optional<records::CalendarEvent> event =
        records::JsonSerializer::Deserialize<records::CalendarEvent>(
            json, records::GoogleBackupJson::GetTypeInfo<records::CalendarEvent>());
    EXPECT_TRUE(event.has_value());
    // Falls back to an empty event if parsing failed, so events[0] below exists even after the
    // failed expectation.
    std::vector<records::CalendarEvent> events = {event.value_or(records::CalendarEvent())};
    DBUserCalandars store(Root(), "example.com", "user1", "");
    EXPECT_TRUE(store.OpenDB()) << store.LastErrorMsg();
    EXPECT_EQ(store.SaveEventsData("primary", events), 1) << store.LastErrorMsg();
    // The store looks a row up by the same key that UniqueIndexed builds: parent, id and etag
    // joined without a separator.
    std::optional<CalendarEventData> row =
        store.GetEventData("primary" + events[0].Id.value_or("") + events[0].ETag.value_or(""));
    EXPECT_TRUE(store.CloseDB());
    EXPECT_TRUE(row.has_value());
    return row.value_or(CalendarEventData());
  }
};

TEST_F(CalendarEventDataTest, UniqueIndexedRunsTheThreePartsTogether) {
  CalendarEventData row = CalEventWithData(std::nullopt);
  EXPECT_EQ(row.UniqueIndexed(), "primarye1\"1\"");
  row.ParentId.reset();
  row.Etag.reset();
  EXPECT_EQ(row.UniqueIndexed(), "e1");
  EXPECT_EQ(CalendarEventData().UniqueIndexed(), "");
}

// The six expected texts stand in the order created, summary, start, end, recurrence, description.
struct CalDisplayCase {
  const char* name;
  std::string json;
  // Expected per zone: UTC, then Pacific/Auckland.
  CalendarEventDisplay utc;
  CalendarEventDisplay auckland;
};

TEST_F(CalendarEventDataTest, DisplayUnderTwoServerZones) {
  // Timed values move with the zone: 10:00 at +02:00 is 08:00 in UTC and 20:00 in Auckland, and
  // 23:15:30Z falls on the next day there. Dates without a time stay put. A missing text shows as
  // "-" and a missing recurrence as " - ". Of the recurrence entries only the RRULE is shown, not
  // the EXDATE. In the description "\r\n" counts as one line break, a lone "\r" or "\n" as one
  // each.
  const std::vector<CalDisplayCase> cases = {
      {"all-day: dates without times",
       R"({"id":"e1","summary":"Holiday","created":"2024-04-30T23:30:00Z",
           "start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       {"Tuesday, 30 April 2024 23:30:00", "Holiday", "Wednesday, 01 May 2024",
        "Thursday, 02 May 2024", " - ", "-"},
       {"Wednesday, 01 May 2024 11:30:00", "Holiday", "Wednesday, 01 May 2024",
        "Thursday, 02 May 2024", " - ", "-"}},
      {"timed, on the server's clock",
       R"({"id":"e1","summary":"Weekly","start":{"dateTime":"2024-06-03T10:00:00+02:00",
           "timeZone":"Europe/Paris"},"end":{"dateTime":"2024-06-03T23:15:30Z"},
           "recurrence":["RRULE:FREQ=WEEKLY","EXDATE:20240610T080000Z"],
           "description":"one\r\ntwo\rthree\nfour\n\nfive"})",
       {"-", "Weekly", "Monday, 03 June 2024 08:00:00", "Monday, 03 June 2024 23:15:30",
        "RRULE:FREQ=WEEKLY", "one<br>two<br>three<br>four<br><br>five"},
       {"-", "Weekly", "Monday, 03 June 2024 20:00:00", "Tuesday, 04 June 2024 11:15:30",
        "RRULE:FREQ=WEEKLY", "one<br>two<br>three<br>four<br><br>five"}},
      {"two description lines",
       R"({"id":"e1","start":{"date":"2024-02-29"},"description":"first\nsecond"})",
       {"-", "-", "Thursday, 29 February 2024", "-", " - ", "first<br>second"},
       {"-", "-", "Thursday, 29 February 2024", "-", " - ", "first<br>second"}},
      {"empty texts and lists",
       R"({"id":"e1","summary":"","description":"","recurrence":[],"created":"not a time",
           "start":{"timeZone":"Europe/Paris"},"end":{}})",
       {"-", "-", "-", "-", " - ", "-"},
       {"-", "-", "-", "-", " - ", "-"}},
  };
  for (const char* zone : {"UTC", "Pacific/Auckland"}) {
    // Set before the cases run and held for one pass of the outer loop.
    test_support::ScopedTimeZone server(zone);
    for (const CalDisplayCase& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      const CalendarEventDisplay& expected = std::string(zone) == "UTC" ? c.utc : c.auckland;
      const CalendarEventDisplay display = CalEventDisplayOf(c.json);
      EXPECT_EQ(display.CreatedTime, expected.CreatedTime);
      EXPECT_EQ(display.Summary, expected.Summary);
      EXPECT_EQ(display.StartTime, expected.StartTime);
      EXPECT_EQ(display.EndTime, expected.EndTime);
      EXPECT_EQ(display.Recurrence, expected.Recurrence);
      EXPECT_EQ(display.Description, expected.Description);
      // The comparisons above tell which member differs; this one goes through the type's own
      // equality.
      EXPECT_EQ(display, expected);
    }
  }
}

TEST_F(CalendarEventDataTest, DisplayOfUnreadableDataIsAnEmptyObject) {
  // Starts before the first conversion, so a line logged for one of the rows would be caught.
  fixtures::SysLogCapture log;
  // Runs from no text at all, through broken JSON and JSON that is not an object, to a proper
  // event whose start cannot be read. An unreadable start or end spoils the whole display, whereas
  // the unreadable created time in the test above only shows as "-".
  const std::vector<std::optional<std::string>> unreadable = {
      std::nullopt,
      "",
      "{\"id\":",
      "null",
      "[1,2]",
      R"({"id":"e1","start":{"date":"2024-13-01"}})",
      R"({"id":"e1","start":{"date":"May 1st"}})",
      R"({"id":"e1","start":{"dateTime":"soon"}})",
  };
  for (const std::optional<std::string>& data : unreadable) {
    auto display = CalEventWithData(data).ToDisplayJsonEvent();
    // Stops here on a wrong alternative, because std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(display)) << data.value_or("(absent)");
    EXPECT_EQ(std::get<std::string>(display), "{}");
  }
  EXPECT_EQ(log.Text(), "") << "no log line for a display";
}

TEST_F(CalendarEventDataTest, MarkupFromAnInvitationStaysText) {
  const std::string json =
      R"({"id":"e1","summary":"<script>alert('s')</script>",
          "location":"<img src=x onerror=alert(1)>",
          "recurrence":["RRULE:FREQ=DAILY<script>"],
          "description":"<script>alert(\"d\")</script>\n<img src=x onerror=\"alert(1)\"> & 'q'",
          "start":{"date":"2024-05-01"}})";
  const CalendarEventDisplay display = CalEventDisplayOf(json);
  // The event's own markup comes out escaped, while the line break becomes a real br tag. Escaping
  // therefore must not touch the inserted tags, or they would show as text too.
  EXPECT_EQ(display.Description,
            "&lt;script&gt;alert(&quot;d&quot;)&lt;/script&gt;<br>&lt;img src=x "
            "onerror=&quot;alert(1)&quot;&gt; &amp; &apos;q&apos;");
  EXPECT_EQ(display.Summary, "&lt;script&gt;alert(&apos;s&apos;)&lt;/script&gt;");
  EXPECT_EQ(display.Recurrence, "RRULE:FREQ=DAILY&lt;script&gt;");
  for (const std::string* text : {&display.CreatedTime, &display.Summary, &display.StartTime,
                                  &display.EndTime, &display.Recurrence, &display.Description}) {
    EXPECT_EQ(text->find("<script"), std::string::npos) << *text;
    EXPECT_EQ(text->find("<img"), std::string::npos) << *text;
    // Quotes count as well as angle brackets: a raw one could end an attribute value if the text
    // were placed inside one.
    EXPECT_EQ(text->find('"'), std::string::npos) << *text;
    // A copy from which the br tags are taken out one at a time, four characters each. An angle
    // bracket that is left over can only have come from the event.
    std::string rest = *text;
    for (std::size_t at; (at = rest.find("<br>")) != std::string::npos;)
      rest.erase(at, 4);
    EXPECT_EQ(rest.find('<'), std::string::npos) << "only <br> is markup: " << *text;
  }
}

// --- the export of a stored event, read by libical and by the vobject script ---

// 2024-01-31T23:59:59Z
const records::DateTime kCalEventClock = std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} +
                                         std::chrono::hours(23) + std::chrono::minutes(59) +
                                         std::chrono::seconds(59);

TEST_F(CalendarEventDataTest, StoredEventExportsAsACalendarOthersRead) {
  // Stored once, outside the zone loop, so both passes export the same row and must meet the same
  // expectations.
  const CalendarEventData row = StoreAndRead(
      R"({"id":"evt42","etag":"\"3391\"","iCalUID":"evt42@google.com",
          "htmlLink":"https://calendar.test/e?id=1","summary":"Plan; review, <b>go</b>",
          "location":"Room 1\nFloor 2","description":"<script>x</script>\r\nline two",
          "start":{"dateTime":"2024-06-03T10:00:00+02:00","timeZone":"Europe/Paris"},
          "end":{"dateTime":"2024-06-03T11:00:00+02:00","timeZone":"Europe/Paris"},
          "recurrence":["RRULE:FREQ=WEEKLY;COUNT=3"],
          "reminders":{"overrides":[{"method":"email","minutes":30}]}})");
  for (const char* zone : {"UTC", "Pacific/Auckland"}) {
    test_support::ScopedTimeZone server(zone);
    SCOPED_TRACE(zone);
    // A fixed clock makes the stamp predictable. In Auckland this instant already falls on 1
    // February, so a stamp written in server time would not match the expected UTC value.
    const std::string text = row.ToExport([] { return kCalEventClock; });

    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    ASSERT_NE(calendar, nullptr);
    // libical can return a component even for faulty text and mark the faults inside it, so a
    // non-null result alone proves little.
    EXPECT_EQ(fixtures::LibicalErrors(calendar), 0) << icalcomponent_as_ical_string(calendar);
    icalcomponent* vevent = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    ASSERT_NE(vevent, nullptr);
    // The store drops iCalUID, so the event id names the event.
    EXPECT_STREQ(icalcomponent_get_uid(vevent), "evt42");
    EXPECT_STREQ(icalcomponent_get_summary(vevent), "Plan; review, <b>go</b>");
    // The parsed tree belongs to the caller. The uid and summary texts compared above are owned by
    // it, so it is freed only after they have been used.
    icalcomponent_free(calendar);

    const std::filesystem::path file = RootPath() / "stored.ics";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the other reader opens it. Binary mode keeps the line ends exactly as exported.
    std::ofstream(file, std::ios::binary) << text;
    const nlohmann::json read = nlohmann::json::parse(fixtures::ICalendarReadBack(file));
    EXPECT_EQ(read["uid"], nlohmann::json::array({"evt42"}));
    EXPECT_EQ(read["dtstamp"]["utc"], "2024-01-31T23:59:59+00:00");
    EXPECT_EQ(read["dtstart"]["tzid"], "Europe/Paris");
    // 10:00 at +02:00 is 08:00 UTC under either server zone, and the zone name above is the
    // event's own.
    EXPECT_EQ(read["dtstart"]["utc"], "2024-06-03T08:00:00+00:00");
    EXPECT_EQ(read["summary"], nlohmann::json::array({"Plan; review, <b>go</b>"}));
    EXPECT_EQ(read["location"], nlohmann::json::array({"Room 1\nFloor 2"}));
    // Unlike the display, the export does not escape HTML: the script tag stays as it was, and
    // "\r\n" reads back as a single line break.
    EXPECT_EQ(read["description"], nlohmann::json::array({"<script>x</script>\nline two"}));
    // The stored entry begins with "RRULE:", which is the property's name in the export and so not
    // part of the value.
    EXPECT_EQ(read["rrule"], nlohmann::json::array({"FREQ=WEEKLY;COUNT=3"}));
  }
}

TEST_F(CalendarEventDataTest, ExportOfUnreadableDataFails) {
  EXPECT_ANY_THROW(CalEventWithData(std::nullopt).ToExport());
  // Readable JSON, but with nothing except an id. Where the display answers unreadable data with
  // "{}", the export throws, so a caller has to be ready for an exception.
  EXPECT_ANY_THROW(CalEventWithData("{\"id\":\"e1\"}").ToExport());
}

}  // namespace
}  // namespace catalogue
