// The download answers of the browsing areas: the file with its attachment name and no-cache
// headers, the message alone as the body, and a GET integer key that is not an integer.
#include <gtest/gtest.h>

#include "tests/web/support_overview_site.h"
#include "web/api/area_download.h"

namespace web {
namespace {

using web_test::Exchange;
using web_test::OverviewSite;

// Answers are written into a plain HttpResponse, so names, headers and bodies can be checked
// without a route; only the query test needs a site and an exchange. FileName puts the time as
// fourteen digits between prefix and extension, and WriteFile takes that name as it is given.
TEST(AreaDownloadTest, AFileIsNamedByTheLocalTimeOfTheAnswer) {
  host::DateTime at;
  // The last second of 31 January in local time gives 20240131235959; a shift of zone or a
  // rounding up would change the digits.
  at.clock = date::local_days{date::year{2024} / 1 / 31} + std::chrono::hours(23) +
             std::chrono::minutes(59) + std::chrono::seconds(59);
  at.kind = host::DateTimeKind::Local;
  EXPECT_EQ(AreaDownload::FileName("calendar_", at, ".ics"), "calendar_20240131235959.ics");
  HttpResponse response;
  AreaDownload::WriteFile(response, "text/icalendar;charset=utf-8", "calendar_20240131235959.ics",
                          "BEGIN:VCALENDAR");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Get("Content-type"), "text/icalendar;charset=utf-8");
  EXPECT_EQ(response.Get("Content-Disposition"),
            "attachment; filename=calendar_20240131235959.ics");
  EXPECT_EQ(response.Get("Pragma"), "No-cache");
  EXPECT_EQ(response.Get("Expires"), "0");
  EXPECT_EQ(response.Get("Cache-Control"), "No-cache");
  EXPECT_EQ(response.body, "BEGIN:VCALENDAR");
}

// A message also answers 200, so what tells it from a file is the missing Content-Disposition.
TEST(AreaDownloadTest, AMessageIsTheWholeBody) {
  HttpResponse response;
  AreaDownload::WriteMessage(response, "User not logged in");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "User not logged in");
  EXPECT_FALSE(response.Has("Content-Disposition"));
}

TEST(AreaDownloadTest, AnIntegerQueryKeyThatIsNoIntegerAnswers400) {
  OverviewSite site;
  struct Case {
    const char* target;
    std::optional<int32_t> value;
  };
  // A missing key counts as 0, but a key that is present and empty is an error. Of repeated keys
  // the last one wins, so unid=1&unid=7 gives 7, and 99999999999 fails because it does not fit in
  // 32 bits.
  const Case cases[] = {{"/x", 0},
                        {"/x?unid=12", 12},
                        {"/x?unid=-3", -3},
                        {"/x?unid=1&unid=7", 7},
                        {"/x?unid=", std::nullopt},
                        {"/x?unid=a", std::nullopt},
                        {"/x?unid=99999999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Exchange exchange(site, "GET", c.target);
    // On failure QueryInt returns nothing and also writes the 400 answer itself. Each case has a
    // fresh exchange, so no earlier answer can show through.
    EXPECT_EQ(AreaDownload::QueryInt(exchange.Context(), "unid"), c.value);
    if (!c.value) {
      EXPECT_EQ(exchange.Response().status, 400);
      EXPECT_EQ(exchange.Response().body, "Cannot convert field unid to Int32.");
    }
  }
}

}  // namespace
}  // namespace web
