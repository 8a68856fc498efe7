// Golden stored forms and the round-trip property over the fixtures: Google's own JSON of each
// root reads into the stored form, and every stored form reads and writes back to the same bytes.
// The *.full.json fixtures set every member of every nested record of a root.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/calendar_event.h"
#include "records/contact_person.h"
#include "records/drive_file.h"
#include "records/gmail_message.h"
#include "records/google_task.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::FixtureText;
using records_test::Rewrite;

struct Fixture {
  std::string name;
  std::function<std::string(const std::string&)> rewrite;
};

const Fixture kFixtures[] = {
    {"gmail_message", &Rewrite<GmailMessage>},   {"google_task", &Rewrite<GoogleTask>},
    {"calendar_event", &Rewrite<CalendarEvent>}, {"drive_file", &Rewrite<DriveFile>},
    {"contact_person", &Rewrite<ContactPerson>},
};

const Fixture kFullFixtures[] = {
    {"GmailMessage", &Rewrite<GmailMessage>},   {"GoogleTask", &Rewrite<GoogleTask>},
    {"CalendarEvent", &Rewrite<CalendarEvent>}, {"DriveFile", &Rewrite<DriveFile>},
    {"ContactPerson", &Rewrite<ContactPerson>},
};

TEST(RoundTripTest, GoogleJsonReadsIntoTheGoldenStoredForm) {
  for (const Fixture& f : kFixtures) {
    const std::string stored = FixtureText(f.name + ".stored.json");
    EXPECT_EQ(f.rewrite(FixtureText(f.name + ".google.json")), stored) << f.name;
  }
}

TEST(RoundTripTest, StoredFormsWriteBackByteForByte) {
  for (const Fixture& f : kFixtures) {
    const std::string stored = FixtureText(f.name + ".stored.json");
    EXPECT_EQ(f.rewrite(stored), stored) << f.name;
  }
  for (const Fixture& f : kFullFixtures) {
    const std::string full = FixtureText(f.name + ".full.json");
    const std::string written = f.rewrite(full);
    EXPECT_EQ(written, full) << f.name;
    EXPECT_EQ(f.rewrite(written), written) << f.name;
  }
}

}  // namespace
