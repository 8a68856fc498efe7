// The "Api" delivery against the test endpoint's report-mail route over HTTPS: what is posted,
// how the service's answers and the URL rules turn into results, the notification levels, and
// the installation identifier kept in conf/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/http_client.h"
#include "jobs/email_notification_sender.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_local_time.h"
#include "jobs/installation_id.h"
#include "tests/jobs/sys_log_lines.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace report_api_test {
namespace {

using jobs::EmailNotificationRequest;
using jobs::EmailNotificationSender;
using nlohmann::ordered_json;
using test_support::TestServer;

// The endpoint's certificate is trusted before anything makes the process's report client.
class TrustEndpointCertificate : public ::testing::Environment {
 public:
  // Runs once before the first test. When the endpoint is down the default CA stays as it was, and
  // the fixture's tests skip themselves.
  void SetUp() override {
    TestServer endpoint("http-endpoint");
    if (endpoint.IsRunning())
      host::HttpClient::SetDefaultCaFile(endpoint.Value("CA_FILE"));
  }
};
// The initializer registers the environment during static initialization, before main runs the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kTrust =
    ::testing::AddGlobalTestEnvironment(new TrustEndpointCertificate);

// The smallest request: no period, domains, storage or alert. The spaces around the server name
// are deliberate, as the tests expect "backup-01" to be sent.
EmailNotificationRequest TestRequest() {
  EmailNotificationRequest request;
  request.ReportType = "test";
  request.ServerName = "  backup-01  ";
  return request;
}

// One day as the period, both ends with an offset of 60 minutes, which has to appear as "+01:00"
// in the JSON. The storage line leaves its availability and sizes at their defaults, so the
// posting test can check which members are then left out.
EmailNotificationRequest SummaryRequest() {
  EmailNotificationRequest request;
  request.ReportType = "backup_summary";
  request.ServerName = "backup-01";
  const catalogue::DateTime midnight(2025, 3, 8, 0, 0, 0, 0, docdb::DateTimeKind::Local);
  request.Period = jobs::EmailReportPeriod{"daily", {midnight, 60}, {midnight.AddDays(1), 60}};
  jobs::EmailDomainReport domain;
  domain.Name = "example.com";
  domain.Status = "ok";
  domain.JobCount = 2;
  request.Domains = std::vector<jobs::EmailDomainReport>{domain};
  jobs::EmailStorageReport line;
  line.Kind = "index";
  line.Provider = "Local disk";
  line.Location = "/srv/index";
  request.Storage = std::vector<jobs::EmailStorageReport>{line};
  return request;
}

// A storage line with 1 of 100 bytes free at level "critical", inside an alert whose first value
// is expected back as "backupSuspended".
EmailNotificationRequest AlertRequest() {
  EmailNotificationRequest request;
  request.ReportType = "storage_alert";
  request.ServerName = "backup-01";
  jobs::EmailStorageReport line;
  line.Kind = "data";
  line.Provider = "Local disk";
  line.Location = "/srv/data";
  line.Available = true;
  line.FreeBytes = 1;
  line.TotalBytes = 100;
  line.Level = "critical";
  request.Alert = jobs::EmailStorageAlert{true, {line}};
  return request;
}

// Gives each test its own channel on the shared endpoint. Send posts through the code under test,
// while Answer and Recorded talk to the endpoint's control route for the same channel.
class ReportApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!endpoint_.IsRunning())
      GTEST_SKIP() << "the http-endpoint test server is not running";
    // The process id keeps parallel test processes apart and the counter keeps tests within one
    // process apart, for example "/t4711-0" and then "/t4711-1". Without this the counts of
    // recorded requests would mix.
    static std::atomic<int> next{0};
    channel_ = "/t" + std::to_string(getpid()) + "-" + std::to_string(next++);
    // Two addresses in one setting, so that splitting at the comma and trimming the space after it
    // are covered by the recipient checks.
    settings_.EmailTo = "ops@example.com, second@example.org";
    settings_.EmailLevel = 0;
    settings_.EmailDeliveryMethod = "Api";
  }

  std::string Https() const { return "https://localhost:" + endpoint_.Value("HTTPS_PORT"); }
  // The channel comes before the service's own path, which is how the endpoint can tell one test's
  // posts from another's.
  std::string Url() const { return Https() + channel_ + "/d5ura/v1/Report/Send"; }

  // What the route answers this test's requests.
  void Answer(int status, const std::string& body) {
    // The answer is set on the server, not in this process, and stays outside the code under test.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    host::HttpRequest post;
    post.method = "POST";
    post.url = Https() + "/report-control" + channel_;
    post.body = ordered_json{{"status", status}, {"body", body}}.dump();
    ASSERT_EQ(Control().Send(post).status, 204);
  }

  // The requests the route recorded for this test.
  nlohmann::json Recorded() {
    host::HttpRequest get;
    get.url = Https() + "/report-control" + channel_;
    return nlohmann::json::parse(Control().Send(get).body);
  }

  // The request is passed by non-const reference because sending fills in fields, which
  // SendingFillsGenerationTimeAndServerName reads back. A new sender is made for each call, so
  // nothing carries over in the sender object itself.
  bool Send(EmailNotificationRequest& request, const std::string& url) {
    return EmailNotificationSender(url).SendAsync(request, settings_);
  }

  // Built at first use rather than at static initialization, so the environment above has already
  // set the CA file that its HTTPS calls need.
  static host::HttpClient& Control() {
    static host::HttpClient client(host::HttpClientOptions{});
    return client;
  }

  // The error lines of a capture.
  static std::vector<std::string> Errors(const std::string& log) {
    return jobs_test::SysLogLines(log, "error");
  }

  // Constructed with the fixture, before SetUp asks whether the server is running.
  TestServer endpoint_{"http-endpoint"};
  std::string channel_;
  host::AppConfigs settings_;
};

