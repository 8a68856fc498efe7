#pragma once
// The seam to the rebuild of a data file (a fresh file made from what can be read of the old
// one, and the upgrade of version-7 files). This build has no rebuild: every entry reports that
// plainly instead of touching the file.
#include <cstdint>
#include <vector>

#include "docdb/engine/engine_settings.h"
#include "docdb/engine/rebuild_options.h"

namespace docdb {

class RebuildService {
 public:
  // ZoltException code 0 "Rebuild is not available in this build." when there is no rebuild.
  static void EnsureAvailable();
  // Rebuilds the settings' file; the same error as EnsureAvailable (nothing is changed).
  static int64_t Rebuild(const EngineSettings& settings, const RebuildOptions& options);
  // Whether the first 1024 bytes of a file are those of a version-7 data file; this build reads
  // no version-7 files, so none is recognised.
  static bool IsVersion7(const std::vector<uint8_t>& first_bytes);
};

}  // namespace docdb
