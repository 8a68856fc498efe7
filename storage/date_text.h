#pragma once
// Date texts of the storage wire formats: ISO 8601 with offset (side files, Cloud Storage)
// and the HTTP date of Last-Modified headers (S3, Azure).
#include <optional>
#include <string>
#include <string_view>

#include "storage/blob_properties.h"

namespace storage {

// "2024-06-01T10:15:30.1230000+00:00".
std::string FormatIso8601(const DateTimeOffset& value);
// Accepts "Z" or "+hh:mm"/"-hh:mm" and any number of fraction digits; none when malformed.
std::optional<DateTimeOffset> ParseIso8601(std::string_view text);
// "Sat, 01 Jun 2024 10:15:30 GMT"; none when malformed.
std::optional<DateTimeOffset> ParseHttpDate(std::string_view text);

}  // namespace storage