// Member names in the order they stand in the text. This works because ordered_json keeps
// insertion order; plain nlohmann::json would sort the names and hide a change of order.
std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// Sends the three report types in turn, then compares the recorded bodies with the common members
// plus those particular to the type. The comparison is exact, so an extra, absent or moved member
// fails it.
TEST_F(ReportApiTest, PostsCompactJsonWithTheMembersOfEachReportType) {
  const std::vector<std::string> common = {"schemaVersion", "reportType",  "hwid",
                                           "recipients",    "generatedAt", "serverName"};
  struct Case {
    EmailNotificationRequest request;
    std::vector<std::string> extra;
  };
  std::vector<Case> cases = {{TestRequest(), {}},
                             {SummaryRequest(), {"period", "domains", "storage"}},
                             {AlertRequest(), {"alert"}}};
  test_support::SysLogCapture log;
  // ASSERT stops at the first failed send, because the records below are matched to the cases by
  // index.
  for (Case& c : cases)
    ASSERT_TRUE(Send(c.request, Url())) << c.request.ReportType << "\n" << log.Text();

  const nlohmann::json recorded = Recorded();
  ASSERT_EQ(recorded.size(), cases.size());
  std::set<std::string> hwids;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The endpoint records the body as a string, so it is parsed a second time to get at the
    // report.
    const std::string body = recorded[i]["body"];
    EXPECT_EQ(recorded[i]["method"], "POST");
    EXPECT_EQ(recorded[i]["headers"]["content-type"], "application/json; charset=utf-8");
    const ordered_json sent = ordered_json::parse(body);
    // dump() without an indent writes no whitespace, and ordered_json keeps the order of members.
    // The round trip therefore gives the same text only if the body was compact to begin with.
    EXPECT_EQ(sent.dump(), body) << "not compact";
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), cases[i].extra.begin(), cases[i].extra.end());
    EXPECT_EQ(Keys(sent), expected) << body;
    EXPECT_EQ(sent["schemaVersion"], 1);
    EXPECT_EQ(sent["reportType"], cases[i].request.ReportType);
    // A braced list of plain strings becomes a JSON array, here with the two recipients in the
    // order of the setting.
    EXPECT_EQ(sent["recipients"], (ordered_json{"ops@example.com", "second@example.org"}));
    // The test request carried the name with spaces around it, so for that case this checks the
    // trimming.
    EXPECT_EQ(sent["serverName"], "backup-01");
    hwids.insert(sent["hwid"].get<std::string>());
    EXPECT_NE(log.Text().find("info|Report email API sent " + cases[i].request.ReportType +
                              " to 2 recipient(s)"),
              std::string::npos)
        << log.Text();
  }
  // A set of size one means the three sends carried the same identifier; a new one for any send
  // would make it two or more.
  ASSERT_EQ(hwids.size(), 1u) << "the installation id changed between sends";
  EXPECT_EQ(hwids.begin()->size(), 32u);
  const ordered_json summary = ordered_json::parse(recorded[1]["body"].get<std::string>());
  // Comparing the dumped text pins the member order as well as the values. The end is the midnight
  // after the last day covered, so the report for 8 March ends at 00:00 on 9 March.
  EXPECT_EQ(summary["period"].dump(), R"({"frequency":"daily","start":"2025-03-08T00:00:00+01:00",)"
                                      R"("endExclusive":"2025-03-09T00:00:00+01:00"})");
  EXPECT_EQ(summary["domains"][0]["name"], "example.com");
  EXPECT_EQ(summary["domains"][0]["jobCount"], 2);
  // Only "available" is written besides the three members that were set. Sizes and level are left
  // out altogether rather than sent as null or zero.
  EXPECT_EQ(Keys(summary["storage"][0]),
            (std::vector<std::string>{"kind", "provider", "location", "available"}));
  const ordered_json alert = ordered_json::parse(recorded[2]["body"].get<std::string>());
  EXPECT_EQ(alert["alert"]["backupSuspended"], true);
  EXPECT_EQ(alert["alert"]["storage"][0]["level"], "critical");
  EXPECT_EQ(alert["alert"]["storage"][0]["freeBytes"], 1);
  EXPECT_TRUE(Errors(log.Text()).empty()) << log.Text();
}

