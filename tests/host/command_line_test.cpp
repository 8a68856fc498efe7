// The command line is the first thing an administrator sees: exact texts, exact options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/host/test_files.h"

namespace {

using host::test_files::RunResult;

// Runs the program through the shell and returns its exit status with all it printed. The
// arguments are pasted in unquoted, so "--version -h" arrives as two options; stderr is folded
// into stdout, so a stray warning breaks the exact comparison as well.
RunResult RunExecutable(const std::string& arguments) {
  std::string command = std::string(RAROZURID_EXECUTABLE) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  // Drained to the end before pclose, since a child still writing to a closed pipe would fail and
  // spoil the status.
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), n);
  int status = pclose(pipe);
  // -1 marks a command that did not exit normally, so it can never pass for the expected 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

const char* const kUsage =
    "RarOzurid - Google Workspace Backup & Restore Tool\n"
    "\n"
    "Usage:\n"
    "  RarOzurid [options]\n"
    "\n"
    "Options:\n"
    "  --console, -c    Run in console mode\n"
    "  --help, -h       Show this help information\n"
    "  --version, -v    Show version information\n"
    "\n"
    "Examples:\n"
    "  RarOzurid                # Run in service mode\n"
    "  RarOzurid --console      # Run in console mode\n"
    "  RarOzurid --version      # Show version information\n";

// Order does not matter when options are mixed: "-v --help" still prints the usage, and "--console
// -v" prints the version and ends with status 0 instead of staying in console mode.
TEST(CommandLineTest, HelpAndVersionPrintExactTexts) {
  struct Case {
    std::string arguments;
    std::string expected;
  };
  const std::string version = "RarOzurid Version: 1.0.9.11\n";
  for (const Case& c : {Case{"--help", kUsage}, Case{"-h", kUsage},
                        Case{"--version -h", kUsage},  // help wins over version
                        Case{"-v --help", kUsage}, Case{"--version", version}, Case{"-v", version},
                        Case{"--console -v", version}}) {
    RunResult r = RunExecutable(c.arguments);
    EXPECT_EQ(r.exit_status, 0) << c.arguments;
    EXPECT_EQ(r.output, c.expected) << c.arguments;
  }
}

}  // namespace
