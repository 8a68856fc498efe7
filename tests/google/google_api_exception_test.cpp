// Google's two error envelopes read alike: the classic one (errors[] with domain and reason)
// and the newer one (status and an ErrorInfo in details, no errors[]), and a quota refusal is
// recognised in either by its HTTP status, its status name or the rate limit its errors[] or
// ErrorInfo names; so is one whose body is no valid JSON or an HTML page, and a spent daily
// quota is told apart from both.
#include "google/google_api_exception.h"

#include <gtest/gtest.h>

#include <string>

#include "google/call_failure.h"
#include "google/quota_backoff.h"

namespace google {
namespace {

struct QuotaCase {
  const char* name;
  int http_status;
  std::string body;
  bool quota;
  std::string message;
};

const std::string kQuotaText =
    "Quota exceeded for quota metric 'Queries' and limit 'Queries per minute per user' of "
    "service 'gmail.googleapis.com' for consumer 'project_number:1'.";

TEST(GoogleApiExceptionTest, QuotaRefusalInEitherForm) {
  const QuotaCase cases[] = {
      {"status form 429", 429,
       R"({
  "error": {
    "code": 429,
    "message": ")" +
           kQuotaText +
           R"(",
    "status": "RESOURCE_EXHAUSTED",
    "details": [
      {
        "@type": "type.googleapis.com/google.rpc.ErrorInfo",
        "reason": "RATE_LIMIT_EXCEEDED",
        "domain": "googleapis.com",
        "metadata": {"service": "gmail.googleapis.com"}
      }
    ]
  }
}
)",
       true, kQuotaText},
      {"classic 429", 429,
       R"({"error":{"code":429,"message":"Too many concurrent requests for user.","errors":[{"message":"Too many concurrent requests for user.","domain":"global","reason":"rateLimitExceeded"}],"status":"RESOURCE_EXHAUSTED"}})",
       true, "Too many concurrent requests for user."},
      {"classic 403 usageLimits", 403,
       R"({"error":{"code":403,"message":"User Rate Limit Exceeded","errors":[{"message":"User Rate Limit Exceeded","domain":"usageLimits","reason":"userRateLimitExceeded"}],"status":"PERMISSION_DENIED"}})",
       true, "User Rate Limit Exceeded"},
      {"status form 403 usageLimits", 403,
       R"({"error":{"code":403,"message":"User Rate Limit Exceeded","status":"PERMISSION_DENIED","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"RATE_LIMIT_EXCEEDED","domain":"googleapis.com"}]}})",
       true, "User Rate Limit Exceeded"},
      {"status name alone", 403,
       R"({"error":{"code":403,"message":"Exhausted","status":"RESOURCE_EXHAUSTED"}})", true,
       "Exhausted"},
      {"429 without a body", 429, "", true, ""},
      {"403 forbidden", 403,
       R"({"error":{"code":403,"message":"Forbidden","errors":[{"message":"Forbidden","domain":"global","reason":"forbidden"}],"status":"PERMISSION_DENIED"}})",
       false, "Forbidden"},
      {"status form 403", 403,
       R"({"error":{"code":403,"message":"Request had insufficient authentication scopes.","status":"PERMISSION_DENIED","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT","domain":"googleapis.com"}]}})",
       false, "Request had insufficient authentication scopes."},
      {"500", 500, R"({"error":{"code":500,"message":"Backend Error","status":"INTERNAL"}})", false,
       "Backend Error"},
  };
  for (const auto& c : cases) {
    auto e = GoogleApiException::FromResponse("gmail", c.http_status, c.body);
    EXPECT_EQ(e.IsQuotaRefusal(), c.quota) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(GoogleApiExceptionTest, StatusFormKeepsTheErrorInfo) {
  auto e = GoogleApiException::FromResponse(
      "tasks", 429,
      R"({"error":{"code":429,"message":"m","status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.Help","links":[]},{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"RATE_LIMIT_EXCEEDED","domain":"googleapis.com"}]}})");
  ASSERT_TRUE(e.ErrorBody());
  EXPECT_TRUE(e.ErrorBody()->errors.empty());
  EXPECT_EQ(e.ErrorBody()->status, "RESOURCE_EXHAUSTED");
  ASSERT_EQ(e.ErrorBody()->details.size(), 1u);
  EXPECT_EQ(e.ErrorBody()->details[0].reason, "RATE_LIMIT_EXCEEDED");
  EXPECT_EQ(e.ErrorBody()->details[0].domain, "googleapis.com");
  EXPECT_NE(FullErrorText(e).find("googleapis.com/RATE_LIMIT_EXCEEDED"), std::string::npos);
}

// Bodies as Google's documentation prints them (a trailing comma) and as its front end answers
// (an HTML page): the status and the reason still classify them.
TEST(GoogleApiExceptionTest, RefusalsReadFromBodiesThatAreNotJson) {
  const std::string page =
      "<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <title>Error 429 (Too Many "
      "Requests)!!1</title>\n  <style>\n    *{margin:0;padding:0}" +
      std::string(4000, 'x') + "\n  </style>\n  <p><b>429.</b> <ins>That’s an error.</ins>\n";
  auto printed = [](int status, const char* reason, const char* message) {
    return std::string(
               "{\n  \"error\": {\n    \"errors\": [\n      {\n        \"domain\": "
               "\"usageLimits\",\n        \"reason\": \"") +
           reason + "\",\n        \"message\": \"" + message + "\",\n      }\n    ],\n" +
           "    \"code\": " + std::to_string(status) + ",\n    \"message\": \"" + message +
           "\"\n  }\n}\n";
  };
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool quota;
    bool daily;
    bool transient;
    std::string reason;  // kept from the body; empty: none
  } cases[] = {
      {"printed 403 userRateLimitExceeded", 403,
       printed(403, "userRateLimitExceeded", "User Rate Limit Exceeded"), true, false, true,
       "userRateLimitExceeded"},
      {"printed 403 rateLimitExceeded", 403,
       printed(403, "rateLimitExceeded", "Rate Limit Exceeded"), true, false, true,
       "rateLimitExceeded"},
      {"printed 429", 429, printed(429, "rateLimitExceeded", "Rate Limit Exceeded"), true, false,
       true, "rateLimitExceeded"},
      {"printed 403 dailyLimitExceeded", 403,
       printed(403, "dailyLimitExceeded", "Daily Limit Exceeded"), false, true, false,
       "dailyLimitExceeded"},
      {"printed 403 forbidden", 403, printed(403, "forbidden", "Forbidden"), false, false, false,
       "forbidden"},
      {"classic 403 dailyLimitExceeded", 403,
       R"({"error":{"code":403,"message":"Daily Limit Exceeded","errors":[{"message":"Daily Limit Exceeded","domain":"usageLimits","reason":"dailyLimitExceeded"}]}})",
       false, true, false, "dailyLimitExceeded"},
      {"daily limit in a 429", 429,
       R"({"error":{"code":429,"message":"Daily Limit Exceeded","errors":[{"message":"Daily Limit Exceeded","domain":"usageLimits","reason":"dailyLimitExceeded"}],"status":"RESOURCE_EXHAUSTED"}})",
       false, true, false, "dailyLimitExceeded"},
      {"HTML 429", 429, page, true, false, true, ""},
      {"HTML 403", 403, page, false, false, false, ""},
      {"HTML 503", 503, page, false, false, true, ""},
      {"backend 500", 500,
       R"({"error":{"code":500,"message":"Backend Error","errors":[{"message":"Backend Error","domain":"global","reason":"backendError"}]}})",
       false, false, true, "backendError"},
  };
  for (const auto& c : cases) {
    auto e = GoogleApiException::FromResponse("drive", c.status, c.body, "3");
    EXPECT_EQ(e.IsQuotaRefusal(), c.quota) << c.name;
    EXPECT_EQ(QuotaBackoff::IsQuotaRefusal(e), c.quota) << c.name;
    EXPECT_EQ(e.IsDailyLimitRefusal(), c.daily) << c.name;
    EXPECT_EQ(IsDailyLimitRefusal(static_cast<const std::exception&>(e)), c.daily) << c.name;
    EXPECT_EQ(e.IsTransient(), c.transient) << c.name;
    EXPECT_EQ(e.RetryAfter(), "3") << c.name;
    if (!c.reason.empty()) {
      EXPECT_TRUE(e.HasAnyReason(c.reason)) << c.name << ": " << FullErrorText(e);
    }
    std::string message = e.what();
    EXPECT_EQ(message.starts_with(kDailyQuotaSpentText), c.daily) << c.name << ": " << message;
    // A page is kept as a short excerpt on one line, never whole.
    EXPECT_LE(message.size(), 300u) << c.name;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
  }
}

