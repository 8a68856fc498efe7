// Per-client limits count an IPv6 client by its /64, so that one client cannot escape them by
// taking a new address for every attempt, and an IPv4 client by its address.
#include <gtest/gtest.h>

#include "web/api/client_key.h"

namespace web {
namespace {

TEST(ClientKeyTest, CountsIPv6ClientsByTheirNetwork) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientKey(c.address), c.key) << c.address;
  EXPECT_NE(ClientKey("2001:db8:1:2::1"), ClientKey("2001:db8:1:3::1"));
}

}  // namespace
}  // namespace web
