#pragma once
// Folders a provider has seen to exist and to resolve inside its base folder, each with the
// identity (device and inode) it had then, so that a folder replaced later (by a link or another
// folder) is told from the one judged. Safe to use from several threads. Bounded: once it holds
// kLimit folders it forgets them all and starts over.
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace storage {

struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

class KnownFolders {
 public:
  static constexpr size_t kLimit = 1 << 16;

  bool Contains(const std::string& folder) const;
  // Whether the folder is known with that identity.
  bool Holds(const std::string& folder, const FolderId& id) const;
  std::optional<FolderId> Find(const std::string& folder) const;
  void Add(const std::string& folder, const FolderId& id = {});
  // Forgets the folder and every folder below it.
  void Forget(const std::string& folder);

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, FolderId> folders_;
};

}  // namespace storage
