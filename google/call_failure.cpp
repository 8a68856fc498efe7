/*
 * Turns a caught exception into a failure kind and a message, going by its dynamic type and the
 * stop token, and holds two small text helpers.
 */
#include "google/call_failure.h"

#include <algorithm>
#include <cctype>

#include "google/google_api_exception.h"
#include "google/media_downloader.h"
#include "host/operation_canceled_exception.h"

namespace google {

CallFailure DescribeCallFailure(const std::exception& error, const std::stop_token& stop,
                                std::string_view other_prefix) {
  // Must precede the cancellation test: a cancellation that counts as an interrupted request would
  // otherwise read "User canceled".
  if (IsInterruptedRequest(error, stop)) {
    return {CallFailureKind::Interrupted, std::string("Network timeout(") + error.what() + ")"};
  }
  if (dynamic_cast<const host::OperationCanceledException*>(&error) != nullptr) {
    return {CallFailureKind::Canceled, "User canceled"};
  }
  if (auto* api = dynamic_cast<const GoogleApiException*>(&error)) {
    // Tested before the status, so that a daily-limit refusal carrying a 403 keeps its own
    // message.
    if (api->IsDailyLimitRefusal())
      return {CallFailureKind::Api, error.what()};
    if (api->HttpStatus() == 403)
      return {CallFailureKind::Api, "Access Forbidden: Check your permissions."};
    return {CallFailureKind::Api, std::string("A Google API error occurred: ") + error.what()};
  }
  return {CallFailureKind::Other, std::string(other_prefix) + error.what()};
}

std::string ItemNumber(size_t position) {
  // Position 8 gives "09", position 9 gives "10".
  std::string n = std::to_string(position + 1);
  return n.size() < 2 ? "0" + n : n;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  // With both strings empty the search returns text.end(), so the second test is what makes an
  // empty part count as contained.
  return it != text.end() || part.empty();
}

}  // namespace google
