/*
 * Checks host::SyncFolder against a table of paths: an existing folder and an empty path, which
 * stands for the current folder, succeed, while a missing path and a plain file fail with their
 * own errno. Each case builds its path when its turn comes, under a root named after the process
 * id so that parallel runs stay apart.
 */
#include "host/sync_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct SyncCase {
  const char* name;
  fs::path (*make)(const fs::path& root);
  bool synced;
  int error;
};

TEST(SyncFolderTest, SyncsFoldersAndRefusesWhatIsNone) {
  const fs::path root =
      fs::path(testing::TempDir()) / ("sync_folder_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const SyncCase cases[] = {
      {"folder", [](const fs::path& r) { return r; }, true, 0},
      {"current folder", [](const fs::path&) { return fs::path(); }, true, 0},
      {"missing", [](const fs::path& r) { return r / "missing"; }, false, ENOENT},
      {"file",
       [](const fs::path& r) {
         std::ofstream(r / "file") << "x";
         return r / "file";
       },
       false, ENOTDIR},
  };
  for (const SyncCase& c : cases) {
    // Cleared so that a value left by an earlier call cannot pass for the expected error.
    errno = 0;
    EXPECT_EQ(host::SyncFolder(c.make(root)), c.synced) << c.name;
    if (!c.synced) {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
  fs::remove_all(root);
}

}  // namespace
