#pragma once
// A tmpfs of a given size mounted over a fresh folder for the object's life, so that a test
// meets a full disk for real. Mounting needs root: where it is refused, Mounted() is false and
// Refusal() says why, for the test to skip with. Header only, as the rest of the rig needs none.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace test_support {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
        0)
      mounted_ = true;
    else
      refusal_ = "mounting a tmpfs was refused: " + std::string(std::strerror(errno));
  }
  ~SmallTmpfs() {
    // Detached, so that a file a failed test left open cannot keep the folder mounted.
    if (mounted_)
      ::umount2(folder_.Path().c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Refusal() const { return refusal_; }
  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  TempFolder folder_;
  bool mounted_ = false;
  std::string refusal_;
};

}  // namespace test_support
