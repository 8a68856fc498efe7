// SMTP delivery on the real sink (tests/servers/smtp.sh): each security mode with and without
// AUTH, the refusals that keep credentials off unencrypted sessions, certificate checks, the
// 30 s limit on the engine clock, and the delivered copies read back with GMime.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/email_notification_sender.h"
#include "jobs/email_report_messages.h"
#include "jobs/engine_clock.h"
#include "jobs/mail_sender.h"
#include "tests/jobs/mime_reader.h"
#include "tests/jobs/sys_log_lines.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_servers.h"

namespace smtp_delivery_test {
namespace {

namespace fs = std::filesystem;
using jobs::EmailNotificationRequest;
using jobs::MailSender;
using test_support::TestServer;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Line ends and the body's last line end belong to the transport, not to the text.
std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  while (text.ends_with("\n"))
    text.pop_back();
  return text;
}

struct Delivered {
  nlohmann::json envelope;
  std::string raw;
};

class SmtpDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sink_.IsRunning())
      GTEST_SKIP() << "the smtp test server is not running";
    static std::atomic<int> next{0};
    token_ = "t" + std::to_string(getpid()) + "-" + std::to_string(next++);
    MailSender::SetTrustedCaFile(sink_.Value("CA_FILE"));
  }
  void TearDown() override {
    MailSender::SetTrustedCaFile("");
    MailSender::SetConnectTo({});
  }

  // A recipient no other test uses, so that parallel shards read their own mail only.
  std::string Recipient() const { return "rcpt-" + token_ + "@example.com"; }

  host::AppConfigs Settings(const std::string& port_key, bool ssl, bool login) const {
    host::AppConfigs settings;
    settings.EmailLevel = 0;
    settings.EmailDeliveryMethod = "Smtp";
    settings.EmailTo = Recipient();
    settings.SmtpHost = "localhost";
    settings.SmtpPort = sink_.Port(port_key);
    settings.SmtpSSLEnabled = ssl;
    if (login) {
      settings.SmtpUsername = sink_.Value("USER");
      settings.SmtpPassword = sink_.Value("PASSWORD");
    }
    return settings;
  }

  // Port 465 (implicit TLS) routed to the sink's implicit-TLS port.
  host::AppConfigs ImplicitTls(bool login) const {
    host::AppConfigs settings = Settings("TLS_PORT", true, login);
    settings.SmtpPort = 465;
    MailSender::SetConnectTo({"localhost:465:127.0.0.1:" + sink_.Value("TLS_PORT")});
    return settings;
  }

  static bool SendTest(const host::AppConfigs& settings) {
    EmailNotificationRequest request;
    return SendTest(settings, request);
  }
  // Leaves the request as the sender completed it.
  static bool SendTest(const host::AppConfigs& settings, EmailNotificationRequest& request) {
    if (request.ReportType.empty())
      request.ReportType = "test";
    request.ServerName = request.ServerName.empty() ? "backup-01" : request.ServerName;
    return jobs::EmailNotificationSender("").SendAsync(request, settings);
  }

  // The sink's copies addressed to `recipient`.
  std::vector<Delivered> Mail(const std::string& recipient) const {
    std::vector<Delivered> found;
    const fs::path folder = sink_.Value("MAIL_DIR");
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".json" || name.starts_with("auth-"))
        continue;
      nlohmann::json envelope = nlohmann::json::parse(ReadFile(entry.path()));
      for (const auto& to : envelope["rcpt_tos"])
        if (to == recipient)
          found.push_back(
              {envelope, ReadFile(folder / envelope["message_file"].get<std::string>())});
    }
    return found;
  }

  // The AUTH attempts the sink saw for `login`.
  std::vector<nlohmann::json> AuthAttempts(const std::string& login) const {
    std::vector<nlohmann::json> found;
    for (const auto& entry : fs::directory_iterator(sink_.Value("MAIL_DIR"))) {
      if (!entry.path().filename().string().starts_with("auth-"))
        continue;
      nlohmann::json attempt = nlohmann::json::parse(ReadFile(entry.path()));
      if (attempt["login"] == login)
        found.push_back(attempt);
    }
    return found;
  }

  // The error lines of a capture.
  static std::vector<std::string> Errors(const std::string& log) {
    return jobs_test::SysLogLines(log, "error");
  }

  TestServer sink_{"smtp"};
  std::string token_;
};

