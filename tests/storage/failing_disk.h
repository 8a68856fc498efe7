#pragma once
// A real file system whose writes back fail: ext2 on a loop device whose backing file lies on a
// tmpfs smaller than the file system, so that data beyond the tmpfs's room meets an I/O error
// once the kernel writes it back, as on a failing disk. Needs root, mke2fs and a free loop device:
// where one is missing, Mounted() is false and Refusal() says why, for the test to skip with.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_folder.h"

namespace storage::fixtures {

class FailingDisk {
 public:
  // Room for the file system's own records and `room` bytes more.
  explicit FailingDisk(size_t room) : backing_(kOwnRecords + room) {
    if (!backing_.Mounted()) {
      refusal_ = backing_.Refusal();
      return;
    }
    const std::string image = (backing_.Path() / "disk.img").string();
    int image_fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (image_fd < 0 || ::ftruncate(image_fd, kSize) != 0) {
      Refuse("cannot make the disk image");
      if (image_fd >= 0)
        ::close(image_fd);
      return;
    }
    const std::string format = "mke2fs -q -F -t ext2 -E nodiscard " + image + " >/dev/null 2>&1";
    if (std::system(format.c_str()) != 0) {
      ::close(image_fd);
      Refuse("mke2fs is missing or failed");
      return;
    }
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
    if (control >= 0)
      ::close(control);
    if (number >= 0)
      loop_fd_ = ::open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC);
    if (loop_fd_ < 0 || ::ioctl(loop_fd_, LOOP_SET_FD, image_fd) != 0) {
      ::close(image_fd);
      Refuse("no loop device");
      return;
    }
    ::close(image_fd);
    const std::string device = "/dev/loop" + std::to_string(number);
    if (::mount(device.c_str(), mount_.Path().c_str(), "ext2", MS_NOSUID | MS_NODEV,
                "errors=continue") != 0) {
      Refuse("mounting the disk was refused");
      return;
    }
    mounted_ = true;
  }
  ~FailingDisk() {
    if (mounted_)
      ::umount2(mount_.Path().c_str(), MNT_DETACH);
    if (loop_fd_ >= 0) {
      ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
      ::close(loop_fd_);
    }
  }
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Refusal() const { return refusal_; }
  const std::filesystem::path& Path() const { return mount_.Path(); }

 private:
  static constexpr off_t kSize = 16 << 20;
  static constexpr size_t kOwnRecords = 512 << 10;

  void Refuse(const char* why) { refusal_ = why + std::string(": ") + std::strerror(errno); }

  test_support::SmallTmpfs backing_;
  test_support::TempFolder mount_;
  int loop_fd_ = -1;
  bool mounted_ = false;
  std::string refusal_;
};

}  // namespace storage::fixtures
