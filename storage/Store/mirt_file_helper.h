#pragma once
// Reads and writes the store files behind the 40-byte header: data objects (kind 30, plain or
// one LZ4 frame), Drive contents (kind 40, read here) and the encrypted service-account key
// (kind 90). Written files are replaced by a rename, so a failed write keeps the old file.
// One helper per use; it holds only the shared secret of the key file.
#include <optional>
#include <stop_token>
#include <string>

#include "storage/Store/config_util.h"
#include "storage/stream.h"

namespace storage {

class MirtFileHelper {
 public:
  // The value key files were written under until the secret became a setting.
  static constexpr const char* kDefaultSharedSecret = "Tb8mQ2xLw5NcV9hRz3KdJ7pYf4GsE6uA";

  // The configured secret (the process setting, or the default when none is set).
  MirtFileHelper();
  // Exactly 32 ASCII letters and digits, else std::invalid_argument.
  explicit MirtFileHelper(std::string shared_secret);
  // The process-wide setting new helpers take; throws std::invalid_argument for a bad value,
  // keeping the old one. An empty value restores the default.
  static void ConfigureSharedSecret(const std::string& shared_secret);
  static std::string ConfiguredSharedSecret();
  void Dispose() {}

  // The body as text; none for a missing source or a kind below 10. A compressed body is
  // decoded (and the source closed with the decoder).
  std::optional<std::string> MirtReadFileAsync(Stream* source, std::stop_token stop = {});
  // Copies the body into destination; false (nothing written) for a missing stream or a kind
  // below 10.
  bool MirtReadFileSteamAsync(Stream* source, Stream* destination, std::stop_token stop = {});
  // A data object (kind 30); the file's length, or -1 for an empty path.
  int64_t MirtWriteFileAsync(const std::string& path, const Bytes& bytes, bool compress,
                             std::stop_token stop = {});
  // The key file encrypted (kind 90); false on any failure, nothing logged.
  bool MirtWriteJwtContentAsync(const std::string& key_file_text, const std::string& output_path);
  bool MirtWriteJwtFileAsync(const std::string& input_path, const std::string& output_path);
  // The decrypted key file; none for a missing file or a kind below 90. A file that does not
  // open with the configured secret is read with the built-in one it was once written under.
  std::optional<std::string> MirtReadJwtFileAsync(const std::string& path);

  const std::string& SharedSecret() const { return shared_secret_; }

 private:
  std::string shared_secret_;
};

}  // namespace storage