TEST(GoogleApiExceptionTest, AnExcerptNeverEndsInsideACharacter) {
  for (size_t pad = 190; pad < 200; ++pad) {
    std::string body = "<p>" + std::string(pad, 'a') + "\u00e9\u20ac\U0001F600 and more";
    std::string message = GoogleApiException::FromResponse("gmail", 502, body).what();
    std::string excerpt = message.substr(message.find("<p>"));
    EXPECT_LE(excerpt.size(), 200u) << pad;
    // Every lead byte is followed by all of its continuation bytes.
    for (size_t i = 0; i < excerpt.size();) {
      unsigned char lead = static_cast<unsigned char>(excerpt[i]);
      size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + length, excerpt.size()) << pad;
      i += length;
    }
  }
}

// A nested daily refusal ends a call whatever wraps it, with a message that says so.
TEST(GoogleApiExceptionTest, SpentDailyQuotaIsFoundWhereverItIsNested) {
  auto daily = GoogleApiException::FromResponse(
      "calendar", 403,
      R"({"error":{"code":403,"message":"Daily Limit Exceeded","errors":[{"message":"Daily Limit Exceeded","domain":"usageLimits","reason":"dailyLimitExceeded"}]}})");
  try {
    try {
      throw daily;
    } catch (const std::exception& e) {
      std::throw_with_nested(std::runtime_error(std::string("Failed to get events: ") + e.what()));
    }
  } catch (const std::exception& wrapped) {
    EXPECT_TRUE(IsDailyLimitRefusal(wrapped));
    EXPECT_NE(std::string(wrapped.what()).find(kDailyQuotaSpentText), std::string::npos);
  }
  EXPECT_FALSE(IsDailyLimitRefusal(std::runtime_error("Daily Limit Exceeded")));
  EXPECT_EQ(DescribeCallFailure(daily, {}, "").text,
            std::string(kDailyQuotaSpentText) + ": Daily Limit Exceeded");
}

}  // namespace
}  // namespace google
