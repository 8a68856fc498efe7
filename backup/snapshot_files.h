#pragma once
// The run-numbered snapshot files "snapshot_<n>.db9" that a task's catalogue folder holds.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace backup {

class BackuperBase;

// n of "snapshot_<n>.db9"; 0 for any other name.
int32_t SnapshotFileNumber(const std::string& name);

// Deletes the snapshot files of `folder` numbered above `oldest_run` that no log row names, and
// their engine logs (left by failed or killed runs). Files below the oldest row may be a lost
// log's: they stay.
void DeleteUnloggedSnapshotFiles(BackuperBase& task, const std::string& folder,
                                 const std::set<int32_t>& logged, int32_t oldest_run);

// Uploads the logged snapshots whose files are here but not in the storage: what failed or killed
// runs owed. `locate` gives a number's object name and local path. False when an upload failed.
bool UploadLoggedSnapshotFiles(
    BackuperBase& task, const std::set<int32_t>& logged,
    const std::function<std::pair<std::string, std::string>(int32_t)>& locate,
    const std::string& label);

// After every catalogue upload of a run succeeded: records them in the process-wide index of
// stored files and removes the marker that made the run owe them.
void RecordCatalogueUploads(BackuperBase& task, const std::string& marker_path);

}  // namespace backup
