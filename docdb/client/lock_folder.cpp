/*
 * Opens the lock folder, then lock files relative to its descriptor. Ownership and mode are
 * checked with fstat on the opened descriptor, so the object checked is the one handed back. The
 * caller owns a returned descriptor; a failed check closes it before throwing.
 */
#include "docdb/client/lock_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/io_errors.h"

namespace docdb {

int LockFolder::Open(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  // An existing name is accepted here whatever it is; the open and the checks below decide whether
  // it will do.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    ThrowIOError("Cannot create the lock folder", path, errno);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP || error == ENOTDIR)
      throw IOException("The lock folder '" + path + "' is a link or not a folder");
    ThrowIOError("Cannot open the lock folder", path, error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    ThrowIOError("Cannot read the lock folder", path, error);
  }
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    throw IOException("The lock folder '" + path +
                      "' must belong to this user and be closed to others (mode 0700)");
  }
  return fd;
}

int LockFolder::OpenFile(int folder_fd, const std::string& name, const std::string& path) {
  // A relative name is resolved against the open folder, so renaming or replacing the folder's
  // path after its check cannot redirect it.
  int fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP)
      throw IOException("The lock file '" + path + "' is a link");
    ThrowIOError("Cannot open the lock file", path, error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    throw IOException("The lock file '" + path + "' is not a regular file of this user");
  }
  return fd;
}

}  // namespace docdb
