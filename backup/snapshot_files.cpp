#include "backup/snapshot_files.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "backup/backuper_base.h"

namespace backup {

int32_t SnapshotFileNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "snapshot_";
  constexpr std::string_view kSuffix = ".db9";
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return 0;
  std::string_view digits(name.data() + kPrefix.size(),
                          name.size() - kPrefix.size() - kSuffix.size());
  int32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

void DeleteUnloggedSnapshotFiles(BackuperBase& task, const std::string& folder,
                                 const std::set<int32_t>& logged, int32_t oldest_run) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    int32_t number = SnapshotFileNumber(name);
    if (number > oldest_run && !logged.contains(number)) {
      task.LogTrace("Deleting snapshot database: " + name);
      task.DeleteFileAsync(it->path().string());
    }
  }
}

}  // namespace backup
