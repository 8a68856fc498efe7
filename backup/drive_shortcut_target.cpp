#include "backup/drive_shortcut_target.h"

#include "google/google_drive_api.h"
#include "records/drive_file.h"

namespace backup {

std::unordered_map<std::string, int64_t> ListedVersions(
    const std::vector<records::DriveFile>& listing, int64_t absent) {
  std::unordered_map<std::string, int64_t> versions;
  for (const records::DriveFile& file : listing) {
    if (file.MimeType == google::kFolderMimeType)
      continue;
    const int64_t version = file.Version.value_or(absent);
    auto [at, added] = versions.try_emplace(file.Id.value_or(""), version);
    if (!added && at->second < version)
      at->second = version;
  }
  return versions;
}

}  // namespace backup
