/*
 * Tracks folders whose creation is not yet durable. Make numbers each new folder, and an entry
 * leaves the list when SyncPathOf syncs its parent or Covered finds its number below a barrier's
 * mark.
 */
#include "storage/Local/unsynced_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "host/sync_folder.h"

namespace storage {

UnsyncedFolders& UnsyncedFolders::Process() {
  static UnsyncedFolders folders;
  return folders;
}

bool UnsyncedFolders::Make(const std::string& folder, dev_t device) {
  std::lock_guard guard(lock_);
  if (::mkdir(folder.c_str(), 0777) != 0)
    return errno == EEXIST;
  folders_.insert_or_assign(folder, Entry{device, next_++});
  return true;
}

bool UnsyncedFolders::SyncPathOf(const std::string& folder) {
  std::lock_guard guard(lock_);
  if (folders_.empty())
    return true;
  // For /a/b/c this looks up /a/b/c, /a/b and /a, then stops at the root, which has no relative
  // path.
  for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path()) {
    auto found = folders_.find(at.string());
    if (found == folders_.end())
      continue;
    if (!host::SyncFolder(at.parent_path()))
      return false;
    // Forgotten only after its sync succeeded, so a later call tries a failed one again.
    folders_.erase(found);
  }
  return true;
}

uint64_t UnsyncedFolders::Mark() {
  std::lock_guard guard(lock_);
  return next_;
}

void UnsyncedFolders::Covered(dev_t device, uint64_t mark) {
  std::lock_guard guard(lock_);
  std::erase_if(folders_, [&](const auto& entry) {
    return entry.second.device == device && entry.second.made < mark;
  });
}

}  // namespace storage
