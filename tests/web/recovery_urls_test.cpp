// Which console and service addresses password recovery accepts, and the base a reset link is
// built on.
#include "web/api/recovery_urls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace web {
namespace {

TEST(RecoveryUrlsTest, TheLinkBaseIsAnAbsoluteHttpUrlWithoutItsTrailingSlashes) {
  struct Case {
    std::string console_url;
    // None means the address is refused as a base.
    std::optional<std::string> base;
  };
  // Accepted addresses keep their case, port and path and lose every trailing slash. Refused are a
  // missing or different scheme, a query, a fragment, a user name, a blank and a line break. Text
  // appended after a query or fragment would become part of it instead of extending the path.
  const std::vector<Case> cases = {
      {"https://console.example:2000/", "https://console.example:2000"},
      {"http://192.168.1.5:2000", "http://192.168.1.5:2000"},
      {"HTTPS://Console.Example/backup//", "HTTPS://Console.Example/backup"},
      {"http://[::1]:2000/", "http://[::1]:2000"},
      {"", std::nullopt},
      {"console.example:2000", std::nullopt},
      {"/console", std::nullopt},
      {"ftp://console.example", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://console.example/?next=evil", std::nullopt},
      {"https://console.example/#x", std::nullopt},
      {"https://user:pw@console.example/", std::nullopt},
      {"https://console example/", std::nullopt},
      {"https://console.example/\r\nX: y", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResetLinkBase(c.console_url), c.base) << c.console_url;
}

TEST(RecoveryUrlsTest, TheServiceIsReachedOverHttpsOrOnThisMachine) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://svc.example/d5ura/v1/Account/RetrivePassword", true},
      {"http://127.0.0.1:8080/d5ura/v1/Account/RetrivePassword", true},
      {"http://LOCALHOST/x", true},
      {"http://svc.example/x", false},
      {"http://127.0.0.2/x", false},
      {"ftp://localhost/x", false},
      {"", false},
      {"/d5ura/v1/Account/RetrivePassword", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsRecoveryServiceUrl(c.url), c.accepted) << c.url;
}

}  // namespace
}  // namespace web
