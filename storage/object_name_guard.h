#pragma once
// The name rule of the object-store providers, applied before any request: a container or
// blob name may hold no NUL, no ".." segment (between "/" or "\") and may not begin with "/"
// or "\"; a blob name may not be blank. Such names would address objects outside the
// container on servers that keep objects as files, and never name a backup object.
#include <string>

namespace storage {

class ObjectNameGuard {
 public:
  // Throws StorageException InvalidName "Invalid containerName" / "Invalid blobName".
  static void Check(const std::string& container_name, const std::string& blob_name);
  // allow_leading_separator: a leading "/" or "\" is taken (object names where it is plain).
  static bool IsSafe(const std::string& name, bool allow_leading_separator = false);
};

}  // namespace storage
