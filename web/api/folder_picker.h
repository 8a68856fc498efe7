#pragma once
// The setup wizard's view of the local disk: which paths a caller may name (absolute, no "." or
// ".." segment, no NUL), the system folders it never shows or writes into (checked on the path
// with every symlink resolved, so a link into /proc is refused too), and the listing of a
// folder's sub-folders, each marked when the server's account cannot write it.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/payload/settings_payloads.h"

namespace web {

class FolderPicker {
 public:
  // The Linux system folders and the special file systems of `mountinfo_path`.
  explicit FolderPicker(const std::string& mountinfo_path = "/proc/self/mountinfo");

  static bool IsAcceptablePath(std::string_view path);
  // A folder name: not empty, ".", ".." and without "/" or NUL.
  static bool IsFolderName(std::string_view name);
  // The path with its existing part resolved through symlinks; none when it cannot be.
  static std::optional<std::string> Resolve(const std::string& path);
  // True for an acceptable path whose resolved form lies outside every excluded folder.
  bool IsUsable(const std::string& path) const;
  bool Excludes(const std::string& resolved) const;

  struct Listing {
    int status = 200;
    std::string description;
    std::vector<TreeNode> folders;
  };
  // The drives for an empty id (on Linux the root), else the folder's visible sub-folders.
  Listing List(const std::string& id) const;

  // Free bytes for the server's account on the file system of the path's nearest existing
  // folder (statvfs f_bavail).
  static int64_t FreeBytes(const std::string& path);

  // A mount point as mountinfo writes it, its octal escapes decoded.
  static std::string DecodeMountPoint(std::string_view text);

 private:
  void Add(const std::string& path);

  std::set<std::string> excluded_;
};

}  // namespace web
