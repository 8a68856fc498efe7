#pragma once
// The key under which per-client limits count a client: its IPv4 address, or the /64 network of
// an IPv6 one, since a single IPv6 client commonly holds a whole /64 and could otherwise take a
// fresh address for every attempt.
#include <string>

namespace web {

std::string ClientKey(const std::string& address);

}  // namespace web
