// Scopes per application, job tags, the log line form, and the retry convention's counts,
// waits and stop rules on the fake clock.
#include "google/google_api_base.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/retry_policy.h"
#include "host/operation_canceled_exception.h"
#include "tests/google/fake_google.h"

namespace google {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(GoogleApiBase, ScopesPerApplication) {
  const std::string base = "https://www.googleapis.com/auth";
  EXPECT_EQ(GoogleApiBase::ScopesFor(GOOGLE_APP::CALENDARS),
            (std::vector<std::string>{base + "/calendar", base + "/calendar.events"}));
  EXPECT_EQ(GoogleApiBase::ScopesFor(GOOGLE_APP::CONTACTS),
            std::vector<std::string>{base + "/contacts"});
  EXPECT_EQ(GoogleApiBase::ScopesFor(GOOGLE_APP::DRIVES),
            std::vector<std::string>{base + "/drive"});
  EXPECT_EQ(GoogleApiBase::ScopesFor(GOOGLE_APP::SHAREDDRIVES),
            std::vector<std::string>{base + "/drive"});
  EXPECT_EQ(GoogleApiBase::ScopesFor(GOOGLE_APP::GMAIL),
            std::vector<std::string>{"https://mail.google.com/"});
  EXPECT_EQ(GoogleApiBase::ScopesFor(GOOGLE_APP::TASKS), std::vector<std::string>{base + "/tasks"});
  for (auto app : {GOOGLE_APP::SYSTEM, static_cast<GOOGLE_APP>(0), static_cast<GOOGLE_APP>(7),
                   static_cast<GOOGLE_APP>(-1)}) {
    try {
      GoogleApiBase::ScopesFor(app);
      ADD_FAILURE() << "accepted " << static_cast<int>(app);
    } catch (const GoogleCallException& e) {
      EXPECT_STREQ(e.what(), "Unsupport Google App");
    }
  }
}

TEST(GoogleApiBase, UnsupportedAppBuildsNoCredential) {
  GoogleApiBase api;
  api.GoogleApp = GOOGLE_APP::SYSTEM;
  api.ServiceAccountJson = "{}";
  EXPECT_THROW(api.GetCredential(), GoogleCallException);
}

TEST(GoogleApiBase, LogLinesCarryJobAppAndOwner) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l|%v");
  GoogleApiBase api;
  api.Logger = std::make_shared<spdlog::logger>("test", sink);
  api.Logger->set_level(spdlog::level::trace);
  api.LogPrefix = GoogleApiBase::JobTag('R', 7);
  api.GoogleApp = GOOGLE_APP::CALENDARS;
  api.Owner = "Finance";
  api.LogTrace("Listing {} braces");
  api.LogError("bad");
  EXPECT_EQ(
      out.str(),
      "trace|#R0007 CALENDARS/Finance: Listing {} braces\nerror|#R0007 CALENDARS/Finance: bad\n");
  EXPECT_EQ(GoogleApiBase::JobTag('B', 12), "B0012");
  EXPECT_EQ(GoogleApiBase::JobTag('B', 123456), "B123456");
}

GoogleApiException ApiError(int code) {
  return GoogleApiException(code, "error " + std::to_string(code), std::nullopt);
}

TEST(RetryPolicy, RetriesWithTheConventionsWaits) {
  auto clock = std::make_shared<google_test::FakeClock>();
  std::vector<int> handled;
  RetryPolicy policy(
      3, RetryPolicy::ExponentialSeconds,
      RetryPolicy::ApiErrorWhere([](int c) { return c != 409; }),
      [&](const std::exception&, int n) { handled.push_back(n); }, clock);
  int attempts = 0;
  int result = policy.Execute([&] {
    if (++attempts < 4)
      throw ApiError(503);
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(handled, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock->Sleeps(), (std::vector<milliseconds>{seconds(2), seconds(4), seconds(8)}));
}

TEST(RetryPolicy, StopsAtOnceOrAfterTheLastRetry) {
  struct Case {
    std::string name;
    std::function<void()> failure;
    int attempts;
  } cases[] = {
      {"rejected code", [] { throw ApiError(409); }, 1},
      {"not an API error", [] { throw std::runtime_error("disk full"); }, 1},
      {"always failing", [] { throw ApiError(500); }, 4},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<google_test::FakeClock>();
    RetryPolicy policy(3, RetryPolicy::ExponentialSeconds,
                       RetryPolicy::ApiErrorWhere([](int code) { return code != 409; }), nullptr,
                       clock);
    int attempts = 0;
    EXPECT_ANY_THROW(policy.Execute([&] {
      ++attempts;
      c.failure();
    })) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    EXPECT_EQ(clock->Sleeps().size(), static_cast<size_t>(c.attempts - 1)) << c.name;
  }
}

TEST(RetryPolicy, PolicyStopEndsTheWait) {
  auto clock = std::make_shared<google_test::FakeClock>();
  std::stop_source stop;
  RetryPolicy policy(
      2, [](int n) { return milliseconds(250 << (n - 1)); },
      [](const std::exception&) { return true; },
      [&](const std::exception&, int) { stop.request_stop(); }, clock);
  int attempts = 0;
  EXPECT_THROW(policy.Execute(
                   [&] {
                     ++attempts;
                     throw std::runtime_error("handshake");
                   },
                   stop.get_token()),
               host::OperationCanceledException);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace google
