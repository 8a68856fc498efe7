#pragma once
// The run-numbered snapshot files "snapshot_<n>.db9" that a task's catalogue folder holds.
#include <cstdint>
#include <set>
#include <string>

namespace backup {

class BackuperBase;

// n of "snapshot_<n>.db9"; 0 for any other name.
int32_t SnapshotFileNumber(const std::string& name);

// Deletes the snapshot files of `folder` numbered above `oldest_run` that no log row names
// (left by failed or killed runs). Files below the oldest row may be a lost log's: they stay.
void DeleteUnloggedSnapshotFiles(BackuperBase& task, const std::string& folder,
                                 const std::set<int32_t>& logged, int32_t oldest_run);

}  // namespace backup
