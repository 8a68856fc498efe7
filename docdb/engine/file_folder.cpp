/*
 * Opens files for reading or writing below one configured folder. OpenRead and OpenWrite both go
 * through OpenLeaf, which has OpenParent check the name and walk to the last directory one
 * component at a time, then opens the final component relative to that directory's descriptor.
 * UniqueFd holds the descriptors on the way, so an exception between steps closes them.
 */
#include "docdb/engine/file_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

[[noreturn]] void Refuse(const std::string& name, const std::string& reason) {
  throw ZoltException(0, "$file refuses the file name '" + name + "': " + reason);
}

// Drops empty and "." components: "a//./b.txt" gives "a" and "b.txt". A trailing slash leaves no
// trace here, so CheckName looks for it in the name itself.
std::vector<std::string> SplitPath(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos)
      end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".")
      parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

}  // namespace

FileAccessException::FileAccessException(const std::string& what, const std::string& path,
                                         int error_number)
    : std::runtime_error(what + " '" + path + "': " + std::strerror(error_number)),
      error_number_(error_number) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Leaves -1 behind, so the destructor closes nothing and the caller must close the descriptor.
int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

FileFolder::FileFolder(std::optional<std::string> folder) : folder_(std::move(folder)) {
  // An empty folder name counts as no folder, so CheckName refuses it up front.
  if (folder_ && folder_->empty())
    folder_.reset();
}

void FileFolder::CheckName(const std::string& name) const {
  if (!folder_) {
    throw ZoltException(0,
                        "$file is disabled: the engine settings name no folder for file import "
                        "and export");
  }
  if (name.empty())
    Refuse(name, "the name is empty");
  if (name.front() == '/')
    Refuse(name, "only a path relative to the file folder is allowed");
  // c_str() ends at the first NUL, so the system would open a shorter name than the one checked.
  if (name.find('\0') != std::string::npos)
    Refuse(name, "the name holds a NUL character");
  std::vector<std::string> parts = SplitPath(name);
  for (const std::string& part : parts) {
    // Compared as a whole component, so "a..b" passes and "a/../b" does not.
    if (part == "..")
      Refuse(name, "'..' is not allowed in the path");
  }
  if (parts.empty() || name.back() == '/')
    Refuse(name, "the name is a folder, not a file");
}

UniqueFd FileFolder::OpenParent(const std::string& name, std::string& leaf) const {
  CheckName(name);
  // The configured folder may itself be a symbolic link; only the components below it are opened
  // with O_NOFOLLOW.
  UniqueFd dir(::open(folder_->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0)
    throw FileAccessException("Cannot open the file folder", *folder_, errno);
  // For "x/y/z.txt" the walk opens x, then y inside it, and returns y with the leaf "z.txt".
  std::vector<std::string> parts = SplitPath(name);
  leaf = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    UniqueFd next(
        ::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.Get() < 0) {
      // Saved at once, since building the messages could change errno.
      int error = errno;
      if (error == ELOOP || error == ENOTDIR)
        Refuse(name, "'" + part + "' is a symbolic link or not a folder");
      throw FileAccessException("Could not find a part of the path", name, error);
    }
    dir = std::move(next);
  }
  return dir;
}

UniqueFd FileFolder::OpenLeaf(const std::string& name, int flags) const {
  std::string leaf;
  UniqueFd dir = OpenParent(name, leaf);
  // A link is refused even where the open would not follow it (a dangling one meets O_EXCL),
  // and a special file before an open that could block or fail on it; O_NOFOLLOW and the
  // fstat below still cover a file replaced in between.
  struct stat existing {};
  // A failed lookup is no error yet: the file may be about to be created, and openat reports a
  // real failure.
  if (::fstatat(dir.Get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode))
      Refuse(name, "the file is a symbolic link");
    if (!S_ISREG(existing.st_mode))
      Refuse(name, "it is not a regular file");
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; only a regular file is kept.
  UniqueFd file(
      ::openat(dir.Get(), leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.Get() < 0) {
    int error = errno;
    if (error == ELOOP)
      Refuse(name, "the file is a symbolic link");
    if (error == EEXIST)
      throw FileAccessException("The file already exists", name, error);
    if (error == ENOENT)
      throw FileAccessException("Could not find file", name, error);
    throw FileAccessException("Cannot open the file", name, error);
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0)
    throw FileAccessException("Cannot inspect the file", name, errno);
  if (!S_ISREG(info.st_mode))
    Refuse(name, "it is not a regular file");
  // Inspection is over, so the descriptor goes back to blocking mode for its reads and writes.
  int status = ::fcntl(file.Get(), F_GETFL);
  if (status < 0 || ::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    throw FileAccessException("Cannot open the file", name, errno);
  return file;
}

UniqueFd FileFolder::OpenRead(const std::string& name) const {
  return OpenLeaf(name, O_RDONLY);
}

UniqueFd FileFolder::OpenWrite(const std::string& name, bool overwrite) const {
  // O_EXCL makes the existence check and the creation one step, so two writers cannot both create
  // the same file.
  UniqueFd file = OpenLeaf(name, O_WRONLY | O_CREAT | (overwrite ? 0 : O_EXCL));
  // Cut only once the file is known to be a regular file inside the folder.
  if (overwrite && ::ftruncate(file.Get(), 0) != 0)
    throw FileAccessException("Cannot truncate the file", name, errno);
  return file;
}

}  // namespace docdb
