#pragma once
// The one folder whose files $file may read and write. A file name is a relative path below it:
// an empty name, an absolute path or a ".." component is refused before any file is touched,
// and each component is then opened relative to the one before it without following symbolic
// links, so no link inside the folder leads out of it. Only regular files are opened. Refusals
// are ZoltException code 0; the file system's own failures are FileAccessException.
#include <optional>
#include <stdexcept>
#include <string>

namespace docdb {

// A failure of a file that a statement named (missing, existing, unreadable, disk full). Not an
// IOException: the engine's own files are unharmed, so the engine stays open.
class FileAccessException : public std::runtime_error {
 public:
  FileAccessException(const std::string& what, const std::string& path, int error_number);
  int ErrorNumber() const { return error_number_; }

 private:
  int error_number_;
};

// Owns one open file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return fd_; }
  int Release();

 private:
  int fd_ = -1;
};

class FileFolder {
 public:
  // None: every file name is refused.
  explicit FileFolder(std::optional<std::string> folder);

  // The refusals that need no file access: no folder, or a name that is empty, absolute or
  // climbs with "..".
  void CheckName(const std::string& name) const;
  // An existing regular file, for reading.
  UniqueFd OpenRead(const std::string& name) const;
  // For writing: a new file (the file-exists IOException when it exists), or with `overwrite`
  // the file created or cut to length 0.
  UniqueFd OpenWrite(const std::string& name, bool overwrite) const;

 private:
  // The folder holding the name's last component, and that component.
  UniqueFd OpenParent(const std::string& name, std::string& leaf) const;
  UniqueFd OpenLeaf(const std::string& name, int flags) const;

  std::optional<std::string> folder_;
};

}  // namespace docdb
