#pragma once
// The fixed texts into which the wrappers turn the failure of a call as a whole, checked in
// this order: an interrupted request (time-out, or stop fired mid-request) "Network timeout(
// <message>)"; any other cancellation "User canceled"; a spent daily quota its own message
// (kDailyQuotaSpentText first); an API error "Access Forbidden: Check your permissions." for
// 403, else "A Google API error occurred: <message>"; anything else other_prefix followed by
// the message.
#include <exception>
#include <stop_token>
#include <string>
#include <string_view>

namespace google {

enum class CallFailureKind { Interrupted, Canceled, Api, Other };

struct CallFailure {
  CallFailureKind kind;
  std::string text;
};

CallFailure DescribeCallFailure(const std::exception& error, const std::stop_token& stop,
                                std::string_view other_prefix);

// Position p as a 1-based number with at least two digits: 0 -> "01", 119 -> "120".
std::string ItemNumber(size_t position);

bool ContainsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace google
