#pragma once
// Folders a provider has seen to exist and to resolve inside its base folder, remembered so that
// each is checked once and not again for every blob in it. Safe to use from several threads.
// Bounded: once it holds kLimit folders it forgets them all and starts over.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>

namespace storage {

class KnownFolders {
 public:
  static constexpr size_t kLimit = 1 << 16;

  bool Contains(const std::string& folder) const;
  void Add(const std::string& folder);
  // Forgets the folder and every folder below it.
  void Forget(const std::string& folder);

 private:
  mutable std::mutex lock_;
  std::unordered_set<std::string> folders_;
};

}  // namespace storage
