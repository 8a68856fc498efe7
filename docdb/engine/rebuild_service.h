#pragma once
// Rebuilds a data file: reads it through the reader of its format (version 7, or the salvage
// reader of the current format), writes everything into a new file beside it through a second
// engine, and puts the new file in the old one's place. The old data file and log stay as the
// backup files "-backup" and "-log-backup"; the switch is crash-safe: the new file is durable
// before anything is moved, and at every moment the data file's name holds either the old file
// (with its log) or the new one, a switch cut short being finished by the next open
// (CompleteInterrupted). The engine of the file must be closed while it runs. One rebuild.
#include <cstdint>
#include <functional>
#include <vector>

#include "docdb/engine/engine_settings.h"
#include "docdb/engine/rebuild_options.h"

namespace docdb {

class IFileReader;

class RebuildService {
 public:
  // Decides the file's version from its first bytes: an I/O error for a file shorter than 60
  // bytes, ZoltException 103 when neither reader knows it; no file is touched either way.
  explicit RebuildService(EngineSettings settings);

  // The old file's length minus the new file's, in bytes. Errors before the switch leave the
  // old files as they were (the new file stays under its temporary name).
  int64_t Rebuild(RebuildOptions& options);
  // Up to 16384 bytes from the start of the data file, as stored.
  std::vector<uint8_t> ReadFirstBytes();
  int FileVersion() const { return version_; }

  // Finishes a switch to a rebuilt file that a crash cut short; nothing when there is none.
  static void CompleteInterrupted(const EngineSettings& settings);
  // Called after each step (0 new file durable beside the old, 1 backups made, 2 new file under
  // its ready name, 3 old log removed, 4 new file in place); tests make a step fail or kill the
  // process there.
  static std::function<void(int)>& StepHook();

 private:
  void SwitchFiles(const std::string& temp, const std::string& backup,
                   const std::string& log_backup);

  EngineSettings settings_;
  int version_ = 0;
};

}  // namespace docdb
