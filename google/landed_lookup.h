#pragma once
// Inserts that may have reached Google without an answer ("in doubt": a 5xx answer, a
// transport failure once the request was on its way, a batch part left unanswered) are never
// sent again blindly: the caller's lookup is asked first whether a copy already landed.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace google {

struct LandedItem {
  std::string Id;
  std::string ThreadId;  // Gmail only
};

// Asked before an item whose earlier send may have reached Google goes again: the item as
// Google holds it when a copy already landed (it is then not sent again), none otherwise.
using LandedLookup = std::function<std::optional<LandedItem>(size_t position, std::stop_token)>;

class GoogleApiBase;

// What the lookup says of an item in doubt. A lookup that fails cannot tell (Unknown, logged):
// such an item may be there and is not sent again.
enum class Landed { Found, NotFound, Unknown };
Landed AskLanded(const GoogleApiBase& api, const LandedLookup& landed, size_t position,
                 std::stop_token stop);

// 500, 502, 503 and 504: Google may have done the work before it failed.
bool IsInDoubtStatus(long status);
// An API error of such a status, or a transport failure other than one that happened before
// anything was sent (name resolution, connecting, the TLS handshake). A failure while stop is
// requested is a cancellation, never in doubt.
bool IsInDoubt(const std::exception& error, const std::stop_token& stop);

}  // namespace google
