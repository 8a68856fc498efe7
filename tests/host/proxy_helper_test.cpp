// The proxy setting text: which texts name which proxy, which are refused, and what the
// process default and the client factories make of them.
#include "host/proxy_helper.h"

#include <gtest/gtest.h>

#include "host/proxy_http_client_factory.h"

namespace host {
namespace {

struct ProxyCase {
  const char* text;
  const char* address;  // nullptr: refused with the format message
  std::optional<NetworkCredential> credentials;
};

std::ostream& operator<<(std::ostream& out, const ProxyCase& c) {
  return out << '"' << c.text << '"';
}

class CreateWebProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CreateWebProxyTest, BuildsAddressAndCredentialsOrRefuses) {
  const ProxyCase& c = GetParam();
  if (c.address == nullptr) {
    try {
      ProxyHelper::CreateWebProxy(c.text);
      FAIL() << "accepted";
    } catch (const ProxyFormatException& e) {
      EXPECT_STREQ(e.what(),
                   "Proxy must be an HTTP, HTTPS, SOCKS4, SOCKS4A, or SOCKS5 URL without a path, "
                   "query, or fragment.");
    }
    return;
  }
  std::optional<WebProxy> proxy = ProxyHelper::CreateWebProxy(c.text);
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(proxy->address, c.address);
  EXPECT_EQ(proxy->credentials, c.credentials);
  EXPECT_FALSE(proxy->bypass_on_local);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CreateWebProxyTest,
    ::testing::Values(
        ProxyCase{"http://proxy.local:3128", "http://proxy.local:3128/", std::nullopt},
        ProxyCase{"http://proxy.local:3128/", "http://proxy.local:3128/", std::nullopt},
        ProxyCase{"  http://proxy.local:3128  ", "http://proxy.local:3128/", std::nullopt},
        ProxyCase{"https://10.0.0.1:443", "https://10.0.0.1:443/", std::nullopt},
        ProxyCase{"SOCKS5://127.0.0.1:1080", "socks5://127.0.0.1:1080/", std::nullopt},
        ProxyCase{"socks4://h:1", "socks4://h:1/", std::nullopt},
        ProxyCase{"Socks4a://h:1", "socks4a://h:1/", std::nullopt},
        ProxyCase{"http://[::1]:8080", "http://[::1]:8080/", std::nullopt},
        ProxyCase{"http://proxy.local", "http://proxy.local/", std::nullopt},
        // Percent-decoding of the user information; only the first ":" splits it.
        ProxyCase{"http://us%40er:pa%3Ass@h:8080", "http://h:8080/",
                  NetworkCredential{"us@er", "pa:ss", ""}},
        ProxyCase{"socks5://user:a:b:c@h:1080/", "socks5://h:1080/",
                  NetworkCredential{"user", "a:b:c", ""}},
        ProxyCase{"http://alone@h:8080", "http://h:8080/", NetworkCredential{"alone", "", ""}},
        ProxyCase{"http://user:@h:8080", "http://h:8080/", NetworkCredential{"user", "", ""}},
        ProxyCase{"http://%20sp%20:p%25w@h:1", "http://h:1/", NetworkCredential{" sp ", "p%w", ""}},
        // Refused.
        ProxyCase{"ftp://h:21", nullptr, std::nullopt},
        ProxyCase{"socks6://h:1", nullptr, std::nullopt},
        ProxyCase{"proxy.local:3128", nullptr, std::nullopt},
        ProxyCase{"//proxy.local:3128", nullptr, std::nullopt},
        ProxyCase{"http://h:8080/path", nullptr, std::nullopt},
        ProxyCase{"http://h:8080//", nullptr, std::nullopt},
        ProxyCase{"http://h:8080/?q=1", nullptr, std::nullopt},
        ProxyCase{"http://h:8080/#top", nullptr, std::nullopt},
        ProxyCase{"http://:8080", nullptr, std::nullopt},
        ProxyCase{"http://h:port", nullptr, std::nullopt},
        ProxyCase{"http://", nullptr, std::nullopt},
        ProxyCase{"not a url", nullptr, std::nullopt}));

TEST(ProxyHelperTest, BlankTextsNameNoProxy) {
  for (const char* text : {"", " ", "\t\r\n "}) {
    EXPECT_FALSE(ProxyHelper::CreateWebProxy(text).has_value()) << '"' << text << '"';
  }
}

TEST(ProxyHelperTest, SupportedSchemesIgnoreCase) {
  for (const char* scheme : {"http", "HTTPS", "socks4", "SOCKS4A", "Socks5"}) {
    EXPECT_TRUE(ProxyHelper::IsSupportedScheme(scheme)) << scheme;
  }
  for (const char* scheme : {"", "ftp", "socks", "socks5h", "https "}) {
    EXPECT_FALSE(ProxyHelper::IsSupportedScheme(scheme)) << scheme;
  }
}

TEST(ProxyHelperTest, DefaultProxyIsReplacedOnlyByAcceptedTexts) {
  auto set = ProxyHelper::ConfigureDefaultProxy("http://u:p@h:3128");
  EXPECT_EQ(ProxyHelper::DefaultProxy(), set);
  EXPECT_EQ(set->address, "http://h:3128/");

  EXPECT_THROW(ProxyHelper::ConfigureDefaultProxy("ftp://h:21"), ProxyFormatException);
  EXPECT_EQ(ProxyHelper::DefaultProxy(), set);

  // No proxy: an empty one, so that clients connect directly.
  auto direct = ProxyHelper::ConfigureDefaultProxy("  ");
  EXPECT_TRUE(direct->address.empty());
  EXPECT_FALSE(direct->credentials.has_value());
  EXPECT_EQ(ProxyHelper::DefaultProxy(), direct);
}

TEST(ProxyHttpClientFactoryTest, ThrottledAndPlainClients) {
  WebProxy proxy{"http://h:3128/", NetworkCredential{"u", "p", ""}, false};
  auto plain = ProxyHttpClientFactory::Create(proxy, false);
  EXPECT_EQ(plain->WithoutThrottling(), plain);
  auto plain_client = plain->CreateHttpClient();
  EXPECT_FALSE(plain_client->Options().throttled);
  EXPECT_FALSE(plain_client->Options().follow_redirects);
  EXPECT_FALSE(plain_client->Options().decompress);
  EXPECT_EQ(plain_client->Options().overall_timeout, std::chrono::seconds(100));
  EXPECT_EQ(plain_client->Options().proxy, proxy);

  auto throttled = ProxyHttpClientFactory::Create(proxy, true);
  auto throttled_client = throttled->CreateHttpClient();
  EXPECT_TRUE(throttled_client->Options().throttled);
  EXPECT_FALSE(throttled_client->Options().follow_redirects);
  EXPECT_FALSE(throttled_client->Options().overall_timeout.has_value());
  EXPECT_EQ(throttled_client->Options().proxy, proxy);

  auto unthrottled = throttled->WithoutThrottling();
  EXPECT_NE(unthrottled, throttled);
  EXPECT_FALSE(unthrottled->Throttled());
  EXPECT_EQ(unthrottled->Proxy(), proxy);

  // Without a proxy of its own a factory's clients connect directly.
  auto none = ProxyHttpClientFactory::Create(std::nullopt, false)->CreateHttpClient();
  ASSERT_TRUE(none->Options().proxy.has_value());
  EXPECT_TRUE(none->Options().proxy->address.empty());
}

}  // namespace
}  // namespace host
