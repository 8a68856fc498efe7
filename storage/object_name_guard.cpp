/*
 * Refuses names that could step out of their container. IsSafe walks a name segment by segment;
 * Check applies it to both names, the container first, and turns a refusal into an exception.
 */
#include "storage/object_name_guard.h"

#include <algorithm>
#include <cctype>

#include "storage/storage_error.h"

namespace storage {

bool ObjectNameGuard::IsSafe(const std::string& name, bool allow_leading_separator) {
  if (name.find('\0') != std::string::npos)
    return false;
  if (!allow_leading_separator && (name.starts_with("/") || name.starts_with("\\")))
    return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    std::string segment = name.substr(start, end - start);
    // Blanks around a segment do not make it harmless on every server.
    auto first = segment.find_first_not_of(" \t");
    auto last = segment.find_last_not_of(" \t");
    // So "a/ .. /b" is refused, while "a..b", "..." and empty segments pass.
    if (first != std::string::npos && segment.substr(first, last - first + 1) == "..")
      return false;
    if (end == std::string::npos)
      return true;
    start = end + 1;
  }
}

void ObjectNameGuard::Check(const std::string& container_name, const std::string& blob_name) {
  if (!IsSafe(container_name)) {
    throw StorageException(StorageErrorCode::InvalidName, "Invalid containerName");
  }
  // True for an empty name too. The unsigned parameter matters, as isspace is undefined for most
  // negative values.
  bool blank = std::all_of(blob_name.begin(), blob_name.end(),
                           [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank || !IsSafe(blob_name)) {
    throw StorageException(StorageErrorCode::InvalidName, "Invalid blobName");
  }
}

}  // namespace storage
