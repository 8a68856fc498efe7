/*
 * Keeps a mutex-guarded map from folder path to identity, in which paths are compared as plain
 * text, so callers must spell a folder the same way each time.
 */
#include "storage/Local/known_folders.h"

#include <iterator>

namespace storage {

bool KnownFolders::Contains(const std::string& folder) const {
  std::lock_guard guard(lock_);
  return folders_.contains(folder);
}

bool KnownFolders::Holds(const std::string& folder, const FolderId& id) const {
  std::lock_guard guard(lock_);
  auto found = folders_.find(folder);
  return found != folders_.end() && found->second == id;
}

std::optional<FolderId> KnownFolders::Find(const std::string& folder) const {
  std::lock_guard guard(lock_);
  auto found = folders_.find(folder);
  if (found == folders_.end())
    return std::nullopt;
  return found->second;
}

void KnownFolders::Add(const std::string& folder, const FolderId& id) {
  std::lock_guard guard(lock_);
  if (folders_.size() >= kLimit)
    folders_.clear();
  folders_.insert_or_assign(folder, id);
}

void KnownFolders::Forget(const std::string& folder) {
  std::lock_guard guard(lock_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    const std::string& known = it->first;
    // The slash test keeps siblings apart: forgetting "/a/b" drops "/a/b/c" but not "/a/bc". The
    // size test comes first, so the index stays within the string.
    bool below = known.size() > folder.size() && known.compare(0, folder.size(), folder) == 0 &&
                 known[folder.size()] == '/';
    it = known == folder || below ? folders_.erase(it) : std::next(it);
  }
}

}  // namespace storage
