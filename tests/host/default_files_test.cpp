// Writing one default file beside the executable: a failed write leaves nothing behind for the
// next start to mistake for a settings file, and nothing already there is ever written through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/program.h"
#include "tests/host/test_files.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using test_files::Read;

TEST(DefaultFilesTest, FailedWriteLeavesNoPartFile) {
  test_support::TempFolder folder;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files may not grow beyond 300 bytes: the early log lines fit, the settings file not.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{300, 300};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(Program::RestoreResouceToFileAsync(folder.Path().string(), "appsettings.json") ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a failed write was reported as written";
  EXPECT_FALSE(fs::exists(folder.Path() / "appsettings.json"));
  std::string early = Read(folder.Path() / "logs" / "RarOzurid-System.log");
  EXPECT_NE(early.find(" | Failed to restore config file appsettings.json: "), std::string::npos)
      << early;
  EXPECT_NE(early.find(" | System cannot continue running\n"), std::string::npos) << early;

  // The next start, with room on the disk, writes the whole file.
  EXPECT_TRUE(Program::RestoreResouceToFileAsync(folder.Path().string(), "appsettings.json"));
  EXPECT_NE(Read(folder.Path() / "appsettings.json").find("\"SmtpPassword\""), std::string::npos);
}

TEST(DefaultFilesTest, NeverWritesThroughALinkAlreadyThere) {
  test_support::TempFolder folder;
  fs::path elsewhere = folder.Path() / "elsewhere.json";
  fs::create_symlink(elsewhere, folder.Path() / "appsettings.json");
  EXPECT_TRUE(Program::RestoreResouceToFileAsync(folder.Path().string(), "appsettings.json"));
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "appsettings.json"));
}

TEST(DefaultFilesTest, MissingResourceIsReported) {
  test_support::TempFolder folder;
  EXPECT_FALSE(Program::RestoreResouceToFileAsync(folder.Path().string(), "nothing.json"));
  EXPECT_FALSE(fs::exists(folder.Path() / "nothing.json"));
  EXPECT_NE(Read(folder.Path() / "logs" / "RarOzurid-System.log")
                .find(" | Cannot find embedded resource: "
                      "RarOzurid.Resources.ConfigFiles.nothing.json\n"),
            std::string::npos);
}

}  // namespace
}  // namespace host