// Delivery needs both a 2xx status and a "code" of 200 in the body. Status 202 with code 200 is
// delivered, while status 200 with code 201 is refused. The member names match in either case, and
// an empty, blank or absent "msg" falls back to the general text. With a failing status the body's
// message is not used: 500 with "boom" reports only the HTTP status. A 302 counts as a failure as
// well.
TEST_F(ReportApiTest, TheServiceAnswerDecides) {
  struct Case {
    int status;
    std::string body;
    bool sent;
    std::string error;  // after "Send test failed: "
  };
  const Case cases[] = {
      {200, R"({"code":200,"msg":"queued"})", true, ""},
      {200, R"({"CODE":200,"MSG":"queued"})", true, ""},
      {202, R"({"code":200})", true, ""},
      {200, R"({"code":500,"msg":"Quota exceeded for this installation"})", false,
       "Quota exceeded for this installation"},
      {200, R"({"code":500,"msg":""})", false, "Report email API rejected the request."},
      {200, R"({"code":500})", false, "Report email API rejected the request."},
      {200, R"({"code":201,"msg":"  "})", false, "Report email API rejected the request."},
      {200, "null", false, "Report email API rejected the request."},
      {500, R"({"code":500,"msg":"boom"})", false, "Report email API returned HTTP 500."},
      {503, "Service Unavailable", false, "Report email API returned HTTP 503."},
      {302, "", false, "Report email API returned HTTP 302."},
  };
  for (const Case& c : cases) {
    // Replaces the channel's answer from the round before, so the cases run one after another on
    // one channel.
    Answer(c.status, c.body);
    // A new capture for each case, so that the error lines compared below belong to this send
    // alone.
    test_support::SysLogCapture log;
    EmailNotificationRequest request = TestRequest();
    EXPECT_EQ(Send(request, Url()), c.sent) << c.status << " " << c.body;
    std::vector<std::string> errors = Errors(log.Text());
    if (c.sent) {
      EXPECT_TRUE(errors.empty()) << log.Text();
    } else {
      // Comparing the whole list requires exactly one error line, not merely that the expected one
      // is among them.
      EXPECT_EQ(errors, std::vector<std::string>{"Send test failed: " + c.error}) << log.Text();
      EXPECT_NE(log.Text().find("trace|"), std::string::npos) << "no stack trace line";
    }
  }
}

// HTTP status 200 with HTML in the body. The send returns false instead of letting the parse error
// out.
TEST_F(ReportApiTest, ABodyThatIsNotJsonFailsWithTheParserMessage) {
  Answer(200, "<html>maintenance</html>");
  test_support::SysLogCapture log;
  EmailNotificationRequest request = TestRequest();
  EXPECT_FALSE(Send(request, Url()));
  std::vector<std::string> errors = Errors(log.Text());
  ASSERT_EQ(errors.size(), 1u) << log.Text();
  EXPECT_TRUE(errors[0].starts_with("Send test failed: ")) << errors[0];
  // The parser's wording belongs to the library, so the test only requires that some text follows
  // the prefix and that it is not the general "rejected" message.
  EXPECT_EQ(errors[0].find("rejected"), std::string::npos) << errors[0];
  EXPECT_GT(errors[0].size(), std::string("Send test failed: ").size());
}

