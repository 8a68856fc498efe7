// The .ics text of a stored event: the documented lines under two server time zones, escaping,
// folding, and a corpus that libical parses without errors and an independent reader reads back.
#include "catalogue/i_calendar_writer.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/catalogue/i_calendar_read_back.h"
#include "tests/support/scoped_time_zone.h"

namespace catalogue {
namespace {

// 2024-01-31T23:59:59Z
const records::DateTime kIcalClock = std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} +
                                     std::chrono::hours(23) + std::chrono::minutes(59) +
                                     std::chrono::seconds(59);

std::string WriteIcs(const std::string& event_json) {
  return iCalendarWriter::JsonEvent2iCalendar(event_json, [] { return kIcalClock; });
}

// The text with folded lines joined again.
std::string UnfoldIcs(std::string text) {
  for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;)
    text.erase(at, 3);
  return text;
}

bool IcsHasLine(const std::string& text, const std::string& line) {
  return ("\r\n" + UnfoldIcs(text)).find("\r\n" + line + "\r\n") != std::string::npos;
}

bool IcsHasLineStarting(const std::string& text, const std::string& start) {
  return ("\r\n" + UnfoldIcs(text)).find("\r\n" + start) != std::string::npos;
}

const char* const kIcalServerZones[] = {"UTC", "Pacific/Auckland"};

struct IcalLinesCase {
  const char* name;
  std::string event_json;
  std::vector<std::string> lines;   // each present, whole
  std::vector<std::string> absent;  // starts of lines not written
};

