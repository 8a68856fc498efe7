#pragma once
// Who may use the setup wizard, by the socket's peer address (never a forwarded header):
// loopback, the private IPv4 ranges, IPv6 link-local and unique-local addresses, and a global
// IPv6 address only inside an on-link prefix of /64 or longer of an interface that is up and is
// no tunnel (a tunnel's short prefix would admit much of the Internet).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct InterfacePrefix {
  std::array<uint8_t, 16> address{};
  int prefix_length = 0;
  bool up = false;
  bool tunnel = false;
};

// The IPv6 addresses of this machine's interfaces with their prefixes.
std::vector<InterfacePrefix> LocalInterfacePrefixes();

// `address` as the socket gives it ("192.168.1.5", "::ffff:10.0.0.1", "fe80::1%eth0").
bool IsWizardOriginAllowed(const std::string& address, bool allow_remote,
                           const std::vector<InterfacePrefix>& interfaces);

}  // namespace web
