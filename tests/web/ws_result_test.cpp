/*
 * Pins the exact JSON text of the console's result envelope and of the overview payload. Whole
 * strings are compared, so the order of the keys counts as much as their values, and absent
 * optional values must leave no key behind.
 */
#include "web/payload/ws_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/payload/console_payloads.h"
#include "web/payload/ws_overview_json.h"

namespace web {
namespace {

TEST(WsResultTest, TheDomainComesFirstAndNoneIsLeftOut) {
  struct Case {
    const char* name;
    WsResult result;
    const char* json;
  };
  const Case cases[] = {
      {"default", WsResult(), R"({"domain":"","code":200,"msg":"ok"})"},
      {"no domain, no message", WsResult(std::nullopt, 500, std::nullopt), R"({"code":500})"},
      {"payload", WsResult("a.com", 200, "ok", CaptchaPayload{false}),
       R"({"domain":"a.com","code":200,"msg":"ok","data":{"showCaptcha":false}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result.ToJson(), c.json) << c.name;
}

TEST(WsResultTest, ClearingThePayloadDropsTheData) {
  WsResult result("a.com", 200, "ok", std::string("x"));
  result.clear_data();
  EXPECT_EQ(result.ToJson(), R"({"domain":"a.com","code":200,"msg":"ok"})");
  // A payload type the envelope does not support must throw before anything is stored:
  // SerializedData is still empty afterwards.
  EXPECT_THROW(result.set_data(WsOverviewPayload{}), PayloadNotSupportedError);
  EXPECT_FALSE(result.SerializedData);
}

TEST(WsOverviewJsonTest, StatusesAreKeyedByDomainWithNoneLeftOut) {
  WSDomainStatus running;
  running.IsDone = false;
  running.RemainMinutes = "Backing up, please wait...";
  WSDomainStatus done;
  done.RecentHistories = "<tr><td>1</td></tr>";
  done.RemainMinutes = "3 h";
  WsOverviewPayload payload;
  // Inserted as b, a, c but expected as a, b, c. The untouched status of c.com shows the defaults:
  // done, with both texts left out.
  payload.overview = {{"b.com", running}, {"a.com", done}, {"c.com", WSDomainStatus()}};
  EXPECT_EQ(ToJson(payload),
            R"({"overview":{"a.com":{"IsDone":true,"RecentHistories":"<tr><td>1</td></tr>",)"
            R"("RemainMinutes":"3 h"},"b.com":{"IsDone":false,)"
            R"("RemainMinutes":"Backing up, please wait..."},"c.com":{"IsDone":true}}})");
  EXPECT_EQ(ToJson(WsOverviewPayload{}), "{}");
}

}  // namespace
}  // namespace web
