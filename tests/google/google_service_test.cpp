// The request layer rides Google's refusals of reads: every refusal form Google sends (both
// envelopes, the documentation's body that is no valid JSON, the front end's HTML page, server
// errors) is waited out with the back-off and sent again, a sink sees only the answer that is
// returned, and past the bound, for a spent daily quota or for a write, the answer is Google's.
#include "google/google_service.h"

#include <gtest/gtest.h>

#include "google/google_drive_api.h"
#include "google/quota_backoff.h"
#include "host/operation_canceled_exception.h"
#include "tests/google/api_test_support.h"

namespace google {
namespace google_service_test {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Form {
  const char* name;
  json fault;
};

const Form kResentForms[] = {
    {"429 RESOURCE_EXHAUSTED", {{"kind", "error"}, {"preset", "quota"}, {"form", "status"}}},
    {"429 too many concurrent requests", {{"kind", "error"}, {"preset", "rateLimit"}}},
    {"403 userRateLimitExceeded", {{"kind", "error"}, {"preset", "userRateLimit"}}},
    {"403 rateLimitExceeded", {{"kind", "error"}, {"preset", "projectRateLimit"}}},
    {"403 as the documentation prints it",
     {{"kind", "error"}, {"preset", "userRateLimit"}, {"form", "docs"}}},
    {"429 HTML page", {{"kind", "error"}, {"preset", "rateLimit"}, {"form", "html"}}},
    {"500", {{"kind", "error"}, {"preset", "backend"}}},
    {"503 HTML page", {{"kind", "error"}, {"preset", "unavailable"}, {"form", "html"}}},
};

class GoogleServiceResendTest : public google_test::FakeGoogleApiTest {
 protected:
  void SetUp() override {
    FakeGoogleApiTest::SetUp();
    user_ = fake_.NewUser({{"drive", {{"files", {{{"id", "f1"}, {"name", "a.txt"}}}}}}});
    api_ = Client(user_, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  }

  void Refuse(const json& fault, int times, const std::string& method = "GET") {
    fake_.AddFault({{"match", {{"path", "^/drive/v3/files$"}, {"method", method}, {"user", user_}}},
                    {"times", times},
                    {"fault", fault}});
  }
  // One request for the listing with a sink; what the sink saw.
  host::HttpResponse List(std::string& seen, std::stop_token stop = {}) {
    host::HttpRequest request;
    request.url = api_->Service->Options().base_url + "files?fields=files(id)";
    return api_->Service->Send(
        request,
        [&](const char* data, size_t size) {
          seen.append(data, size);
          return true;
        },
        stop);
  }
  size_t Sent(int64_t since) { return fake_.Log(since, user_, "^/drive/v3/files$").size(); }

  std::string user_;
  std::unique_ptr<GoogleDriveApi> api_;
};

TEST_F(GoogleServiceResendTest, EveryRefusalFormIsWaitedOutAndTheSinkSeesOnlyTheAnswer) {
  for (const Form& form : kResentForms) {
    SCOPED_TRACE(form.name);
    size_t waits = clock_->Sleeps().size();
    Refuse(form.fault, 2);
    int64_t since = fake_.Seq();
    std::string seen;
    auto response = List(seen);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(json::parse(seen)["files"][0]["id"], "f1");
    EXPECT_EQ(Sent(since), 3u);
    auto sleeps = clock_->Sleeps();
    ASSERT_EQ(sleeps.size(), waits + 2);
    // 2^(n-1) s and a jitter of up to 1 s.
    EXPECT_GE(sleeps[waits], seconds(1));
    EXPECT_LE(sleeps[waits], seconds(2));
    EXPECT_GE(sleeps[waits + 1], seconds(2));
    EXPECT_LE(sleeps[waits + 1], seconds(3));
  }
}

TEST_F(GoogleServiceResendTest, PastTheBoundTheLastRefusalIsTheAnswer) {
  for (const Form& form : kResentForms) {
    SCOPED_TRACE(form.name);
    size_t waits = clock_->Sleeps().size();
    Refuse(form.fault, QuotaBackoff::kMaxTries);
    int64_t since = fake_.Seq();
    std::string seen;
    auto response = List(seen);
    EXPECT_GE(response.status, 403);
    EXPECT_EQ(Sent(since), static_cast<size_t>(QuotaBackoff::kMaxTries));
    EXPECT_EQ(clock_->Sleeps().size(), waits + QuotaBackoff::kMaxTries - 1);
    // The last refusal reaches the sink, once.
    EXPECT_EQ(seen.empty(), false);
    EXPECT_EQ(seen.find("<html"), seen.rfind("<html"));
  }
}

TEST_F(GoogleServiceResendTest, NotSentAgain) {
  struct Case {
    const char* name;
    json fault;
    std::string method;
  } cases[] = {
      {"daily limit", {{"kind", "error"}, {"preset", "dailyLimit"}}, "GET"},
      {"daily limit as printed",
       {{"kind", "error"}, {"preset", "dailyLimit"}, {"form", "docs"}},
       "GET"},
      {"forbidden", {{"kind", "error"}, {"status", 403}, {"reason", "forbidden"}}, "GET"},
      {"not found", {{"kind", "error"}, {"status", 404}, {"reason", "notFound"}}, "GET"},
      {"a write refused for quota", {{"kind", "error"}, {"preset", "quota"}}, "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refuse(c.fault, 1, c.method);
    int64_t since = fake_.Seq();
    host::HttpRequest request;
    request.method = c.method;
    request.url = api_->Service->Options().base_url + "files";
    if (c.method == "POST")
      request.body = R"({"name":"new"})";
    auto response = api_->Service->Send(request);
    EXPECT_GE(response.status, 403);
    EXPECT_EQ(Sent(since), 1u);
    EXPECT_TRUE(clock_->Sleeps().empty());
  }
}

TEST_F(GoogleServiceResendTest, RetryAfterIsTheLeastWait) {
  json fault = {{"kind", "error"}, {"preset", "rateLimit"}, {"headers", {{"Retry-After", "30"}}}};
  Refuse(fault, 1);
  std::string seen;
  EXPECT_EQ(List(seen).status, 200);
  EXPECT_EQ(clock_->Sleeps(), std::vector<milliseconds>{seconds(30)});
}

// Stops the run during the first wait, as a user's cancel would.
class StopInWaitClock : public Clock {
 public:
  explicit StopInWaitClock(std::stop_source& stop) : stop_(stop) {}
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void SleepFor(std::chrono::milliseconds, std::stop_token) override { stop_.request_stop(); }

 private:
  std::stop_source& stop_;
};

TEST_F(GoogleServiceResendTest, AStopEndsTheWait) {
  Refuse({{"kind", "error"}, {"preset", "quota"}}, -1);
  std::stop_source stop;
  auto service =
      std::make_shared<GoogleService>(api_->GetCredential(), nullptr, api_->Service->Options(),
                                      std::make_shared<StopInWaitClock>(stop));
  int64_t since = fake_.Seq();
  host::HttpRequest request;
  request.url = service->Options().base_url + "files";
  EXPECT_THROW(service->Send(request, {}, stop.get_token()), host::OperationCanceledException);
  EXPECT_EQ(Sent(since), 1u);
}

// Without a retry clock a service sends once: callers with a policy of their own keep it.
TEST_F(GoogleServiceResendTest, AServiceWithoutRetryClockSendsOnce) {
  auto plain =
      std::make_shared<GoogleService>(api_->GetCredential(), nullptr, api_->Service->Options());
  Refuse({{"kind", "error"}, {"preset", "quota"}}, 1);
  int64_t since = fake_.Seq();
  host::HttpRequest request;
  request.url = plain->Options().base_url + "files";
  EXPECT_EQ(plain->Send(request).status, 429);
  EXPECT_EQ(Sent(since), 1u);
}

}  // namespace google_service_test
}  // namespace google
