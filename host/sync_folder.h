#pragma once
// Makes a folder's entries durable: a file renamed into it survives a power cut only once the
// folder itself is synced, not just the file.
#include <filesystem>

namespace host {

// False when the folder cannot be opened or synced (errno tells why); an empty path is the
// current folder.
bool SyncFolder(const std::filesystem::path& folder);

}  // namespace host
