/*
 * Cuts a version key apart by plain text search rather than JSON parsing, then converts the digits
 * with a full 64-bit range check. Both outputs are reset first, so a failure does not leave a
 * caller's earlier values in them.
 */
#include "catalogue/drive_version_key.h"

#include <charconv>
#include <cstdint>

namespace catalogue {
namespace {

bool DriveKeyIsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool DriveKeyParseInt64(std::string_view text, int64_t& value) {
  while (!text.empty() && DriveKeyIsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && DriveKeyIsBlank(text.back()))
    text.remove_suffix(1);
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative))
    text.remove_prefix(1);
  // The empty test must come before front(); a second sign, as in "--5", also stops here.
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return false;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size())
    return false;
  constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
  // The negative side reaches one further: 9223372036854775808 passes only with a minus sign.
  if (magnitude > kLargest + (negative ? 1 : 0))
    return false;
  // Negating in unsigned arithmetic avoids signed overflow for INT64_MIN.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

bool TryParseDriveVersionKey(std::string_view key, std::string& file_id, int64_t& version) {
  file_id.clear();
  version = 0;
  size_t marker = key.find(kDriveVersionKeyMarker);
  if (marker == std::string_view::npos || marker == 0)
    return false;
  // For abc{"$numberLong":"42"} marker is 3, digits is 19 and close is 21.
  size_t digits = marker + kDriveVersionKeyMarker.size();
  size_t close = key.find("\"}", digits);
  if (close == std::string_view::npos || close == digits)
    return false;
  file_id.assign(key.substr(0, marker));
  int64_t parsed = 0;
  if (!DriveKeyParseInt64(key.substr(digits, close - digits), parsed))
    return false;
  version = parsed;
  return true;
}

}  // namespace catalogue
