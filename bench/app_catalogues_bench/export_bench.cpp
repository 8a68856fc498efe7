// The export rows: CPU time per item of a contact's vCard and an event's iCalendar text, for
// items with every field the console shows filled in.
#include <time.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/app_catalogues_bench/app_catalogues_sides.h"
#include "catalogue/contact_data.h"
#include "catalogue/i_calendar_writer.h"

namespace app_catalogues_bench {
namespace {

constexpr int kExportItems = 20000;

double CpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

std::string PersonJson(int i) {
  std::string n = std::to_string(i);
  return R"({"resourceName":"people/c)" + n + R"(","etag":"%EgUBAi43PRoEAQIFByIM",)"
         R"("names":[{"displayName":"Smith, John )" + n +
         R"(","familyName":"Smith","givenName":"John","middleName":"Q","honorificPrefix":"Dr."}],)"
         R"("emailAddresses":[{"value":"john)" + n + R"(@example.com","type":"work"},)"
         R"({"value":"john.smith)" + n + R"(@home.example","type":"home"}],)"
         R"("phoneNumbers":[{"value":"+1 555 0100 )" + n + R"(","type":"mobile"},)"
         R"({"value":"+1 555 0199","type":"work"}],)"
         R"("addresses":[{"formattedValue":"1 Main Street\nSpringfield, IL 62701\nUSA",)"
         R"("type":"home","streetAddress":"1 Main Street","city":"Springfield","region":"IL",)"
         R"("postalCode":"62701","country":"USA"}],)"
         R"("organizations":[{"name":"Example; Inc.","title":"Engineer","department":"R&D"}],)"
         R"("birthdays":[{"date":{"year":1980,"month":5,"day":17}}],)"
         R"("urls":[{"value":"https://example.com/~john"}],)"
         R"("biographies":[{"value":"Met at the conference.\nLikes tea, not coffee."}]})";
}

std::string EventJson(int i) {
  std::string n = std::to_string(i);
  return R"({"id":"evt)" + n + R"(","status":"confirmed","summary":"Weekly review, team )" + n +
         R"(","description":"Agenda:\n1. Numbers; 2. Plans\nC:\\shared\\notes",)"
         R"("location":"Room 4, Building B","created":"2024-01-02T10:00:00.000Z",)"
         R"("updated":"2024-05-02T10:00:00.000Z","organizer":{"email":"boss@example.com"},)"
         R"("start":{"dateTime":"2024-05-06T10:00:00+02:00","timeZone":"Europe/Paris"},)"
         R"("end":{"dateTime":"2024-05-06T11:00:00+02:00","timeZone":"Europe/Paris"},)"
         R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=20","EXDATE;TZID=Europe/Paris:20240513T100000"],)"
         R"("attendees":[{"email":"a@example.com","responseStatus":"accepted"},)"
         R"({"email":"b@example.com","responseStatus":"needsAction","optional":true}],)"
         R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]}})";
}

template <class Export>
double PerItem(const Export& export_one) {
  size_t bytes = 0;
  double start = CpuMicroseconds();
  for (int i = 0; i < kExportItems; ++i)
    bytes += export_one(i);
  double elapsed = CpuMicroseconds() - start;
  if (bytes == 0)
    throw std::runtime_error("the export wrote nothing");
  return elapsed / kExportItems;
}

}  // namespace

double VCardExportMicroseconds() {
  std::vector<catalogue::ContactData> contacts(kExportItems);
  for (int i = 0; i < kExportItems; ++i) {
    contacts[i].ResourceName = "people/c" + std::to_string(i);
    contacts[i].Etag = "e";
    contacts[i].Data = PersonJson(i);
  }
  return PerItem([&](int i) { return contacts[i].ToExport().size(); });
}

double ICalendarExportMicroseconds() {
  std::vector<std::string> events(kExportItems);
  for (int i = 0; i < kExportItems; ++i)
    events[i] = EventJson(i);
  return PerItem(
      [&](int i) { return catalogue::iCalendarWriter::JsonEvent2iCalendar(events[i]).size(); });
}

}  // namespace app_catalogues_bench
