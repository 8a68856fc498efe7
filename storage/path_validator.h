#pragma once
// The checks a local path passes before any file operation touches the disk.
#include <optional>
#include <string>
#include <string_view>

namespace storage {

class PathValidator {
 public:
  // No path: ArgumentNullError "path is null."; empty, blank or holding a NUL: ArgumentError.
  static void EnsureCorrectFileSystemPath(const std::optional<std::string>& path);
  static bool HasSpecifiedChars(std::string_view text, std::string_view characters);
};

}  // namespace storage
