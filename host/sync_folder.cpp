/*
 * Flushes a folder's entries to disk through a short-lived descriptor.
 */
#include "host/sync_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host {

bool SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool synced = ::fsync(fd) == 0;
  // close may overwrite errno, so the value fsync left is kept.
  int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

}  // namespace host