const std::vector<IcalLinesCase>& IcalDocumentedCases() {
  static const std::vector<IcalLinesCase> cases = {
      {"escaped description",
       R"({"id":"e1","start":{"date":"2024-05-01"},"description":"a;b,c\nd"})",
       {"DESCRIPTION:a\\;b\\,c\\nd"},
       {}},
      {"backslashes escaped",
       R"({"id":"e1","start":{"date":"2024-05-01"},"summary":"C:\\dir\\n"})",
       {"SUMMARY:C:\\\\dir\\\\n"},
       {}},
      {"all-day without zones",
       R"({"id":"e1","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       {"DTSTART;VALUE=DATE:20240501", "DTEND;VALUE=DATE:20240502"},
       {}},
      {"all-day with an end zone",
       R"({"id":"e1","start":{"date":"2024-05-01","timeZone":"Asia/Tokyo"},
           "end":{"date":"2024-05-02","timeZone":"Europe/Paris"}})",
       {"DTSTART;VALUE=DATE:20240501", "DTEND;TZID=Europe/Paris:20240502"},
       {}},
      {"all-day end takes the start's zone",
       R"({"id":"e1","start":{"date":"2024-05-01","timeZone":"Asia/Tokyo"},
           "end":{"date":"2024-05-02"}})",
       {"DTSTART;VALUE=DATE:20240501", "DTEND;TZID=Asia/Tokyo:20240502"},
       {}},
      {"all-day without an end",
       R"({"id":"e1","start":{"date":"2024-05-01"}})",
       {"DTSTART;VALUE=DATE:20240501"},
       {"DTEND"}},
      {"reminders",
       R"({"id":"e1","start":{"date":"2024-05-01"},"reminders":{"useDefault":false,"overrides":[
           {"method":"EMAIL","minutes":30},{"method":"popup","minutes":1440},{"method":"popup"}]}})",
       {"BEGIN:VALARM", "DESCRIPTION:Event reminder (By Holvarn)", "SUMMARY:Alarm notification",
        "ACTION:EMAIL", "TRIGGER:-P0DT0H30M0S", "ACTION:DISPLAY", "TRIGGER:-P0DT0H1440M0S",
        "TRIGGER:-P0DT0H0M0S", "END:VALARM"},
       {}},
      {"default reminders are not written",
       R"({"id":"e1","start":{"date":"2024-05-01"},"reminders":{"useDefault":true}})",
       {},
       {"BEGIN:VALARM"}},
      {"recurrence lines as Google gives them",
       R"({"id":"e1","start":{"dateTime":"2024-05-06T10:00:00+02:00","timeZone":"Europe/Paris"},
           "recurrence":["RRULE:FREQ=WEEKLY","EXDATE;TZID=Europe/Paris:20240513T100000",
                         "RDATE;VALUE=DATE:20240601","RRULE:",""]})",
       {"RRULE:FREQ=WEEKLY", "EXDATE;TZID=Europe/Paris:20240513T100000",
        "RDATE;VALUE=DATE:20240601"},
       {"RRULE:RRULE", "RRULE:;TZID"}},
      {"timed, in the TZID's zone whatever the offset given",
       R"({"id":"e1","start":{"dateTime":"2024-06-03T08:00:00Z","timeZone":"Europe/Paris"},
           "end":{"dateTime":"2024-06-03T11:30:00+02:00"}})",
       {"DTSTART;TZID=Europe/Paris:20240603T100000", "DTEND;TZID=Europe/Paris:20240603T113000"},
       {}},
      {"timed, the end in its own zone",
       R"({"id":"e1","start":{"dateTime":"2024-06-03T10:00:00+02:00","timeZone":"Europe/Paris"},
           "end":{"dateTime":"2024-06-03T11:00:00+02:00","timeZone":"America/New_York"}})",
       {"DTSTART;TZID=Europe/Paris:20240603T100000", "DTEND;TZID=America/New_York:20240603T050000"},
       {}},
      {"timed without a zone is UTC",
       R"({"id":"e1","start":{"dateTime":"2024-06-03T10:00:00.250+02:00"},
           "end":{"dateTime":"2024-06-03T23:30:00-05:00","timeZone":""}})",
       {"DTSTART:20240603T080000Z", "DTEND:20240604T043000Z"},
       {}},
      {"a zone the tz database does not know is UTC",
       R"({"id":"e1","start":{"dateTime":"2024-06-03T10:00:00+02:00","timeZone":"Mars/Olympus"}})",
       {"DTSTART:20240603T080000Z"},
       {"DTEND"}},
      {"unreadable start date-time is the minimum",
       R"({"id":"e1","start":{"dateTime":"soon"},"end":{"dateTime":"later"}})",
       {"DTSTART:00010101T000000Z"},
       {"DTEND"}},
      {"unreadable start date-time next to a zone",
       R"({"id":"e1","start":{"timeZone":"Europe/Paris"}})",
       {"DTSTART;TZID=Europe/Paris:00010101T000000"},
       {}},
      {"updated and created",
       R"({"id":"e1","start":{"date":"2024-05-01"},"updated":"2024-04-30T22:15:07.123+02:00",
           "created":"2024-04-01T00:00:00Z"})",
       {"LAST-MODIFIED:20240430T201507Z", "DTSTAMP:20240430T201507Z", "CREATED:20240401T000000Z"},
       {}},
      {"DTSTAMP from the clock without updated",
       R"({"id":"e1","start":{"date":"2024-05-01"},"updated":"yesterday","created":"never"})",
       {"DTSTAMP:20240131T235959Z"},
       {"LAST-MODIFIED", "CREATED"}},
      {"UID is iCalUID",
       R"({"id":"e1","iCalUID":"abc@google.com","start":{"date":"2024-05-01"}})",
       {"UID:abc@google.com"},
       {}},
      {"UID is the event id without iCalUID",
       R"({"id":"e1","iCalUID":"","start":{"date":"2024-05-01"}})",
       {"UID:e1"},
       {}},
      {"status, transparency, sequence",
       R"({"id":"e1","start":{"date":"2024-05-01"},"status":"confirmed",
           "transparency":"transparent","sequence":"7"})",
       {"STATUS:CONFIRMED", "TRANSP:TRANSPARENT", "SEQUENCE:7"},
       {}},
      {"the creator is the organizer",
       R"({"id":"e1","start":{"date":"2024-05-01"},"creator":{"email":"c@example.com"},
           "organizer":{"email":"o@example.com"}})",
       {"ORGANIZER:mailto:c@example.com"},
       {}},
      {"creator without e-mail",
       R"({"id":"e1","start":{"date":"2024-05-01"},"creator":{"displayName":"C"}})",
       {},
       {"ORGANIZER"}},
      {"attachments",
       R"({"id":"e1","start":{"date":"2024-05-01"},"attachments":[
           {"title":"a;b,c:d.pdf","mimeType":"application/pdf","fileUrl":"https://x.test/f?a=1,2"},
           {"title":"say \"hi\"^","mimeType":"text/plain","fileUrl":"https://x.test/g"},
           {"fileUrl":"https://x.test/h"},{"title":"no url"}]})",
       {R"(ATTACH;FILENAME="a;b,c:d.pdf";FMTTYPE=application/pdf:https://x.test/f?a=1,2)",
        R"(ATTACH;FILENAME="say ^'hi^'^^";FMTTYPE=text/plain:https://x.test/g)",
        "ATTACH:https://x.test/h"},
       {"ATTACH;FILENAME=\"no url\""}},
      {"the conference block, values escaped",
       R"({"id":"e1","start":{"date":"2024-05-01"},"description":"Agenda",
           "conferenceData":{"entryPoints":[
             {"entryPointType":"video","uri":"https://meet.test/a,b"},
             {"entryPointType":"phone","regionCode":"FR","label":"+33 1;2","pin":"12,34"},
             {"entryPointType":"sip","uri":"sip:x"},{"entryPointType":"more","uri":"https://m"},
             {"entryPointType":"phone"}]}})",
       {"DESCRIPTION:Agenda\\n\\n-::~:~::~:~:~:~:~:~:~:~:~:~: "
        "~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-\\nPlease do not edit this "
        "section of the description.\\n\\nThis event has a video call.\\nJoin: "
        "https://meet.test/a\\,b\\n(FR) +33 1\\;2 PIN: 12\\,34#\\n()  PIN: "
        "#\\n-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~"
        ":~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-"},
       {}},
      {"conference data without entry points adds nothing",
       R"({"id":"e1","start":{"date":"2024-05-01"},"description":"Agenda",
           "conferenceData":{"conferenceId":"x"}})",
       {"DESCRIPTION:Agenda"},
       {}},
      {"no property with an empty value",
       R"({"start":{"date":"2024-05-01"},"description":"","location":"","summary":"",
           "status":"","transparency":"","creator":{"email":""}})",
       {"TRANSP:OPAQUE", "SEQUENCE:0"},
       {"UID", "DESCRIPTION", "LOCATION", "SUMMARY", "STATUS", "ORGANIZER"}},
  };
  return cases;
}

