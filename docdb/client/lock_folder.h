#pragma once
// The folder that holds the lock files of named locks, and the opening of one lock file in it.
// The folder must belong to the effective user and be closed to everyone else, so that no other
// user can plant, swap or hold a lock file; neither the folder nor a lock file may be a link.
#include <filesystem>
#include <string>

namespace docdb {

struct LockFolder {
  // Creates the folder (0700) when it is missing and opens it; IOException when it is a link, not
  // a folder, owned by another user or open to group or others. Returns the folder's descriptor.
  static int Open(const std::filesystem::path& folder);
  // Opens (creating, 0600) the lock file `name` in the open folder; IOException when it is a
  // link, not a regular file or owned by another user. `path` is used in messages only.
  static int OpenFile(int folder_fd, const std::string& name, const std::string& path);
};

}  // namespace docdb
