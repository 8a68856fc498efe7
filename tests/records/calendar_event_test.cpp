// The stored calendar event and its conference block: date-times kept as Google's text, the maps
// whose keys keep their case, and the any-value "homeOffice".
#include <gtest/gtest.h>

#include "records/calendar_event.h"
#include "records/json_error.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Rewrite;
using records_test::Write;

// Pins the exact JSON text in which calendar events are stored. Most checks send a text through
// Rewrite, which reads it into a CalendarEvent and writes it again, and then compare every
// character, so member order, escaping and left-out members all count. Read and Write are used
// alone where a test looks at the parsed object or builds one by hand.
TEST(CalendarEventTest, OnlyMembersWithValuesAreWrittenInTableOrder) {
  CalendarEvent event;
  event.Summary = "s";
  event.Id = "i";
  EXPECT_EQ(Write(event), R"({"id":"i","summary":"s"})");
  // The input has start first and the output has end first: the order comes from the table, not
  // from the input.
  EXPECT_EQ(
      Rewrite<CalendarEvent>(R"({"start":{"date":"2024-06-03"},"end":{"date":"2024-06-04"}})"),
      R"({"end":{"date":"2024-06-04"},"start":{"date":"2024-06-03"}})");
}

TEST(CalendarEventTest, DateTimesAreNeverNormalised) {
  // Nine fraction digits, a half-hour offset, no offset and plain nonsense must all survive, which
  // parsing and formatting again would not manage.
  for (const std::string text : {"2024-06-03T10:00:00.123456789Z", "2024-06-03T10:00:00-07:30",
                                 "2024-06-03T10:00:00", "not a time"}) {
    // Encoded by the writer itself, quotes included, so the expected text has the same escapes as
    // the output.
    const std::string encoded = JsonWriter::EncodeString(text);
    const std::string event = R"({"created":)" + encoded + R"(,"start":{"dateTime":)" + encoded +
                              R"(},"updated":)" + encoded + "}";
    EXPECT_EQ(Rewrite<CalendarEvent>(event), event) << text;
  }
}

TEST(CalendarEventTest, ParsedViewsReadTheTextAndAreNeitherReadNorWritten) {
  // Member names match whatever their case, so "Created" and "DATETIME" are read. The names of the
  // parsed views are ignored on input, and their values do not cause an error.
  const auto event = Read<CalendarEvent>(
      R"({"createdDateTimeOffset":"2020-01-01T00:00:00Z","Created":"2024-06-03T10:00:00.5+02:00",)"
      R"("start":{"dateTimeDateTimeOffset":"x","DATETIME":"2024-06-03T08:00:00Z"}})");
  EXPECT_EQ(event.CreatedRaw, "2024-06-03T10:00:00.5+02:00");
  EXPECT_EQ(Write(event), R"({"created":"2024-06-03T10:00:00.5\u002B02:00",)"
                          R"("start":{"dateTime":"2024-06-03T08:00:00Z"}})");

  const auto offset = event.CreatedDateTimeOffset();
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->Offset, std::chrono::hours(2));
  // 10:00:00.5 at +02:00 is 08:00:00.5 in UTC, half a second after the start at 08:00:00Z.
  EXPECT_EQ(*event.Created(), *event.Start->DateTime() + std::chrono::milliseconds(500));
  // A view of an absent text is empty instead of failing.
  EXPECT_FALSE(event.Updated());
}

TEST(CalendarEventTest, EntityTagAndNumbersFromStrings) {
  EXPECT_EQ(Rewrite<CalendarEvent>(
                R"({"etag":"\"3\"","sequence":"3","attendees":[{"additionalGuests":"2"}],)"
                R"("reminders":{"overrides":[{"minutes":"10","method":"popup"}]},)"
                R"("gadget":{"height":"1","width":2}})"),
            R"({"attendees":[{"additionalGuests":2}],"eTag":"\u00223\u0022",)"
            R"("gadget":{"height":1,"width":2},)"
            R"("reminders":{"overrides":[{"method":"popup","minutes":10}]},"sequence":3})");
}