TEST_F(SmtpDeliveryTest, EachModeDeliversAndAuthenticatesOnlyOverTls) {
  struct Case {
    const char* name;
    std::string port_key;
    bool ssl;
    bool login;
    bool implicit;
    const char* sink_port;
    bool tls;
  };
  const Case cases[] = {
      {"plain, no AUTH", "PORT", false, false, false, "plain", false},
      {"STARTTLS by SSL, no AUTH", "STARTTLS_PORT", true, false, false, "starttls", true},
      {"STARTTLS by SSL, AUTH", "STARTTLS_PORT", true, true, false, "starttls", true},
      {"STARTTLS for credentials without SSL", "STARTTLS_PORT", false, true, false, "starttls",
       true},
      {"implicit TLS on 465, no AUTH", "TLS_PORT", true, false, true, "implicit", true},
      {"implicit TLS on 465, AUTH", "TLS_PORT", true, true, true, "implicit", true},
  };
  for (const Case& c : cases) {
    SetUp();  // a recipient of its own per case
    host::AppConfigs settings =
        c.implicit ? ImplicitTls(c.login) : Settings(c.port_key, c.ssl, c.login);
    test_support::SysLogCapture log;
    ASSERT_TRUE(SendTest(settings)) << c.name << "\n" << log.Text();
    EXPECT_NE(log.Text().find("info|Send email RAROzurid Test Message successfully"),
              std::string::npos)
        << c.name;
    std::vector<Delivered> mail = Mail(Recipient());
    ASSERT_EQ(mail.size(), 1u) << c.name;
    const nlohmann::json& envelope = mail[0].envelope;
    EXPECT_EQ(envelope["port"], c.sink_port) << c.name;
    EXPECT_EQ(envelope["tls"], c.tls) << c.name;
    if (c.login) {
      EXPECT_EQ(envelope["auth_login"], sink_.Value("USER")) << c.name;
      EXPECT_EQ(envelope["auth_over_tls"], true) << c.name;
      EXPECT_EQ(envelope["mail_from"], sink_.Value("USER") + "@localhost") << c.name;
    } else {
      EXPECT_TRUE(envelope["auth_login"].is_null()) << c.name;
      EXPECT_EQ(envelope["mail_from"], Recipient()) << c.name;
    }
    EXPECT_EQ(log.Text().find(sink_.Value("PASSWORD")), std::string::npos) << c.name;
    TearDown();
  }
}

TEST_F(SmtpDeliveryTest, RefusalsFailClearlyAndNoPasswordLeaves) {
  const std::string starttls_missing =
      "Send email RAROzurid Test Message failed: The SMTP server does not offer STARTTLS, which "
      "these SMTP settings require.";
  struct Case {
    const char* name;
    std::string port_key;
    bool ssl;
    bool trust;
    std::string password;  // empty: no credentials
    std::string error;     // the start of the one error line
    bool auth_reached;     // the sink saw the AUTH (over TLS)
  };
  const std::string wrong = "Wr0ng-" + token_;
  const Case cases[] = {
      {"credentials without SSL on a plain-only server", "PORT", false, true, "pw-" + token_,
       starttls_missing, false},
      {"SSL on a server without STARTTLS", "PORT", true, true, "", starttls_missing, false},
      {"wrong password", "STARTTLS_PORT", true, true, wrong,
       "Send email RAROzurid Test Message failed: The SMTP server rejected the user name or "
       "password.",
       true},
      {"untrusted certificate with STARTTLS", "STARTTLS_PORT", true, false, "pw-" + token_,
       "Send email RAROzurid Test Message failed: The SMTP server's certificate could not be "
       "verified: ",
       false},
      {"untrusted certificate with implicit TLS", "", true, false, "pw-" + token_,
       "Send email RAROzurid Test Message failed: The SMTP server's certificate could not be "
       "verified: ",
       false},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string login = "user-" + token_;
    host::AppConfigs settings =
        c.port_key.empty() ? ImplicitTls(false) : Settings(c.port_key, c.ssl, false);
    if (!c.password.empty()) {
      settings.SmtpUsername = login;
      settings.SmtpPassword = c.password;
    }
    if (!c.trust)
      MailSender::SetTrustedCaFile("");
    test_support::SysLogCapture log;
    EXPECT_FALSE(SendTest(settings)) << c.name;
    std::vector<std::string> errors = Errors(log.Text());
    ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << log.Text();
    EXPECT_TRUE(errors[0].starts_with(c.error)) << c.name << "\n" << errors[0];
    EXPECT_TRUE(Mail(Recipient()).empty()) << c.name;
    std::vector<nlohmann::json> attempts = AuthAttempts(login);
    EXPECT_EQ(attempts.size(), c.auth_reached ? 1u : 0u) << c.name;
    for (const nlohmann::json& attempt : attempts) {
      EXPECT_EQ(attempt["over_tls"], true) << c.name;
    }
    if (!c.password.empty()) {
      EXPECT_EQ(log.Text().find(c.password), std::string::npos) << c.name;
    }
    TearDown();
  }
}

