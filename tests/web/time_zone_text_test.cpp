// The zone named beside the console's dates: the offset it has on the day, sign and minutes
// included, and the pages of the frame carrying the server's own zone.
#include "web/api/time_zone_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/date_time.h"
#include "jobs/engine_clock.h"
#include "tests/web/support_overview_site.h"
#include "web/api/api_commons.h"

namespace web::time_zone_text_test {
namespace {

using namespace date::literals;
using web_test::Exchange;
using web_test::OverviewSite;

// Each expected text is written out in full, so this test pins the format itself, while the page
// test below only checks that the text reaches the page.
TEST(TimeZoneTextTest, NamesTheOffsetOfTheDayAndTheZone) {
  struct Case {
    const char* zone;
    date::sys_days day;
    const char* text;
  };
  // Berlin appears twice because its offset depends on the date: +01:00 in January, +02:00 in
  // July. St_Johns covers a minus sign with half an hour, Kathmandu 45 minutes, and Etc/UTC the
  // plus sign on a zero offset.
  const std::vector<Case> cases = {
      {"Europe/Berlin", 2026_y / 1 / 15, "UTC+01:00 (Europe/Berlin)"},
      {"Europe/Berlin", 2026_y / 7 / 15, "UTC+02:00 (Europe/Berlin)"},
      {"America/St_Johns", 2026_y / 1 / 15, "UTC-03:30 (America/St_Johns)"},
      {"Asia/Kathmandu", 2026_y / 1 / 15, "UTC+05:45 (Asia/Kathmandu)"},
      {"Pacific/Kiritimati", 2026_y / 1 / 15, "UTC+14:00 (Pacific/Kiritimati)"},
      {"Etc/UTC", 2026_y / 1 / 15, "UTC+00:00 (Etc/UTC)"},
  };
  // A sys_days value is midnight UTC, so adding 12 hours asks for the offset at noon UTC.
  for (const Case& c : cases)
    EXPECT_EQ(TimeZoneText(*date::locate_zone(c.zone), c.day + std::chrono::hours(12)), c.text);
}

TEST(TimeZoneTextTest, PagesOfTheFrameNameTheServersZone) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  Exchange exchange(site, "GET", "/api/common/PageInfo?page=setting_system", "",
                    site.SignIn(catalogue::SystemUserRole::SystemAdmin));
  ApiCommons api(&exchange.Context());

  WebApiResult result = api.GetPageInfoAsync("setting_system");

  // The assertion ends the test on a failed call, before value() is asked for data that may be
  // absent.
  ASSERT_EQ(result.code, 200) << result.msg.value_or("");
  nlohmann::json words = nlohmann::json::parse(result.SerializedData.value())["keyWords"];
  // The expected text is built from the host's zone at run time, so no zone is assumed for the
  // machine running the test.
  EXPECT_EQ(words["timeZone"], TimeZoneText(host::LocalTimeZone(), jobs::EngineClock::Now()));
}

}  // namespace
}  // namespace web::time_zone_text_test