TEST(CalendarEventTest, MapKeysAreWrittenExactlyAsHeld) {
  // The keys are out of alphabetical order on purpose: maps keep the order they were read in, and
  // an empty value is kept too.
  const std::string event =
      R"({"extendedProperties":{"private":{"My_Key":"1","ALL CAPS":"2","z":"","a":"3"},)"
      R"("shared":{"Shared_Key":"s"}},"gadget":{"preferences":{"Pref_A":"b"}}})";
  EXPECT_EQ(Rewrite<CalendarEvent>(event),
            R"({"extendedProperties":{"private":{"My_Key":"1","ALL CAPS":"2","z":"","a":"3"},)"
            R"("shared":{"Shared_Key":"s"}},"gadget":{"preferences":{"Pref_A":"b"}}})");
  // The model name spelled with its underscores is no member of the stored form.
  EXPECT_EQ(Rewrite<CalendarEvent>(R"({"extendedProperties":{"private__":{"k":"v"}}})"),
            R"({"extendedProperties":{}})");
}

TEST(CalendarEventTest, AttendeesEmptyOrAbsent) {
  // An empty list is a value and is written, whereas null counts as absent and disappears.
  EXPECT_EQ(Rewrite<CalendarEvent>(R"({"attendees":[]})"), R"({"attendees":[]})");
  EXPECT_EQ(Rewrite<CalendarEvent>(R"({"attendees":null})"), "{}");
}

TEST(CalendarEventTest, HomeOfficeHoldsAnyJsonValueUnchanged) {
  for (const std::string value :
       {"{}", "[]", R"("home")", "true", "0", "-12.5", R"({"b":[1,{"c":null}],"a":"\u00E9"})"}) {
    const std::string event =
        R"({"workingLocationProperties":{"homeOffice":)" + value + R"(,"type":"homeOffice"}})";
    EXPECT_EQ(Rewrite<CalendarEvent>(event), event) << value;
  }
  // A null for the member itself means absent, unlike a null inside the value. The object around
  // it remains, empty.
  EXPECT_EQ(Rewrite<CalendarEvent>(R"({"workingLocationProperties":{"homeOffice":null}})"),
            R"({"workingLocationProperties":{}})");
}

TEST(ConferenceDataTest, EntryPointsAndTheirFeaturesKeepTheirOrder) {
  // Features "b" before "a" and uri "2" before "1" show that lists are not sorted.
  const std::string event =
      R"({"conferenceData":{"entryPoints":[{"entryPointFeatures":["b","a"],"uri":"2"},)"
      R"({"entryPointType":"video","uri":"1"}],"parameters":{"addOnParameters":)"
      R"({"parameters":{"Add_On":"x","lower":"y"}}}}})";
  EXPECT_EQ(Rewrite<CalendarEvent>(event), event);
  EXPECT_EQ(Rewrite<CalendarEvent>(R"({"conferenceData":{"entryPoints":[]}})"),
            R"({"conferenceData":{"entryPoints":[]}})");
  EXPECT_EQ(Rewrite<CalendarEvent>(R"({"conferenceData":{"conferenceId":"c"}})"),
            R"({"conferenceData":{"conferenceId":"c"}})");
}

TEST(ConferenceDataTest, EveryFormTakesGoogleEtagSpelling) {
  // A different number at each level shows that every tag lands in its own object. In these forms
  // eTag is written last, not in alphabetical place as on the event.
  EXPECT_EQ(
      Rewrite<CalendarEvent>(
          R"({"conferenceData":{"etag":"1","conferenceSolution":{"etag":"2","key":{"etag":"3"}},)"
          R"("createRequest":{"etag":"4","status":{"etag":"5"},"conferenceSolutionKey":{"etag":"6"}},)"
          R"("entryPoints":[{"etag":"7"}],"parameters":{"etag":"8","addOnParameters":{"etag":"9"}}}})"),
      R"({"conferenceData":{"conferenceSolution":{"key":{"eTag":"3"},"eTag":"2"},)"
      R"("createRequest":{"conferenceSolutionKey":{"eTag":"6"},"status":{"eTag":"5"},"eTag":"4"},)"
      R"("entryPoints":[{"eTag":"7"}],"parameters":{"addOnParameters":{"eTag":"9"},"eTag":"8"},)"
      R"("eTag":"1"}})");
}

TEST(CalendarEventTest, WrongKindsFail) {
  // Text in place of an object or a list, a word for a number, and a number as a map value all
  // fail. Quoted numbers are accepted elsewhere, but a quoted boolean is not.
  for (const char* bad :
       {R"({"start":"2024-06-03"})", R"({"recurrence":"RRULE"})", R"({"sequence":"three"})",
        R"({"attendees":[{"self":"true"}]})", R"({"extendedProperties":{"private":{"k":1}}})"}) {
    EXPECT_THROW(Read<CalendarEvent>(bad), JsonError) << bad;
  }
}

}  // namespace
