#include "storage/Local/known_folders.h"

#include <iterator>

namespace storage {

bool KnownFolders::Contains(const std::string& folder) const {
  std::lock_guard guard(lock_);
  return folders_.contains(folder);
}

void KnownFolders::Add(const std::string& folder) {
  std::lock_guard guard(lock_);
  if (folders_.size() >= kLimit)
    folders_.clear();
  folders_.insert(folder);
}

void KnownFolders::Forget(const std::string& folder) {
  std::lock_guard guard(lock_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    const std::string& known = *it;
    bool below = known.size() > folder.size() && known.compare(0, folder.size(), folder) == 0 &&
                 known[folder.size()] == '/';
    it = known == folder || below ? folders_.erase(it) : std::next(it);
  }
}

}  // namespace storage
