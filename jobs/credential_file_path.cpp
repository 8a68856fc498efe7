#include "jobs/credential_file_path.h"

namespace jobs {

namespace fs = std::filesystem;

std::optional<fs::path> CredentialFilePath(const std::string& root, const std::string& name) {
  const fs::path relative(name);
  if (name.empty() || relative.is_absolute() || relative.has_root_name() ||
      relative.has_root_directory())
    return std::nullopt;
  for (const fs::path& part : relative) {
    if (part == "..")
      return std::nullopt;
  }
  const fs::path base = fs::weakly_canonical(fs::path(root));
  const fs::path local = fs::weakly_canonical(base / relative);
  const fs::path inside = local.lexically_relative(base);
  if (inside.empty() || *inside.begin() == ".." || inside == ".")
    return std::nullopt;
  return base / relative;
}

}  // namespace jobs
