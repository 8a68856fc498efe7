#pragma once
// File extension to MIME type, for the providers that keep plain files (local folder, SMB).
// One read-only table built on first use; thread-safe.
#include <optional>
#include <string>

namespace storage {

class MimeInfo {
 public:
  // The type of the extension (a leading "." is optional; letter case is ignored), or
  // "application/octet-stream". No extension at all is an ArgumentNullError for "Extension".
  static std::string GetMimeType(const std::optional<std::string>& extension);
};

}  // namespace storage
