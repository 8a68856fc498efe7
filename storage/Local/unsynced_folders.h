#pragma once
// The folders that deferred saves of this process made without syncing their entries into their
// parents, so that a save that must be durable on return first makes its folders durable. Shared
// by every provider of the process, since another provider's save may land below such a folder.
// A barrier (syncfs of a file system) covers the folders made before it began. Thread-safe; a
// folder is made and listed under one lock, so that no save finds it made but not listed.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace storage {

class UnsyncedFolders {
 public:
  static UnsyncedFolders& Process();

  // Makes the folder (its parent exists) on `device` and lists it; false when mkdir failed for
  // another reason than the folder being there (errno tells why).
  bool Make(const std::string& folder, dev_t device);
  // Syncs into its parent every listed folder that is `folder` or lies above it, and forgets
  // those; false when a sync failed (errno tells why).
  bool SyncPathOf(const std::string& folder);
  // Taken right before a barrier begins: the folders made until then.
  uint64_t Mark();
  // After a barrier on `device` that began at `mark`: forgets the folders it covered.
  void Covered(dev_t device, uint64_t mark);

 private:
  struct Entry {
    dev_t device;
    uint64_t made;
  };
  std::mutex lock_;
  std::unordered_map<std::string, Entry> folders_;
  uint64_t next_ = 0;
};

}  // namespace storage
