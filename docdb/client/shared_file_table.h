#pragma once
// The SharedFiles of this process, one per lock file. Take hands a file's SharedFile to a
// SharedEngine for its life and Give takes it back. A SharedFile that no SharedEngine holds stays
// kept for the next one, at most kIdleFiles of them; beyond that the one given back longest ago
// is closed, which writes nothing and so needs no lock. Thread-safe.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "docdb/client/shared_file.h"

namespace docdb {

class SharedFileTable {
 public:
  static constexpr size_t kIdleFiles = 8;

  static std::shared_ptr<SharedFile> Take(const std::string& lock_file);
  // Whether the caller, who took `file` for `lock_file`, is the only one holding it now.
  static bool SoleHolder(const std::string& lock_file, const std::shared_ptr<SharedFile>& file);
  // The caller gives back what it took (`file` is left empty); the failures of closing files
  // that are no longer kept go to `warn`.
  static void Give(const std::string& lock_file, std::shared_ptr<SharedFile>& file,
                   const SharedFile::Warning& warn);
};

}  // namespace docdb
