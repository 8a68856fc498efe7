// Removal of stray domain folders under the catalogue root at start-up. Only a folder that holds
// no file at all is deleted: a folder without credentials may still hold a domain's catalogue or
// someone else's data (a mis-set catalogue root), and either is kept with a Warn line.
#include <array>
#include <filesystem>

#include "host/logging.h"
#include "jobs/ruv_schedule_manager_core.h"

namespace jobs {
namespace stray_folders {

namespace fs = std::filesystem;

constexpr const char* kCredentialFile = "jwt.json";
constexpr std::array<const char*, 4> kCatalogueFiles = {"backup.db9", "users.db9",
                                                        "shareddrive.db9", "restore.db9"};

bool Holds(const fs::path& folder, const char* name) {
  return fs::exists(fs::symlink_status(folder / name));
}

// True when something other than a folder lies anywhere below `folder`.
bool HoldsAnyFile(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory() || entry.is_symlink())
      return true;
  }
  return false;
}

}  // namespace stray_folders

void RuvScheduleManager::Core::RemoveStrayDomainFolders(const std::string& root) {
  using namespace stray_folders;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
      // A link is not a folder of the root, whatever it points to.
      if (entry.is_symlink() || !entry.is_directory())
        continue;
      const fs::path& folder = entry.path();
      if (Holds(folder, kCredentialFile))
        continue;
      bool catalogue = false;
      for (const char* name : kCatalogueFiles)
        catalogue = catalogue || Holds(folder, name);
      if (catalogue) {
        logger_->warn("Skip deleting domain folder without jwt.json: {}, database files exist.",
                      folder.string());
      } else if (HoldsAnyFile(folder)) {
        logger_->warn("Skip deleting folder without jwt.json: {}, it holds other files.",
                      folder.string());
      } else {
        fs::remove_all(folder);
      }
    }
  } catch (const std::exception& e) {
    logger_->warn("Init cleanup skipped due to error: {}", e.what());
  }
}

}  // namespace jobs
