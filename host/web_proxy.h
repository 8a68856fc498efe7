#pragma once
// A proxy for outbound connections: its address and optional credentials. Immutable once made;
// ProxyHelper builds it from the proxy setting text.
#include <optional>
#include <string>

namespace host {

struct NetworkCredential {
  std::string user_name;
  std::string password;
  std::string domain;  // always empty here; kept for the record's shape
  bool operator==(const NetworkCredential&) const = default;
};

struct WebProxy {
  // scheme://host:port/ with no user information; empty means "no proxy: connect directly".
  std::string address;
  std::optional<NetworkCredential> credentials;
  bool bypass_on_local = false;
  bool operator==(const WebProxy&) const = default;
};

}  // namespace host
