// The first start writes the embedded defaults beside the executable, exactly, and no later
// start touches them again, damaged or not; console mode ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/embedded_resources.h"
#include "tests/host/test_files.h"

namespace {

namespace fs = std::filesystem;
using host::test_files::Read;
using host::test_files::RunResult;

// Starts the executable (in console mode unless told otherwise), waits for the line that shows
// it runs, then stops it with the signal.
RunResult StartAndStop(const fs::path& executable,
                       const std::vector<std::string>& arguments = {"--console"},
                       int stop_signal = SIGTERM) {
  int out[2];
  if (pipe(out) != 0)
    return {-1, ""};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  bool signalled = false;
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(n));
    if (!signalled && output.find("System settings loaded from") != std::string::npos) {
      kill(child, stop_signal);
      signalled = true;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Beside the build, so that a hard link works: the program finds its folder through it.
    folder_ = fs::path(RAROZURID_EXECUTABLE).parent_path() /
              ("first-run-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    executable_ = folder_ / "RarOzurid";
    fs::create_hard_link(RAROZURID_EXECUTABLE, executable_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
  fs::path executable_;
};

std::string Embedded(const std::string& name) {
  auto text = host::EmbeddedResources::Find("RarOzurid.Resources.ConfigFiles." + name);
  std::string s(text.value_or(""));
  return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s;
}

TEST_F(FirstRunTest, WritesDefaultsOnceAndNeverOverwrites) {
  RunResult first = StartAndStop(executable_);
  EXPECT_EQ(first.exit_status, 0) << first.output;
  EXPECT_TRUE(
      first.output.starts_with("Config file restored: logging.json\n"
                               "Config file restored: appsettings.json\n"))
      << first.output;
  EXPECT_EQ(Read(folder_ / "appsettings.json"), Embedded("appsettings.json"));
  EXPECT_EQ(Read(folder_ / "logging.json"), Embedded("logging.json"));
  EXPECT_EQ(fs::status(folder_ / "appsettings.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string early = Read(folder_ / "logs" / "RarOzurid-System.log");
  EXPECT_NE(early.find(" | Successfully restored config file: logging.json\n"), std::string::npos);
  EXPECT_NE(early.find(" | Successfully restored config file: appsettings.json\n"),
            std::string::npos);

  std::string system_log;
  for (const auto& entry : fs::directory_iterator(folder_ / "logs")) {
    if (entry.path().filename().string().starts_with("Srv_"))
      system_log = Read(entry.path());
  }
  EXPECT_NE(system_log.find(" | INFO  | Platform: Linux/Unix \n"), std::string::npos) << system_log;
  EXPECT_NE(system_log.find(" | WARN  | Qim Backup is NOT yet initialized \n"), std::string::npos);

  // A settings file deleted: only it comes back. A damaged one stays as it is.
  fs::remove(folder_ / "appsettings.json");
  RunResult second = StartAndStop(executable_);
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_TRUE(second.output.starts_with("Config file restored: appsettings.json\n"))
      << second.output;
  EXPECT_EQ(second.output.find("logging.json"), std::string::npos);

  std::ofstream(folder_ / "logging.json", std::ios::trunc) << "{ damaged";
  RunResult third = StartAndStop(executable_);
  EXPECT_NE(third.exit_status, 0);
  EXPECT_NE(third.output.find((folder_ / "logging.json").string()), std::string::npos)
      << third.output;
  EXPECT_EQ(Read(folder_ / "logging.json"), "{ damaged");
}

TEST_F(FirstRunTest, DamagedSettingsFileFailsWithItsPathAndIsKept) {
  StartAndStop(executable_);
  std::ofstream(folder_ / "appsettings.json", std::ios::trunc) << "{\"Setting\": {\"Port\": }";
  RunResult run = StartAndStop(executable_);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("Load system settings failed: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find((folder_ / "appsettings.json").string()), std::string::npos);
  EXPECT_EQ(Read(folder_ / "appsettings.json"), "{\"Setting\": {\"Port\": }");
}

// A key file secret that cannot be used stops the start with its reason, never echoing it.
TEST_F(FirstRunTest, MalformedKeyFileSecretFailsTheStart) {
  StartAndStop(executable_);
  std::ofstream(folder_ / "appsettings.json", std::ios::trunc)
      << R"({"Storage": {"KeyFileSecret": "tooShort-Secret"}})";
  RunResult run = StartAndStop(executable_);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("Load system settings failed: The key file secret must be"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("tooShort-Secret"), std::string::npos) << run.output;
}

// Options count only as whole arguments written exactly so: any other spelling starts the
// program in service mode, which on Linux without systemd runs until it is told to stop.
TEST_F(FirstRunTest, OtherSpellingsStartTheService) {
  for (const char* option : {"-H", "--HELP", "-V", "--Version", "-C", "--console=1", "help"}) {
    RunResult run = StartAndStop(executable_, {option});
    EXPECT_EQ(run.exit_status, 0) << option << ": " << run.output;
    EXPECT_NE(run.output.find("|Startup Mode: Service Mode "), std::string::npos)
        << option << ": " << run.output;
    EXPECT_EQ(run.output.find("Usage:"), std::string::npos) << option;
    EXPECT_EQ(run.output.find("RarOzurid Version: "), std::string::npos) << option;
  }
}

// With both files in place the entry adds nothing of its own: the banner comes first on the
// console and the early log only gets the logging component's own diagnostics.
TEST_F(FirstRunTest, LaterStartsAreQuietBeforeTheBannerAndEndOnCtrlC) {
  StartAndStop(executable_);
  std::string early_before = Read(folder_ / "logs" / "RarOzurid-System.log");
  RunResult run = StartAndStop(executable_, {"-c"}, SIGINT);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string rule(42, '=');
  size_t first_line_end = run.output.find('\n');
  ASSERT_NE(first_line_end, std::string::npos) << run.output;
  EXPECT_TRUE(run.output.substr(0, first_line_end).ends_with("|INFO |" + rule + " ")) << run.output;
  EXPECT_NE(run.output.find("|Startup Mode: Console Mode "), std::string::npos) << run.output;
  std::string early_after = Read(folder_ / "logs" / "RarOzurid-System.log");
  ASSERT_TRUE(early_after.starts_with(early_before));
  std::istringstream added(early_after.substr(early_before.size()));
  for (std::string line; std::getline(added, line);) {
    EXPECT_EQ(line.find("config file"), std::string::npos) << line;
    EXPECT_EQ(line.find("embedded resource"), std::string::npos) << line;
  }
}

}  // namespace
