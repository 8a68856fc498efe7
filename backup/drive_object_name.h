#pragma once
// Storage names of Drive and shared-drive versions. The key of a file id has backslash, "/",
// double quote, "'" and "+" replaced by "_" and is padded on the left with "_" to 4 characters;
// the data object lies in folder/<last two of key>/<two before>/<key>_<version>. An id whose key
// holds anything but ASCII letters, digits, "-" and "_" has no name, so no id steers a path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backup {

// None when the key would be unsafe or the id is empty.
std::optional<std::string> DriveObjectKey(std::string_view file_id);
// None when the key would be unsafe; the caller records UnsafeDriveIdMessage then.
std::optional<std::string> DriveObjectName(std::string_view folder, std::string_view file_id,
                                           int64_t version);
// The error text of an id that has no object name (control characters shown as "?").
std::string UnsafeDriveIdMessage(std::string_view file_id);

}  // namespace backup