TEST(ICalendarWriterTest, DocumentedLinesUnderEveryServerZone) {
  for (const char* zone : kIcalServerZones) {
    test_support::ScopedTimeZone server(zone);
    for (const IcalLinesCase& c : IcalDocumentedCases()) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      const std::string text = WriteIcs(c.event_json);
      for (const std::string& line : c.lines)
        EXPECT_TRUE(IcsHasLine(text, line)) << line << "\n" << text;
      for (const std::string& name : c.absent)
        EXPECT_FALSE(IcsHasLineStarting(text, name)) << name << "\n" << text;
    }
  }
}

TEST(ICalendarWriterTest, WholeTextOfAPlainEvent) {
  const std::string expected =
      "BEGIN:VCALENDAR\r\n"
      "PRODID:-//RarOzurid Project//RarOzurid//EN\r\n"
      "VERSION:2.0\r\n"
      "CALSCALE:GREGORIAN\r\n"
      "METHOD:PUBLISH\r\n"
      "BEGIN:VEVENT\r\n"
      "DTSTART;TZID=Europe/Paris:20240603T100000\r\n"
      "DTEND;TZID=Europe/Paris:20240603T110000\r\n"
      "RRULE:FREQ=WEEKLY\r\n"
      "LAST-MODIFIED:20240602T120000Z\r\n"
      "DTSTAMP:20240602T120000Z\r\n"
      "UID:u1@google.com\r\n"
      "CREATED:20240601T120000Z\r\n"
      "DESCRIPTION:Notes\r\n"
      "LOCATION:Room 1\r\n"
      "SEQUENCE:2\r\n"
      "STATUS:CONFIRMED\r\n"
      "SUMMARY:Weekly\r\n"
      "TRANSP:OPAQUE\r\n"
      "ORGANIZER:mailto:c@example.com\r\n"
      "ATTACH;FILENAME=\"a.pdf\";FMTTYPE=application/pdf:https://x.test/a\r\n"
      "BEGIN:VALARM\r\n"
      "DESCRIPTION:Event reminder (By Holvarn)\r\n"
      "SUMMARY:Alarm notification\r\n"
      "ACTION:DISPLAY\r\n"
      "TRIGGER:-P0DT0H10M0S\r\n"
      "END:VALARM\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  for (const char* zone : kIcalServerZones) {
    test_support::ScopedTimeZone server(zone);
    EXPECT_EQ(WriteIcs(R"({"id":"e1","iCalUID":"u1@google.com","summary":"Weekly",
        "description":"Notes","location":"Room 1","sequence":2,"status":"confirmed",
        "start":{"dateTime":"2024-06-03T10:00:00+02:00","timeZone":"Europe/Paris"},
        "end":{"dateTime":"2024-06-03T11:00:00+02:00","timeZone":"Europe/Paris"},
        "recurrence":["RRULE:FREQ=WEEKLY"],"updated":"2024-06-02T12:00:00.000Z",
        "created":"2024-06-01T12:00:00.000Z","creator":{"email":"c@example.com"},
        "attachments":[{"title":"a.pdf","mimeType":"application/pdf","fileUrl":"https://x.test/a"}],
        "reminders":{"overrides":[{"method":"popup","minutes":10}]}})"),
              expected)
        << zone;
  }
}