TEST_F(SmtpDeliveryTest, BadSettingsAndMissingArgumentsFail) {
  struct Case {
    std::optional<std::string> host;
    int32_t port;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {std::nullopt, 25, std::nullopt, std::nullopt},
      {" ", 25, std::nullopt, std::nullopt},
      {"localhost", 0, std::nullopt, std::nullopt},
      {"localhost", 70000, std::nullopt, std::nullopt},
      {"localhost", 587, "user", std::nullopt},
      {"localhost", 587, std::nullopt, "secret-" + token_},
  };
  for (const Case& c : cases) {
    host::AppConfigs settings = Settings("PORT", false, false);
    settings.SmtpHost = c.host;
    settings.SmtpPort = c.port;
    settings.SmtpUsername = c.user;
    settings.SmtpPassword = c.password;
    test_support::SysLogCapture log;
    EXPECT_FALSE(SendTest(settings));
    EXPECT_EQ(Errors(log.Text()),
              std::vector<std::string>{"Send test failed: SMTP settings are not configured."})
        << c.host.value_or("(none)") << ":" << c.port;
    if (c.password) {
      EXPECT_EQ(log.Text().find(*c.password), std::string::npos);
    }
  }

  test_support::SysLogCapture log;
  jobs::MailMessage message{"Subject line", "body", false, jobs::MailPriority::Normal};
  host::AppConfigs unconfigured;
  EXPECT_FALSE(MailSender().SendEmailAsync(nullptr, &unconfigured));
  EXPECT_FALSE(MailSender().SendEmailAsync(&message, nullptr));
  EXPECT_FALSE(MailSender().SendEmailAsync(&message, &unconfigured));
  host::AppConfigs no_recipient = Settings("PORT", false, false);
  no_recipient.EmailTo = "a@x.com,,b@x.com";
  EXPECT_FALSE(MailSender().SendEmailAsync(&message, &no_recipient));
  EXPECT_EQ(Errors(log.Text()),
            (std::vector<std::string>{
                "Send email (no subject) failed: Missing message or SMTP settings",
                "Send email Subject line failed: Missing message or SMTP settings",
                "Send email Subject line failed: SMTP settings are not configured",
                "Send email Subject line failed: Recipients must contain between one and three "
                "email addresses."}));
}

// A line break in the user name would end MAIL FROM and the From header and start a command or
// header of its own; the send fails before anything connects.
TEST_F(SmtpDeliveryTest, AUserNameWithALineBreakIsNoSenderAddress) {
  host::AppConfigs settings = Settings("STARTTLS_PORT", true, true);
  const std::string login = "user-" + token_;
  settings.SmtpUsername = login + "\r\nRCPT TO:<injected-" + token_ + "@example.com>";
  test_support::SysLogCapture log;
  EXPECT_FALSE(SendTest(settings));
  EXPECT_EQ(Errors(log.Text()),
            std::vector<std::string>{"Send email RAROzurid Test Message failed: Invalid sender "
                                     "email address."});
  EXPECT_TRUE(AuthAttempts(*settings.SmtpUsername).empty());
  EXPECT_TRUE(Mail("injected-" + token_ + "@example.com").empty());
  EXPECT_TRUE(Mail(Recipient()).empty());
}

// A server that accepts the connection and never greets: only the limit ends the send.
TEST_F(SmtpDeliveryTest, ASendStillRunningAfter30SecondsTimesOut) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  auto clock = std::make_shared<jobs_test::VirtualClock>();
  jobs::EngineClock::Set(clock);
  host::AppConfigs settings = Settings("PORT", false, false);
  settings.SmtpHost = "127.0.0.1";
  settings.SmtpPort = ntohs(address.sin_port);
  test_support::SysLogCapture log;
  std::future<bool> sent = std::async(std::launch::async, [&] { return SendTest(settings); });
  ASSERT_TRUE(clock->AwaitSleepers(1));
  clock->Advance(std::chrono::seconds(29));
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock->Advance(std::chrono::seconds(1));
  EXPECT_FALSE(sent.get());
  jobs::EngineClock::Set(nullptr);
  close(listener);
  EXPECT_EQ(Errors(log.Text()),
            std::vector<std::string>{
                "Send email RAROzurid Test Message failed: The operation has timed out."});
}

