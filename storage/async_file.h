#pragma once
// Blocking file helpers with path checks first (PathValidator); errors of the file system
// reach the caller as the kinds of storage/platform_errors.h.
#include <optional>
#include <stop_token>
#include <string>

namespace storage {

enum class TextEncoding {
  Utf8,  // with its byte-order mark
  Utf8NoBom,
};

class AsyncFile {
 public:
  // Copies in 81920-byte pieces. Without overwrite an existing destination is refused and kept.
  // A cancelled or failed copy may leave a partial destination.
  static void CopyAsync(const std::optional<std::string>& source_path,
                        const std::optional<std::string>& destination_path, bool overwrite,
                        std::stop_token stop = {});
  // Cuts the file to zero length, then removes it; a missing file is no error.
  static void DeleteAsync(const std::optional<std::string>& path);
  // Creates or truncates the file and writes the text (UTF-8) with the encoding's mark.
  static void WriteAllTextAsync(const std::optional<std::string>& path,
                                const std::optional<std::string>& contents,
                                std::optional<TextEncoding> encoding);
};

}  // namespace storage