TEST(ICalendarWriterTest, Escape) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"plain", "plain"},
      {"a\r\nb\rc\nd", "a\\nb\\nc\\nd"},
      {"\r\n\n\r\r\n", "\\n\\n\\n\\n"},
      {"a;b,c", "a\\;b\\,c"},
      {"C:\\x\\n", "C:\\\\x\\\\n"},
      {"\\;", "\\\\\\;"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, escaped] : cases)
    EXPECT_EQ(iCalendarWriter::Escape(text), escaped) << text.value_or("(absent)");
}

TEST(ICalendarWriterTest, LongLinesFoldAt75OctetsBetweenCharacters) {
  std::string summary;
  for (int i = 0; i < 60; ++i)
    summary += i % 3 == 0 ? "\xe2\x82\xac" : (i % 3 == 1 ? "\xc3\xa9" : "x,");  // euro, e-acute
  summary += "\xf0\x9f\x98\x80";  // a four-octet character
  const std::string text =
      WriteIcs(R"({"id":"e1","start":{"date":"2024-05-01"},"summary":")" + summary + R"("})");
  std::size_t pos = 0;
  int continuations = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end - pos);
    EXPECT_LE(line.size(), 75u) << line;
    ASSERT_FALSE(line.empty());
    EXPECT_NE(static_cast<unsigned char>(line[line[0] == ' ' ? 1 : 0]) & 0xC0, 0x80u)
        << "a fold inside a character: " << line;
    continuations += line[0] == ' ';
    pos = end + 2;
  }
  EXPECT_GE(continuations, 2);
  EXPECT_TRUE(IcsHasLine(text, "SUMMARY:" + iCalendarWriter::Escape(summary)));

  // Exactly 75 octets stay on one line.
  const std::string fits(75 - std::string("SUMMARY:").size(), 'y');
  EXPECT_NE(WriteIcs(R"({"id":"e1","start":{"date":"2024-05-01"},"summary":")" + fits + R"("})")
                .find("\r\nSUMMARY:" + fits + "\r\n"),
            std::string::npos);
}

