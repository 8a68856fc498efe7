// Requests through real proxies of every supported kind, with and without credentials, to
// plain and TLS targets; wrong credentials end in an answer or an error, never in a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/http_client.h"
#include "host/network_throttling.h"
#include "host/proxy_helper.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace host {
namespace {

using test_support::TestServer;

std::string Target(bool tls, const std::string& host = "127.0.0.1") {
  TestServer endpoint("http-endpoint");
  return (tls ? "https://" : "http://") + host + ":" +
         endpoint.Value(tls ? "HTTPS_PORT" : "HTTP_PORT") + "/echo";
}

// One file with the test certificates of the endpoint and of the TLS proxy.
std::string TestCertificates() {
  static test_support::TempFolder folder;
  static std::string path = [] {
    std::string out = (folder.Path() / "ca.pem").string();
    std::ofstream bundle(out);
    for (const char* server : {"http-endpoint", "tinyproxy"}) {
      std::ifstream in(TestServer(server).Value("CA_FILE"));
      bundle << in.rdbuf();
    }
    return out;
  }();
  return path;
}

HttpClientOptions Through(const std::string& proxy_text) {
  HttpClientOptions options;
  options.proxy = ProxyHelper::CreateWebProxy(proxy_text);
  options.ca_file = TestCertificates();
  // A hang shows up as a time-out error rather than a stuck test.
  options.overall_timeout = std::chrono::seconds(30);
  return options;
}

struct ProxyKind {
  const char* name;
  std::function<std::string()> url;  // the proxy setting text
  bool tls_target_host_name = false;
};

std::string Port(const char* server, const char* key) {
  return TestServer(server).Value(key);
}

std::vector<ProxyKind> Kinds() {
  return {
      {"http", [] { return "http://127.0.0.1:" + Port("tinyproxy", "PORT"); }},
      {"http_auth",
       [] {
         TestServer s("tinyproxy");
         return "http://" + s.Value("USER") + ":" + s.Value("PASSWORD") +
                "@127.0.0.1:" + s.Value("AUTH_PORT");
       }},
      {"https", [] { return "https://127.0.0.1:" + Port("tinyproxy", "HTTPS_PORT"); }},
      {"https_auth",
       [] {
         TestServer s("tinyproxy");
         return "HTTPS://" + s.Value("USER") + ":" + s.Value("PASSWORD") +
                "@127.0.0.1:" + s.Value("HTTPS_AUTH_PORT") + "/";
       }},
      {"socks4", [] { return "socks4://127.0.0.1:" + Port("socks", "SOCKS4_PORT"); }},
      {"socks4a", [] { return "socks4a://127.0.0.1:" + Port("socks", "SOCKS4A_PORT"); }, true},
      {"socks5", [] { return "socks5://127.0.0.1:" + Port("socks", "SOCKS5_PORT"); }, true},
      {"socks5_auth",
       [] {
         TestServer s("socks");
         return "socks5://" + s.Value("SOCKS5_USER") + ":" + s.Value("SOCKS5_PASSWORD") +
                "@127.0.0.1:" + s.Value("SOCKS5_AUTH_PORT");
       },
       true},
  };
}

class ProxyConnectionTest : public ::testing::TestWithParam<ProxyKind> {};

TEST_P(ProxyConnectionTest, ReachesPlainAndTlsTargets) {
  const ProxyKind& kind = GetParam();
  HttpClient client(Through(kind.url()));
  for (bool tls : {false, true}) {
    HttpRequest request;
    request.method = "POST";
    request.url = Target(tls);
    request.body = "through " + std::string(kind.name);
    HttpResponse response = client.Send(request);
    ASSERT_EQ(response.status, 200) << (tls ? "tls" : "plain");
    EXPECT_NE(response.body.find("through " + std::string(kind.name)), std::string::npos);
  }
  if (kind.tls_target_host_name) {
    // The proxy resolves the name: the certificate is checked against "localhost".
    HttpRequest request;
    request.url = Target(true, "localhost");
    EXPECT_EQ(client.Send(request).status, 200);
  }
}

TEST_P(ProxyConnectionTest, ThrottledClientGoesThroughTheProxy) {
  auto proxy = ProxyHelper::CreateWebProxy(GetParam().url());
  HttpClientOptions options = NetworkThrottling::CreateHandler(proxy)->Options();
  options.ca_file = TestCertificates();
  HttpClient client(options);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + Port("http-endpoint", "HTTP_PORT") + "/bytes/300000";
  HttpResponse response = client.Send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 300000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProxyConnectionTest, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyConnectionTest, Socks4aSendsTheHostNameToTheProxy) {
  HttpClient client(Through("socks4a://127.0.0.1:" + Port("socks", "SOCKS4A_PORT")));
  HttpRequest request;
  request.url = Target(false, "localhost");
  ASSERT_EQ(client.Send(request).status, 200);
  std::ifstream log(TestServer("socks").Value("SOCKS4A_LOG"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("CONNECT localhost:" + Port("http-endpoint", "HTTP_PORT")), std::string::npos)
      << text;
}

// What the proxies answer when the credentials are wrong or missing.
struct RefusalCase {
  const char* name;
  std::function<std::string()> url;
  bool tls_target;
  long status;             // the proxy's answer to a plain request, or 0
  const char* error_part;  // for an error: a piece of its message
};

class ProxyRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProxyRefusalTest, AnswersOrFailsWithoutHanging) {
  const RefusalCase& c = GetParam();
  HttpClient client(Through(c.url()));
  HttpRequest request;
  request.url = Target(c.tls_target);
  if (c.status != 0) {
    EXPECT_EQ(client.Send(request).status, c.status);
    return;
  }
  try {
    client.Send(request);
    FAIL() << "no error";
  } catch (const HttpException& e) {
    EXPECT_FALSE(e.IsTimeout()) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
  }
}

std::string TinyproxyAuth(const char* port_key, const char* scheme, const std::string& user) {
  return std::string(scheme) + "://" + user + "@127.0.0.1:" + Port("tinyproxy", port_key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefusalTest,
    ::testing::Values(
        // The proxy's own refusal of a forwarded request is its answer.
        RefusalCase{"http_wrong_password",
                    [] { return TinyproxyAuth("AUTH_PORT", "http", "proxyuser:wrong"); }, false,
                    401, nullptr},
        RefusalCase{"http_no_credentials",
                    [] { return "http://127.0.0.1:" + Port("tinyproxy", "AUTH_PORT"); }, false, 407,
                    nullptr},
        // A refused tunnel is a transport failure.
        RefusalCase{"connect_wrong_password",
                    [] { return TinyproxyAuth("AUTH_PORT", "http", "proxyuser:wrong"); }, true, 0,
                    "401"},
        RefusalCase{"connect_no_credentials",
                    [] { return "http://127.0.0.1:" + Port("tinyproxy", "AUTH_PORT"); }, true, 0,
                    "407"},
        RefusalCase{"https_proxy_connect_wrong_password",
                    [] { return TinyproxyAuth("HTTPS_AUTH_PORT", "https", "proxyuser:wrong"); },
                    true, 0, "401"},
        RefusalCase{"socks5_wrong_password",
                    [] {
                      return "socks5://socksuser:wrong@127.0.0.1:" +
                             Port("socks", "SOCKS5_AUTH_PORT");
                    },
                    false, 0, "SOCKS5"},
        RefusalCase{"socks5_no_credentials",
                    [] { return "socks5://127.0.0.1:" + Port("socks", "SOCKS5_AUTH_PORT"); }, false,
                    0, "authentication"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyConnectionTest, EnvironmentProxiesAreIgnored) {
  // A proxy that does not exist, named by the environment, must not be tried.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  ProxyHelper::ConfigureDefaultProxy("");
  HttpClient client({});
  HttpRequest request;
  request.url = Target(false);
  HttpResponse response = client.Send(request);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(response.status, 200);
}

}  // namespace
}  // namespace host
