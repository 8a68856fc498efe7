#pragma once
// Where a domain's credential file lies under the catalogue root. Its name is stored text, and
// it is also the blob name in the storage, so a name that could reach outside the root is
// refused.
#include <filesystem>
#include <optional>
#include <string>

namespace jobs {

// root/name, or none when the name is empty, absolute or leaves the root.
std::optional<std::filesystem::path> CredentialFilePath(const std::string& root,
                                                        const std::string& name);

}  // namespace jobs
