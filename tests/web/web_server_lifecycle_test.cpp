// WebServerHelper as the job engine drives it: start, stop, restart and their failures, and
// the completion that only a server ending on its own (or a failed restart) may fault.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "tests/support/temp_folder.h"
#include "tests/web/support_http_client.h"
#include "tests/web/support_ws_client.h"
#include "tests/web/support_tls_files.h"
#include "web/web_server_helper.h"

namespace web {
namespace {

// A listening socket on a free loopback port, held for the test.
class HeldPort {
 public:
  // The address is zeroed, so the port is 0 and the kernel picks a free one when binding;
  // getsockname then reads back which one it was. Both steps must come before port_ is filled in.
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { Release(); }
  // May be called more than once. Setting fd_ to -1 keeps the destructor from closing the number
  // again, which by then could belong to another open file or socket.
  void Release() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  // Still gives the number after Release, which the restart test relies on.
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Returns a port that was free a moment ago: the number is read first, then the socket closes as
// held goes out of scope, leaving the port for the server to bind.
int FreePort() {
  HeldPort held;
  return held.Port();
}

// Gives the message of the exception nested in this one, or an empty string when there is none,
// since rethrow_if_nested then simply returns.
std::string NestedMessage(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return inner.what();
  }
  return {};
}

class WebServerLifecycleTest : public ::testing::Test {
 protected:
  // The options are process-wide, so each test puts back the ones it found; otherwise later tests
  // would run with a settings file from a deleted folder.
  void SetUp() override { saved_ = host::RuvGlobals::Options; }
  void TearDown() override { host::RuvGlobals::Options = saved_; }

  // Writes a fresh settings file and installs its options globally. A running helper is not
  // touched, but its next restart uses the new values, which is how the restart test moves a
  // server to another port. The password goes into the JSON unescaped, so it must hold no quotes
  // or backslashes.
  void Configure(int port, bool ssl = false, const std::string& cert_password = "") {
    std::filesystem::path file = folder_.Path() / "appsettings.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadSettings reads it.
    std::ofstream(file) << R"({"Setting":{"IsInit":true,"Port":)" << port << R"(,"SSL":)"
                        << (ssl ? "true" : "false") << R"(,"CertFile":")"
                        << (folder_.Path() / "server.pfx").string() << R"(","CertPwd":")"
                        << cert_password << R"("},"Storage":{"IndexDBPath":")"
                        << (folder_.Path() / "index").string() << R"("}})";
    auto options = std::make_shared<host::OptionHelper>(file.string());
    options->LoadSettings();
    host::RuvGlobals::Options = options;
  }

  // Polls without waiting. A completion that holds an exception counts as ready, so false means
  // finished or faulted alike.
  static bool Pending(const std::shared_future<void>& completion) {
    return completion.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  }

  test_support::TempFolder folder_;
  std::shared_ptr<host::OptionHelper> saved_;
};

TEST_F(WebServerLifecycleTest, StartsServesAndStops) {
  int port = FreePort();
  Configure(port);
  WebServerHelper helper;
  helper.StartWebServerAsync();
  // The server has to listen on both the IPv4 and the IPv6 loopback address.
  for (const char* address : {"127.0.0.1", "::1"}) {
    auto response = web_test::Request(port, web_test::Get("/unknown.html"), address);
    ASSERT_TRUE(response) << address;
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "<h1>404 - Not Found</h1><br>RAROzurid/1.0.9.11");
    EXPECT_EQ(response->Header("server"), "BackupMirt/1.0.0");
    EXPECT_FALSE(response->Header("date").empty());
  }
  helper.StopWebServerAsync();
  // A refused connection right after the call shows that the port is already closed when the stop
  // returns. The second stop then has nothing to end and must not throw.
  EXPECT_THROW(web_test::RawConnection("127.0.0.1", port), std::runtime_error);
  helper.StopWebServerAsync();
  EXPECT_TRUE(Pending(helper.Completion())) << "an ordinary stop leaves the completion pending";
}

