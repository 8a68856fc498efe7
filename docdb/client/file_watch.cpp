/*
 * Takes stat snapshots of two paths and compares them with the pair kept by the last Remember. The
 * constructor opens the data file, notes its device and inode, then takes the first pair. The
 * queries stat the paths afresh and store nothing, and they throw when a stat fails for a reason
 * other than absence.
 */
#include "docdb/client/file_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/io_errors.h"

namespace docdb {

bool FileWatch::Seen::operator==(const Seen& other) const {
  if (exists != other.exists)
    return false;
  // Two absent files are equal without looking at the other fields.
  return !exists ||
         (device == other.device && inode == other.inode && size == other.size &&
          modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
          changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec);
}

FileWatch::Seen FileWatch::Look(const std::string& path) {
  struct stat info {};
  Seen seen;
  if (::stat(path.c_str(), &info) != 0) {
    // Anything but absence is a state this watch cannot vouch for.
    if (errno != ENOENT && errno != ENOTDIR)
      ThrowIOError("Cannot read the state of file", path, errno);
    return seen;
  }
  seen.exists = true;
  seen.device = info.st_dev;
  seen.inode = info.st_ino;
  seen.size = info.st_size;
  seen.modified = info.st_mtim;
  seen.changed = info.st_ctim;
  return seen;
}

FileWatch::FileWatch(std::string data_path, std::string log_path)
    : data_path_(std::move(data_path)), log_path_(std::move(log_path)) {
  pin_ = ::open(data_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (pin_ < 0)
    ThrowIOError("Cannot open file", data_path_, errno);
  struct stat info {};
  if (::fstat(pin_, &info) != 0) {
    // Saved first because close may overwrite errno.
    int error = errno;
    ::close(pin_);
    ThrowIOError("Cannot read the state of file", data_path_, error);
  }
  // Read through the handle, so this identity belongs to the opened file even if the path was
  // renamed over in between.
  pinned_device_ = info.st_dev;
  pinned_inode_ = info.st_ino;
  // The destructor does not run when a constructor throws, so the handle has to be closed here.
  try {
    Remember();
  } catch (...) {
    ::close(pin_);
    throw;
  }
}

FileWatch::~FileWatch() {
  ::close(pin_);
}

void FileWatch::Remember() {
  data_ = Look(data_path_);
  log_ = Look(log_path_);
}

bool FileWatch::Unchanged() const {
  Seen data = Look(data_path_);
  // Matching data_ is not enough: Remember looks at the path, so it may have recorded a file that
  // had already replaced the pinned one.
  return data.exists && data.device == pinned_device_ && data.inode == pinned_inode_ &&
         data == data_ && Look(log_path_) == log_;
}

bool FileWatch::DataFileReplaced() const {
  Seen data = Look(data_path_);
  return !data.exists || data.device != pinned_device_ || data.inode != pinned_inode_;
}

bool FileWatch::LogAsRemembered() const {
  // Two absent logs would compare equal, hence the separate test for existence.
  return log_.exists && Look(log_path_) == log_;
}

}  // namespace docdb
