#pragma once
// The two addresses that password recovery relies on, checked as the HTTP client will read
// them: the console's own origin, from which reset links are built (never from the request's
// Host header), and the outside recovery service, which is sent those links.
#include <optional>
#include <string>

namespace web {

// The link's base: ConsoleUrl without its trailing "/"s, when it is an absolute http or https
// URL with a host and without user, query or fragment; none otherwise.
std::optional<std::string> ResetLinkBase(const std::string& console_url);
// HTTPS, or plain HTTP to this machine by name or IPv4 loopback address only: the request
// carries a live reset link.
bool IsRecoveryServiceUrl(const std::string& url);

}  // namespace web
