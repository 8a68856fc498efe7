/*
 * Judges a path by its text alone, without touching the disk: a missing, blank or NUL-holding path
 * raises an argument error.
 */
#include "storage/path_validator.h"

#include <algorithm>
#include <cctype>

#include "storage/platform_errors.h"

namespace storage {

void PathValidator::EnsureCorrectFileSystemPath(const std::optional<std::string>& path) {
  if (!path)
    throw ArgumentNullError("path", "path is null.");
  bool blank =
      std::all_of(path->begin(), path->end(), [](unsigned char c) { return std::isspace(c) != 0; });
  // The explicit length keeps the NUL in the set; the bare literal would make an empty set that
  // matches nothing.
  if (blank || HasSpecifiedChars(*path, std::string_view("\0", 1))) {
    throw ArgumentError("path",
                        "path is a zero-length string, contains only white space, or contains "
                        "one or more invalid characters as defined by InvalidPathChars.");
  }
}

bool PathValidator::HasSpecifiedChars(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

}  // namespace storage
