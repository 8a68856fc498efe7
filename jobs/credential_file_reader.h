#pragma once
// Reads a domain's encrypted credential file. A file that is there but cannot be read or
// decrypted (damaged, or written under another secret) fails with a text that names the file,
// its cause and what the operator can do; cancellation passes unchanged.
#include <filesystem>
#include <optional>
#include <string>

namespace jobs {

// The key file text; none for a missing file or one that holds no key (as the store-file
// helper answers). Throws std::runtime_error with the text above for every other failure.
std::optional<std::string> ReadCredentialFile(const std::filesystem::path& path);

}  // namespace jobs