TEST(ICalendarWriterTest, RefusesWhatIsNoEventWithAStart) {
  const std::vector<std::string> refused = {
      "null",
      R"({"id":"e1"})",
      R"({"id":"e1","start":null})",
      R"({"id":"e1","start":{"date":"2024-13-01"}})",
      R"({"id":"e1","start":{"date":"2024-02-30"}})",
      R"({"id":"e1","start":{"date":"May 1st"}})",
      "[]",
      "42",
      "{\"id\":",
  };
  for (const std::string& text : refused)
    EXPECT_ANY_THROW(WriteIcs(text)) << text;
}

// --- the corpus, read by libical and by vobject -------------------------------------------------

struct IcalCorpusEvent {
  const char* file;
  std::string event_json;
  nlohmann::json expected;  // fields of the read-back that must match
};

std::vector<IcalCorpusEvent> IcalCorpus() {
  return {
      {"all_day.ics",
       R"({"id":"a1","iCalUID":"a1@google.com","summary":"Holiday",
           "start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       {{"dtstart", {{"date", "2024-05-01"}}},
        {"dtend", {{"date", "2024-05-02"}}},
        {"uid", {"a1@google.com"}},
        {"dtstamp", {{"utc", "2024-01-31T23:59:59+00:00"}}},
        {"transp", {"OPAQUE"}}}},
      {"dst_change.ics",
       R"({"id":"d1","summary":"Across the change",
           "start":{"dateTime":"2024-03-30T10:00:00+01:00","timeZone":"Europe/Paris"},
           "end":{"dateTime":"2024-03-31T09:00:00Z","timeZone":"Europe/Paris"},
           "recurrence":["RRULE:FREQ=DAILY;COUNT=5","EXDATE;TZID=Europe/Paris:20240401T100000"],
           "updated":"2024-03-01T08:00:00.000Z"})",
       {{"dtstart",
         {{"local", "2024-03-30T10:00:00"},
          {"utc", "2024-03-30T09:00:00+00:00"},
          {"tzid", "Europe/Paris"}}},
        {"dtend",
         {{"local", "2024-03-31T11:00:00"},
          {"utc", "2024-03-31T09:00:00+00:00"},
          {"tzid", "Europe/Paris"}}},
        {"rrule", {"FREQ=DAILY;COUNT=5"}},
        {"exdate", {{"2024-04-01T10:00:00"}}},
        {"uid", {"d1"}},
        {"dtstamp", {{"utc", "2024-03-01T08:00:00+00:00"}}}}},
      {"special_characters.ics",
       "{\"id\":\"s1\",\"start\":{\"dateTime\":\"2024-06-03T10:00:00Z\"},"
       "\"summary\":\"a;b,c\\\\d\",\"location\":\"Line 1\\r\\nLine 2\\rLine 3\\nLine 4\","
       "\"description\":\"back\\\\slash\\\\n; semi, comma\","
       "\"attachments\":[{\"title\":\"x;y,z\\\\w.txt\",\"mimeType\":\"text/plain\","
       "\"fileUrl\":\"https://x.test/f\"}],"
       "\"reminders\":{\"overrides\":[{\"method\":\"email\",\"minutes\":30}]}}",
       {{"dtstart", {{"local", "2024-06-03T10:00:00"}, {"utc", "2024-06-03T10:00:00+00:00"}}},
        {"summary", {"a;b,c\\d"}},
        {"location", {"Line 1\nLine 2\nLine 3\nLine 4"}},
        {"description", {"back\\slash\\n; semi, comma"}},
        {"attach",
         {{{"value", "https://x.test/f"},
           {"params", {{"FILENAME", {"x;y,z\\w.txt"}}, {"FMTTYPE", {"text/plain"}}}}}}},
        {"alarms", {{{"action", "EMAIL"}, {"trigger", "-1 day, 23:30:00"}}}}}},
      {"non_ascii_long.ics",
       "{\"id\":\"n1\",\"start\":{\"date\":\"2024-07-01\"},"
       "\"summary\":\"\xc3\x89v\xc3\xa9nement \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
       "\xf0\x9f\x98\x80 " +
           std::string(40, 'x') + " \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac" +
           std::string(30, 'z') +
           "\","
           "\"description\":\"" +
           std::string(300, 'd') +
           "\",\"conferenceData\":{\"entryPoints\":["
           "{\"entryPointType\":\"video\",\"uri\":\"https://meet.test/abc-defg-hij\"},"
           "{\"entryPointType\":\"phone\",\"regionCode\":\"US\",\"label\":\"+1 555-0100\","
           "\"pin\":\"123456\"}]}}",
       {{"summary",
         {"\xc3\x89v\xc3\xa9nement \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 " +
          std::string(40, 'x') + " \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac" +
          std::string(30, 'z')}},
        {"description",
         {std::string(300, 'd') +
          "\n\n-::~:~::~:~:~:~:~:~:~:~:~:~: ~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::"
          "~:~::-\nPlease do not edit this section of the description.\n\nThis event has a "
          "video call.\nJoin: https://meet.test/abc-defg-hij\n(US) +1 555-0100 PIN: 123456#\n"
          "-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::"
          "~:~::-"}}}},
  };
}

class ICalendarCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ical_corpus_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(ICalendarCorpusTest, LibicalParsesEveryFileWithoutErrors) {
  for (const IcalCorpusEvent& event : IcalCorpus()) {
    SCOPED_TRACE(event.file);
    const std::string text = WriteIcs(event.event_json);
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(icalcomponent_isa(calendar), ICAL_VCALENDAR_COMPONENT);
    EXPECT_EQ(fixtures::LibicalErrors(calendar), 0) << icalcomponent_as_ical_string(calendar);
    icalcomponent* vevent = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    ASSERT_NE(vevent, nullptr);
    EXPECT_NE(icalcomponent_get_first_property(vevent, ICAL_DTSTAMP_PROPERTY), nullptr);
    EXPECT_NE(icalcomponent_get_first_property(vevent, ICAL_UID_PROPERTY), nullptr);
    icalcomponent_free(calendar);
  }
}

TEST_F(ICalendarCorpusTest, AnotherReaderReadsBackEveryField) {
  for (const char* zone : kIcalServerZones) {
    test_support::ScopedTimeZone server(zone);
    for (const IcalCorpusEvent& event : IcalCorpus()) {
      SCOPED_TRACE(std::string(zone) + ": " + event.file);
      const std::filesystem::path file = dir_ / event.file;
      std::ofstream(file, std::ios::binary) << WriteIcs(event.event_json);
      const nlohmann::json read = nlohmann::json::parse(fixtures::ICalendarReadBack(file));
      EXPECT_EQ(read["version"], "2.0");
      EXPECT_EQ(read["method"], "PUBLISH");
      for (const auto& [field, expected] : event.expected.items()) {
        ASSERT_TRUE(read.contains(field)) << field << " in " << read.dump();
        if (expected.is_object()) {
          for (const auto& [key, value] : expected.items())
            EXPECT_EQ(read[field][key], value) << field << "." << key << " in " << read.dump();
        } else {
          EXPECT_EQ(read[field], expected) << field << " in " << read.dump();
        }
      }
    }
  }
}

}  // namespace
}  // namespace catalogue
