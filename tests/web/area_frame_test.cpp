// The pieces of the area frame that the history routes do not show: the page count kept in the
// session per filter, and the audit line of an operation.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/support_logger_capture.h"
#include "tests/web/support_overview_site.h"
#include "web/api/api_base.h"
#include "web/api/area_audit.h"
#include "web/api/area_page_count.h"

namespace web::area_frame_test {
namespace {

using catalogue::SystemUserRole;
using web_test::Exchange;
using web_test::OverviewSite;

// Page counts live in the session under this prefix plus a digest of the filter, and one area
// keeps a single count at a time. The tests observe this by counting how often the callback runs:
// 1 means the pages were counted afresh, 0 that the session supplied them. The audit test stands
// apart and reads captured log text.
constexpr const char* kPrefix = "PAGEINFO_DRIVE_";

class AreaPageCountTest : public ::testing::Test {
 protected:
  AreaPageCountTest() { session_ = site_.SignIn(SystemUserRole::DomainOperator); }

  // One request listing with `filter`; the number of counts it made.
  int List(const std::string& filter, int32_t pages = 4) {
    // A new exchange and Api object for each call, because an Api object does not see counts
    // stored after it was made.
    Exchange exchange(site_, "POST", "/api/drive/GetFiles", "", session_);
    ApiBase api(&exchange.Context());
    int counted = 0;
    // The result must equal pages whether it was counted or remembered, so a repeated filter has
    // to be listed with the same number of pages.
    EXPECT_EQ(AreaPageCount::Get(api, kPrefix, filter,
                                 [&] {
                                   ++counted;
                                   return pages;
                                 }),
              pages);
    return counted;
  }

  OverviewSite site_;
  std::shared_ptr<Session> session_;
};

TEST_F(AreaPageCountTest, AFilterIsCountedOncePerSession) {
  EXPECT_EQ(List("A"), 1);
  EXPECT_EQ(List("A"), 0);
  EXPECT_TRUE(session_->Get(AreaPageCount::Key(kPrefix, "A")).has_value());
  // The key holds 32 hex digits in place of the filter text, so its length does not grow with the
  // filter.
  EXPECT_EQ(AreaPageCount::Key(kPrefix, "A"), "PAGEINFO_DRIVE_7fc56270e7a70fa81a5935b72eacbe29");
}

TEST_F(AreaPageCountTest, AnotherFilterOfTheAreaReplacesTheCount) {
  EXPECT_EQ(List("A"), 1);
  EXPECT_EQ(List("B"), 1);
  EXPECT_EQ(List("A"), 1) << "B's count replaced A's";
  // The third listing stored A again and thereby removed the count of B.
  EXPECT_FALSE(session_->Get(AreaPageCount::Key(kPrefix, "B")).has_value());
}

TEST_F(AreaPageCountTest, OneApiObjectDoesNotSeeItsOwnCount) {
  Exchange exchange(site_, "POST", "/api/drive/GetFiles", "", session_);
  ApiBase api(&exchange.Context());
  int counted = 0;
  auto count = [&] {
    ++counted;
    return 2;
  };
  AreaPageCount::Get(api, kPrefix, "A", count);
  AreaPageCount::Get(api, kPrefix, "A", count);
  EXPECT_EQ(counted, 2) << "the Api object reads the session as it found it";
  // The stored count is 2, so List has to expect 2 here in place of its default 4.
  EXPECT_EQ(List("A", 2), 0) << "a later request sees it";
}

TEST(AreaAuditTest, TheLineNamesClassOperationAndMessageAtItsLevel) {
  // The capture has to exist before the first Log call, or that line would be missed.
  test_util::LoggerCapture capture("SysLogger");
  const WebApiResult done(200, "success");
  const WebApiResult failed(500, "Invalid user id.");
  // Comparing addresses shows that Log hands back the very result it was given, so a caller can
  // log and return it in one expression.
  EXPECT_EQ(&AreaAudit::Log("ApiCalendar", "GetEventList", done), &done);
  AreaAudit::Log("ApiCalendar", "GetEventList", failed);
  const std::string text = capture.Text();
  // Code 200 is logged at info level and 500 at error level.
  EXPECT_NE(text.find("info|API | ApiCalendar | GetEventList | success"), std::string::npos)
      << text;
  EXPECT_NE(text.find("error|API | ApiCalendar | GetEventList | Invalid user id."),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace web::area_frame_test