TEST_F(ReportApiTest, UrlRulesAllowPlainHttpOnlyToThisMachine) {
  const std::string http_port = endpoint_.Value("HTTP_PORT");
  const std::string path = channel_ + "/d5ura/v1/Report/Send";
  struct Case {
    std::string url;
    std::string error;  // empty: delivered
  };
  const Case cases[] = {
      {"http://LOCALHOST:" + http_port + path, ""},
      {"http://127.0.0.1:" + http_port + path, ""},
      {"HTTPS://localhost:" + endpoint_.Value("HTTPS_PORT") + path, ""},
      {"http://[::1]:" + http_port + path, "Report email API requires HTTPS."},
      {"http://127.0.0.2:" + http_port + path, "Report email API requires HTTPS."},
      {"http://report.example.com" + path, "Report email API requires HTTPS."},
      {"ftp://localhost" + path, "Report email API requires HTTPS."},
      {"", "Invalid report email API URL."},
      {"/d5ura/v1/Report/Send", "Invalid report email API URL."},
  };
  // Counts the cases that should arrive, three in this table, for comparison with the endpoint's
  // record at the end.
  size_t delivered = 0;
  for (const Case& c : cases) {
    test_support::SysLogCapture log;
    EmailNotificationRequest request = TestRequest();
    EXPECT_EQ(Send(request, c.url), c.error.empty()) << c.url << "\n" << log.Text();
    if (c.error.empty()) {
      ++delivered;
    } else {
      EXPECT_EQ(Errors(log.Text()), std::vector<std::string>{"Send test failed: " + c.error})
          << c.url;
    }
  }
  // The return values alone would not show a post that went out and was then reported as failed;
  // the record of the channel does.
  EXPECT_EQ(Recorded().size(), delivered);
}

// The environment made only the http-endpoint's CA known, so the handshake with the other server
// has to fail before a report is posted.
TEST_F(ReportApiTest, AnUntrustedCertificateFailsTheSend) {
  // The SMTP sink's implicit-TLS port answers TLS with a certificate nobody trusted here.
  TestServer sink("smtp");
  if (!sink.IsRunning())
    GTEST_SKIP() << "the smtp test server is not running";
  test_support::SysLogCapture log;
  EmailNotificationRequest request = TestRequest();
  EXPECT_FALSE(
      Send(request, "https://localhost:" + sink.Value("TLS_PORT") + "/d5ura/v1/Report/Send"));
  std::vector<std::string> errors = Errors(log.Text());
  ASSERT_EQ(errors.size(), 1u) << log.Text();
  EXPECT_TRUE(errors[0].starts_with("Send test failed: ")) << errors[0];
  // The rest of the wording is left open; the word "certificate" is enough to tell this failure
  // from a refused connection.
  EXPECT_NE(errors[0].find("certificate"), std::string::npos) << errors[0];
}

// Level 3 skips summaries and alerts without an error, but a "test" report still goes out. Levels
// outside 0 to 3 are errors, even for a test. The delivery method is compared exactly, so "api" is
// as invalid as no method at all. An empty report type is written as "email notification" in the
// error line.
TEST_F(ReportApiTest, NotificationLevelsAndSettingsErrors) {
  struct Case {
    std::string type;
    int32_t level;
    std::optional<std::string> method;
    std::optional<std::string> to;
    bool sent;
    std::string error;  // the whole error line; empty: none
  };
  const Case cases[] = {
      {"backup_summary", 3, "Api", "ops@example.com", false, ""},
      {"storage_alert", 3, "Api", "ops@example.com", false, ""},
      {"test", 3, "Api", "ops@example.com", true, ""},
      {"test", 4, "Api", "ops@example.com", false,
       "Send test failed: Invalid email notification frequency."},
      {"storage_alert", -1, "Api", "ops@example.com", false,
       "Send storage_alert failed: Invalid email notification frequency."},
      {"", 9, "Api", "ops@example.com", false,
       "Send email notification failed: Invalid email notification frequency."},
      {"test", 0, "api", "ops@example.com", false,
       "Send test failed: Invalid email delivery method."},
      {"test", 0, std::nullopt, "ops@example.com", false,
       "Send test failed: Invalid email delivery method."},
      {"test", 0, "Smtp", "ops@example.com", false,
       "Send test failed: SMTP settings are not configured."},
      {"test", 0, "Api", " ", false,
       "Send test failed: At least one recipient email address is required."},
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    settings_.EmailLevel = c.level;
    settings_.EmailDeliveryMethod = c.method;
    settings_.EmailTo = c.to;
    // The builder is chosen by type so that each request has fitting content. The type is then
    // overwritten, which matters only for the case with an empty type, built as a test request.
    EmailNotificationRequest request =
        c.type == "backup_summary" ? SummaryRequest()
                                   : (c.type == "storage_alert" ? AlertRequest() : TestRequest());
    request.ReportType = c.type;
    test_support::SysLogCapture log;
    EXPECT_EQ(Send(request, Url()), c.sent) << c.type << " level " << c.level;
    // Among these cases only "test" at level 3 is delivered, so the record must hold one request
    // at the end.
    delivered += c.sent ? 1 : 0;
    std::vector<std::string> expected;
    if (!c.error.empty())
      expected.push_back(c.error);
    EXPECT_EQ(Errors(log.Text()), expected) << c.type << " level " << c.level;
    // A skipped notification also returns false, so the debug line is what tells it apart from a
    // failure.
    if (c.level == 3 && !c.sent) {
      EXPECT_NE(log.Text().find("debug|Email notification skipped because notifications are "
                                "disabled: " +
                                c.type),
                std::string::npos)
          << log.Text();
    }
  }
  EXPECT_EQ(Recorded().size(), delivered);
}

