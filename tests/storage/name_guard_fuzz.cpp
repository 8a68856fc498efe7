#include "tests/storage/name_guard_fuzz.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "storage/Google/google_storage_provider.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/SMB/smb_storage_provider.h"
#include "storage/object_name_guard.h"
#include "storage/storage_error.h"

namespace storage_fuzz {
namespace {

namespace fs = std::filesystem;

// An empty base folder of the local provider for the whole run, removed at exit.
struct LocalBase {
  LocalBase()
      : path(fs::temp_directory_path() / ("rarozurid-name-fuzz-" + std::to_string(::getpid()))) {
    host::LocalProviderOptions options;
    options.BasePath = path.string();
    provider = std::make_unique<storage::LocalStorageProvider>(&options);
  }
  ~LocalBase() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
  std::unique_ptr<storage::LocalStorageProvider> provider;
};

bool Under(const fs::path& path, const fs::path& scope) {
  fs::path relative = path.lexically_normal().lexically_relative(scope.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// Walks "/" and "\" separated segments from `depth`; none when ".." climbs above zero.
std::optional<int> Walk(std::string_view name, int depth) {
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    std::string_view segment = name.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0)
        return std::nullopt;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    if (end == std::string_view::npos)
      return depth;
    start = end + 1;
  }
}

// Where the name addresses on a server that keeps objects as files: none when it leaves the
// base (a leading separator or a drive-like prefix counts as leaving).
bool StaysUnder(std::string_view container, std::string_view blob) {
  if (container.find('\0') != std::string_view::npos || blob.find('\0') != std::string_view::npos)
    return false;
  auto in_container = Walk(container, 0);
  return in_container && Walk(blob, 0).has_value() && Walk(blob, *in_container).has_value();
}

std::string Check(const std::string& container, const std::string& blob) {
  static LocalBase local;
  std::string where = " accepted [" + container + "] [" + blob + "]";
  try {
    fs::path resolved =
        local.provider->ExtractFullPathAndProtectAgainstPathTraversal(container, blob);
    fs::path container_path = local.provider->ResolveSafeContainerPath(container);
    if (!Under(resolved, container_path) || !Under(container_path, local.path))
      return "local provider" + where + " as " + resolved.string();
    std::error_code unresolvable;  // a name too long to resolve: the lexical check stands
    fs::path real = fs::weakly_canonical(resolved, unresolvable);
    if (!unresolvable && !Under(real, fs::canonical(local.path)))
      return "local provider" + where + " resolving to " + real.string();
  } catch (const storage::StorageException&) {
  }
  try {
    storage::SMBStorageProvider::ValidateRelativePath(container, "containerName");
    storage::SMBStorageProvider::ValidateRelativePath(blob, "blobName");
    if (container.find(':') != std::string::npos || blob.find(':') != std::string::npos ||
        container.starts_with('\\') || container.starts_with('/') || blob.starts_with('\\') ||
        blob.starts_with('/') || !StaysUnder(container, blob)) {
      return "SMB name check" + where;
    }
  } catch (const storage::StorageException&) {
  }
  try {
    storage::ObjectNameGuard::Check(container, blob);
    if (container.starts_with('/') || container.starts_with('\\') || blob.starts_with('/') ||
        blob.starts_with('\\') || !StaysUnder(container, blob)) {
      return "object name guard" + where;
    }
  } catch (const storage::StorageException&) {
  }
  try {
    std::string object = storage::GoogleStorageProvider::ObjectName(container, blob);
    if (object.find('\0') != std::string::npos || !Walk(object, 0))
      return "Cloud Storage object name" + where + " as [" + object + "]";
  } catch (const storage::StorageException&) {
  }
  return "";
}

std::string Decode(std::string text) {
  for (size_t at; (at = text.find("<NUL>")) != std::string::npos;)
    text.replace(at, 5, std::string(1, '\0'));
  return text;
}

}  // namespace

std::string FuzzNameGuards(std::string_view input) {
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    std::string_view line = input.substr(start, end - start);
    size_t tab = line.find('\t');
    if (!line.starts_with('#') && tab != std::string_view::npos) {
      std::string violation = Check(Decode(std::string(line.substr(0, tab))),
                                    Decode(std::string(line.substr(tab + 1))));
      if (!violation.empty())
        return violation;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return "";
}

}  // namespace storage_fuzz
