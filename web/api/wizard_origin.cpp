/*
 * Judges whether a peer address is local enough for the setup wizard. LocalInterfacePrefixes takes
 * a snapshot of the machine's IPv6 networks; IsWizardOriginAllowed tries the fixed address ranges
 * first and that snapshot last. The decision depends only on its arguments, and text that does not
 * parse as an address is refused unless remote use is allowed.
 */
#include "web/api/wizard_origin.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>

namespace web {
namespace {

// One bit less doubles what is admitted: a /48 would cover 65536 networks of size /64.
constexpr int kShortestPrefix = 64;
// Not in every libc's <net/if_arp.h>.
constexpr int kArphrdIp6Gre = 823;

// The link type the kernel gives the interface; tunnels carry their own types.
bool IsTunnel(const char* name, unsigned flags) {
  if (flags & IFF_POINTOPOINT)
    return true;
  std::ifstream in(std::string("/sys/class/net/") + name + "/type");
  int type = 0;
  if (!(in >> type))
    return false;
  switch (type) {
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case kArphrdIp6Gre:
    case ARPHRD_NONE:
      return true;
    default:
      return false;
  }
}

// Counts the leading one bits and stops at the first zero: seven bytes of ff followed by f0 give 7
// * 8 + 4 = 60.
int PrefixLength(const sockaddr_in6* mask) {
  int length = 0;
  for (uint8_t byte : mask->sin6_addr.s6_addr) {
    for (int bit = 7; bit >= 0 && (byte >> bit) & 1; --bit)
      ++length;
    if (byte != 0xff)
      break;
  }
  return length;
}

// Compares whole bytes first, then the leftover bits. A length of 128 returns before a[16], which
// would lie past the address.
bool SamePrefix(const uint8_t* a, const uint8_t* b, int length) {
  int whole = length / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0)
    return false;
  int rest = length % 8;
  if (rest == 0)
    return true;
  // For length 60, rest is 4, and the cast cuts 0xff0 down to 0xf0.
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::vector<InterfacePrefix> LocalInterfacePrefixes() {
  std::vector<InterfacePrefix> prefixes;
  ifaddrs* list = nullptr;
  // On failure the list is empty, so no global IPv6 address can match it later.
  if (getifaddrs(&list) != 0)
    return prefixes;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET6 || !it->ifa_netmask)
      continue;
    InterfacePrefix prefix;
    std::memcpy(prefix.address.data(),
                reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr.s6_addr, 16);
    prefix.prefix_length = PrefixLength(reinterpret_cast<const sockaddr_in6*>(it->ifa_netmask));
    prefix.up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
    prefix.tunnel = IsTunnel(it->ifa_name, it->ifa_flags);
    prefixes.push_back(prefix);
  }
  // The entries hold copies, so the system's list can be released here.
  freeifaddrs(list);
  return prefixes;
}

bool IsWizardOriginAllowed(const std::string& address, bool allow_remote,
                           const std::vector<InterfacePrefix>& interfaces) {
  if (allow_remote)
    return true;
  std::string text = address;
  if (size_t zone = text.find('%'); zone != std::string::npos)
    text.erase(zone);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  uint8_t v4[4];
  in6_addr v6{};
  bool is_v4 = inet_pton(AF_INET, text.c_str(), v4) == 1;
  if (!is_v4) {
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
      return false;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
      std::memcpy(v4, v6.s6_addr + 12, 4);
      is_v4 = true;
    }
  }
  if (is_v4) {
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) ||
           (v4[0] == 192 && v4[1] == 168);
  }
  const uint8_t* bytes = v6.s6_addr;
  // The mask ignores the lowest bit, so first bytes fc and fd both count as unique-local.
  if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) || (bytes[0] & 0xfe) == 0xfc)
    return true;
  for (const InterfacePrefix& prefix : interfaces) {
    // The upper bound keeps SamePrefix within the 16 address bytes.
    if (!prefix.up || prefix.tunnel || prefix.prefix_length < kShortestPrefix ||
        prefix.prefix_length > 128)
      continue;
    if (SamePrefix(bytes, prefix.address.data(), prefix.prefix_length))
      return true;
  }
  return false;
}

}  // namespace web