// Sends one request with the fields left blank and one with them given. Blank ones are filled in
// the caller's request, while a given time is kept.
TEST_F(ReportApiTest, SendingFillsGenerationTimeAndServerName) {
  auto clock = std::make_shared<jobs_test::VirtualClock>();
  // The clock is global to the process. It is reset below, and the checks in between are EXPECTs
  // so that a failure cannot jump over the reset.
  jobs::EngineClock::Set(clock);
  EmailNotificationRequest fresh = TestRequest();
  // A name of nothing but whitespace counts as not given, just like an empty one.
  fresh.ServerName = " \t ";
  EXPECT_TRUE(Send(fresh, Url()));
  EmailNotificationRequest dated = TestRequest();
  // An offset of -300 minutes is -05:00, unlike the zone used elsewhere here, so a time converted
  // to local would not compare equal.
  const catalogue::DateTimeOffset given{
      catalogue::DateTime(2024, 1, 2, 3, 4, 5, 0, docdb::DateTimeKind::Local), -300};
  dated.GeneratedAt = given;
  EXPECT_TRUE(Send(dated, Url()));
  // The virtual time has not moved: the filled time is the engine's now.
  EXPECT_EQ(fresh.GeneratedAt, jobs::EngineLocalNowWithOffset());
  jobs::EngineClock::Set(nullptr);
  EXPECT_EQ(dated.GeneratedAt, given);
  char name[256] = {0};
  // One byte is held back so the zero-filled buffer stays terminated even if the host name is cut
  // off.
  gethostname(name, sizeof name - 1);
  const std::string host_name = name;
  // Only the part before the first dot is used. Without a dot find gives npos, and substr then
  // returns the whole name.
  EXPECT_EQ(fresh.ServerName, host_name.substr(0, host_name.find('.')));
  EXPECT_EQ(dated.ServerName, "backup-01");
  EXPECT_EQ(fresh.SchemaVersion, 1);
  EXPECT_EQ(fresh.Recipients, (std::vector<std::string>{"ops@example.com", "second@example.org"}));
}

// The identifier is 32 lowercase hexadecimal digits. It belongs to the folder: a second object on
// the same folder reads the same one back, another folder gets its own.
TEST(InstallationIdTest, MadeOnceKeptInConfAndReadAfterwards) {
  test_support::TempFolder folder;
  jobs::InstallationId id(folder.Path());
  const std::string first = id.Get();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(id.Path(), folder.Path() / "conf" / "hwid.conf");
  std::ifstream in(id.Path());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds the identifier and nothing else, not even a final newline.
  EXPECT_EQ(stored, first);
  EXPECT_EQ(jobs::InstallationId(folder.Path()).Get(), first);
  EXPECT_NE(jobs::InstallationId(folder.Path() / "other").Get(), first);
}

// Content that is no identifier must not be returned as one; a new identifier takes its place.
TEST(InstallationIdTest, AFileThatHoldsNoIdentifierIsReplaced) {
  test_support::TempFolder folder;
  jobs::InstallationId id(folder.Path());
  std::filesystem::create_directories(id.Path().parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Get opens the file.
  std::ofstream(id.Path()) << "garbage";
  const std::string made = id.Get();
  EXPECT_EQ(made.size(), 32u);
  // The second call has to give the identifier made by the first, not replace it again.
  EXPECT_EQ(id.Get(), made);
}

// Each thread uses an InstallationId of its own, so they can agree only through what they share
// beyond that object, such as the file in the folder.
TEST(InstallationIdTest, ConcurrentFirstUsesAgree) {
  test_support::TempFolder folder;
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value, because the loop changes it while threads start. Each thread
  // writes its own element of a vector whose size no longer changes, so no lock is needed.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = jobs::InstallationId(folder.Path()).Get(); });
  for (std::thread& t : threads)
    t.join();
  // Read only after all joins. A thread that made its own identifier would bring the set to two.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace report_api_test