TEST_F(SmtpDeliveryTest, DeliveredCopiesCarryTheComposedTextsAndHeaders) {
  // A summary with hostile values, then a suspended-backup alert, through STARTTLS with AUTH.
  host::AppConfigs settings = Settings("STARTTLS_PORT", true, true);
  settings.EmailTo = Recipient() + ", second-" + token_ + "@example.org";
  EmailNotificationRequest summary;
  summary.ReportType = "backup_summary";
  summary.ServerName = "evil\r\nBcc: victim@example.com";
  const catalogue::DateTime midnight(2025, 3, 8, 0, 0, 0, 0, docdb::DateTimeKind::Local);
  summary.Period = jobs::EmailReportPeriod{"daily", {midnight, 0}, {midnight.AddDays(1), 0}};
  jobs::EmailDomainReport domain;
  domain.Name = "<script>alert(1)</script>zürich.example";
  domain.Status = "ok";
  summary.Domains = std::vector<jobs::EmailDomainReport>{domain};
  jobs::EmailStorageReport line;
  line.Kind = "data";
  line.Provider = "Local disk";
  line.Location = "{{storage}}";
  summary.Storage = std::vector<jobs::EmailStorageReport>{line};
  test_support::SysLogCapture log;
  ASSERT_TRUE(SendTest(settings, summary)) << log.Text();

  std::vector<Delivered> mail = Mail(Recipient());
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].envelope["rcpt_tos"].size(), 2u);
  jobs_test::ParsedMail parsed = jobs_test::ParseMail(mail[0].raw);
  EXPECT_EQ(parsed.subject, "RAROzurid Daily Summary Report");
  EXPECT_EQ(parsed.from_name, "RAROzurid");
  EXPECT_EQ(parsed.from_address, sink_.Value("USER") + "@localhost");
  EXPECT_EQ(parsed.to, (std::vector<std::pair<std::string, std::string>>{
                           {"rcpt-" + token_, Recipient()},
                           {"second-" + token_, "second-" + token_ + "@example.org"}}));
  for (const std::string& name : parsed.header_names)
    EXPECT_NE(name, "Bcc");
  EXPECT_FALSE(parsed.x_priority.has_value());
  EXPECT_EQ(parsed.mime_type, "text/html");
  EXPECT_EQ(parsed.charset, "utf-8");
  // The sent request was completed by the sender; its message is what arrived.
  EXPECT_EQ(WithoutCarriageReturns(parsed.text),
            WithoutCarriageReturns(jobs::CreateSmtpMessage(summary).Body));
  EXPECT_NE(parsed.text.find("&lt;script&gt;alert(1)&lt;/script&gt;zürich.example"),
            std::string::npos);
  EXPECT_EQ(parsed.text.find("<script>"), std::string::npos);
  EXPECT_NE(parsed.text.find(">{{storage}}<"), std::string::npos);

  SetUp();
  settings.EmailTo = Recipient();
  EmailNotificationRequest alert;
  alert.ReportType = "storage_alert";
  line.Level = "critical";
  alert.Alert = jobs::EmailStorageAlert{true, {line}};
  ASSERT_TRUE(SendTest(settings, alert)) << log.Text();
  mail = Mail(Recipient());
  ASSERT_EQ(mail.size(), 1u);
  parsed = jobs_test::ParseMail(mail[0].raw);
  EXPECT_EQ(parsed.subject, "[Urgent] RAROzurid: Backup Job Suspended");
  EXPECT_EQ(parsed.x_priority, "1");
  EXPECT_EQ(parsed.importance, "high");
  EXPECT_EQ(parsed.mime_type, "text/plain");
  EXPECT_EQ(WithoutCarriageReturns(parsed.text),
            WithoutCarriageReturns(jobs::CreateSmtpMessage(alert).Body));
  EXPECT_EQ(log.Text().find(sink_.Value("PASSWORD")), std::string::npos);
}

}  // namespace
}  // namespace smtp_delivery_test
