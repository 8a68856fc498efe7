#pragma once
// Splits the key of a Drive or shared-drive file version (the file id directly followed by
// {"$numberLong":"<version>"}) back into its two parts.
#include <cstdint>
#include <string>
#include <string_view>

namespace catalogue {

// The opening of a key's version part; its first 14 characters mark a version key among ids.
inline constexpr std::string_view kDriveVersionKeyMarker = "{\"$numberLong\":\"";

// True with both parts when `key` is well formed: a non-empty file id before the first marker,
// then digits (white space around them and a leading sign allowed) up to the first "} after
// it; text after that is ignored. On failure `version` is 0 and `file_id` is empty, or the text
// before the marker when only the digits failed.
bool TryParseDriveVersionKey(std::string_view key, std::string& file_id, int64_t& version);

}  // namespace catalogue