// Every server the helper builds has the status channel: an upgrade there meets its gate (a
// path without a module would answer the 404 page).
TEST_F(WebServerLifecycleTest, EveryServerItBuildsHasTheStatusChannel) {
  int port = FreePort();
  Configure(port);
  WebServerHelper helper;
  helper.StartWebServerAsync();
  // The restart at the end of the first pass makes the second pass meet a newly built server. The
  // one at the end of the second pass is undone by the final stop.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "after a restart");
    web_test::WsTestClient client(port, {});
    EXPECT_EQ(client.HandshakeStatus(), 403);
    // The same path without an upgrade has no page behind it, so it gives the ordinary 404 and not
    // the gate's 403.
    auto plain = web_test::Request(port, web_test::Get("/status"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 404);
    helper.RestartWebServerAsync();
  }
  helper.StopWebServerAsync();
}

TEST_F(WebServerLifecycleTest, ASecondStartFailsAndTheFirstServerGoesOn) {
  int port = FreePort();
  Configure(port);
  WebServerHelper helper;
  helper.StartWebServerAsync();
  try {
    helper.StartWebServerAsync();
    FAIL() << "a second start must fail";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Web server is already running.");
  }
  // The refused second start must leave the first server listening and answering.
  auto response = web_test::Request(port, web_test::Get("/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(WebServerLifecycleTest, APortInUseIsNamed) {
  HeldPort held;
  Configure(held.Port());
  WebServerHelper helper;
  try {
    helper.StartWebServerAsync();
    FAIL() << "the start must fail";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Web port already in use: " + std::to_string(held.Port()) + ".");
  }
}

TEST_F(WebServerLifecycleTest, AWrongCertificatePasswordFailsBeforeThePortIsChecked) {
  // Two things are wrong at once, the port is taken and the password does not open the file, so
  // the error that comes out shows which check runs first.
  HeldPort held;
  web_test::WriteSelfSignedPkcs12(folder_.Path() / "server.pfx", "right");
  Configure(held.Port(), /*ssl=*/true, "wrong");
  WebServerHelper helper;
  try {
    helper.StartWebServerAsync();
    FAIL() << "the start must fail";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Unable to load the configured TLS certificate.");
    EXPECT_FALSE(NestedMessage(error).empty()) << "the cause is kept";
  }
}

TEST_F(WebServerLifecycleTest, ServesHttpsWithTheConfiguredCertificate) {
  int port = FreePort();
  web_test::WriteSelfSignedPkcs12(folder_.Path() / "server.pfx", "p@ss word");
  // The password has a space and an @, so it must pass from the settings to the certificate loader
  // unchanged. The certificate file is written to the path that Configure puts in the settings.
  Configure(port, /*ssl=*/true, "p@ss word");
  WebServerHelper helper;
  helper.StartWebServerAsync();
  std::string headers;
  EXPECT_EQ(web_test::HttpsGetStatus(port, "/login.html", nullptr, &headers), 200);
  EXPECT_NE(headers.find("Strict-Transport-Security"), std::string::npos);
}

TEST_F(WebServerLifecycleTest, ARestartOntoATakenPortFaultsTheCompletion) {
  int port = FreePort();
  Configure(port);
  WebServerHelper helper;
  helper.StartWebServerAsync();
  helper.RestartWebServerAsync();
  EXPECT_TRUE(Pending(helper.Completion())) << "a good restart leaves the completion pending";
  HeldPort held;
  Configure(held.Port());
  // Fails in two places: the caller gets the exception, and the completion gets it as well.
  EXPECT_THROW(helper.RestartWebServerAsync(), std::runtime_error);
  // Fatal on purpose, because get() on a pending future would block the test for good.
  ASSERT_FALSE(Pending(helper.Completion()));
  try {
    helper.Completion().get();
    FAIL() << "the completion must fault";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Web port already in use: " + std::to_string(held.Port()) + ".");
  }
  // The restart stops the old server before it finds the new port taken, so after a failed restart
  // nothing is listening on either side.
  EXPECT_THROW(web_test::RawConnection("127.0.0.1", port), std::runtime_error)
      << "the old server was stopped";
  // The options still name this port, so once it is free the next start succeeds on it.
  held.Release();
  helper.StartWebServerAsync();
  EXPECT_FALSE(Pending(helper.Completion())) << "a later start does not reset the completion";
}

}  // namespace
}  // namespace web
