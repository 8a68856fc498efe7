// The logging configuration file at work: coloured console rows on a terminal (plain text
// elsewhere), and loggers that keep logging while the file is applied again.
#include "host/logging_configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/logging.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

class LoggingConfigurationTest : public ::testing::Test {
 protected:
  void TearDown() override { LoggingConfiguration::Shutdown(); }

  std::filesystem::path WriteConfiguration(const std::string& spdlog_section) {
    auto path = folder_.Path() / "logging.json";
    std::ofstream(path) << R"({ "spdlog": )" << spdlog_section << "}";
    return path;
  }
  test_support::TempFolder folder_;
};

// Sends what the process writes to its standard output into a terminal or a pipe while alive,
// and gives back what arrived.
class CapturedStdout {
 public:
  explicit CapturedStdout(bool terminal) {
    if (terminal) {
      reader_ = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(reader_);
      unlockpt(reader_);
      writer_ = open(ptsname(reader_), O_RDWR | O_NOCTTY);
      termios raw{};
      tcgetattr(writer_, &raw);
      cfmakeraw(&raw);
      tcsetattr(writer_, TCSANOW, &raw);
    } else {
      int ends[2];
      EXPECT_EQ(pipe(ends), 0);
      reader_ = ends[0];
      writer_ = ends[1];
    }
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(writer_, STDOUT_FILENO);
  }
  ~CapturedStdout() { Restore(); }
  std::string Finish() {
    Restore();
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(reader_, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(n));
    close(reader_);
    return out;
  }

 private:
  void Restore() {
    if (saved_ < 0)
      return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(writer_);
    saved_ = -1;
  }
  int reader_ = -1, writer_ = -1, saved_ = -1;
};

constexpr const char* kColouredConsole = R"({
  "targets": { "console": { "type": "ColoredConsole",
    "layout": "${level:uppercase=true:padding=-5}|${message}",
    "rowHighlightingRules": [
      { "condition": "level == Error", "foregroundColor": "Red" },
      { "condition": "level == Warn", "foregroundColor": "DarkYellow" },
      { "condition": "level == Debug", "foregroundColor": "Blue" },
      { "condition": "level == Trace", "foregroundColor": "DarkGray" } ] } },
  "rules": [ { "logger": "ColourTest", "minLevel": "Trace", "writeTo": "Console" } ] })";

TEST_F(LoggingConfigurationTest, ConsoleRowsAreColouredOnATerminalOnly) {
  struct Case {
    bool terminal;
    std::string expected;
  };
  for (const Case& c : {
           Case{true,
                "\033[91mERROR|e\033[0m\n\033[33mWARN |w\033[0m\nINFO |i\n"
                "\033[94mDEBUG|d\033[0m\n\033[90mTRACE|t\033[0m\n"},
           Case{false, "ERROR|e\nWARN |w\nINFO |i\nDEBUG|d\nTRACE|t\n"},
       }) {
    setenv("TERM", "xterm", 1);
    CapturedStdout captured(c.terminal);
    LoggingConfiguration::Configure(WriteConfiguration(kColouredConsole));
    auto logger = GetLogger("ColourTest");
    logger->error("e");
    logger->warn("w");
    logger->info("i");
    logger->debug("d");
    logger->trace("t");
    LoggingConfiguration::Shutdown();
    EXPECT_EQ(captured.Finish(), c.expected) << (c.terminal ? "terminal" : "pipe");
  }
}

// The file is applied again (as autoreload does) while other threads keep logging: no record
// may reach a target that is being torn down, and every line written is whole.
TEST_F(LoggingConfigurationTest, LoggersKeepLoggingWhileTheFileIsAppliedAgain) {
  auto log_file = folder_.Path() / "race.log";
  auto configuration = WriteConfiguration(R"({
    "targets": { "file": { "type": "AsyncWrapper", "target": { "wrappedFile": {
      "type": "File", "fileName": ")" + log_file.string() +
                                          R"(", "layout": "${message}" } } },
      "plain": { "type": "File", "fileName": ")" +
                                          log_file.string() + R"(.2",
      "layout": "${message}" } },
    "rules": [ { "logger": "RaceTest", "minLevel": "Info", "writeTo": "file,plain" } ] })");
  LoggingConfiguration::Configure(configuration);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      auto logger = GetLogger("RaceTest");
      for (int i = 0; !stop; ++i)
        logger->info("writer {} line {} end", t, i);
    });
  }
  for (int round = 0; round < 40; ++round)
    LoggingConfiguration::Configure(configuration);
  stop = true;
  for (auto& w : writers)
    w.join();
  LoggingConfiguration::Shutdown();
  std::ifstream in(log_file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(line.starts_with("writer ") && line.ends_with(" end")) << line;
  }
  EXPECT_GT(lines, 0);
}

// A queued file target never makes the logging thread wait for the disk: here the "disk" is a
// pipe that nobody reads until both calls have returned, each with more than a pipe holds.
TEST_F(LoggingConfigurationTest, QueuedFileTargetDoesNotMakeLoggingWait) {
  auto slow = folder_.Path() / "slow.log";
  ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
  int reader = open(slow.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  LoggingConfiguration::Configure(WriteConfiguration(R"({
    "targets": { "queued": { "type": "AsyncWrapper", "target": { "wrappedFile": {
      "type": "File", "fileName": ")" + slow.string() +
                                                     R"(", "layout": "${message}" } } } },
    "rules": [ { "logger": "SlowDisk", "minLevel": "Info", "writeTo": "queued" } ] })"));
  const std::string big(200 * 1024, 'x');
  auto logger = GetLogger("SlowDisk");
  logger->info(big);
  logger->info(big);

  fcntl(reader, F_SETFL, 0);
  size_t expected = 2 * (big.size() + 1), received = 0;
  char buffer[65536];
  while (received < expected) {
    ssize_t n = read(reader, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received += static_cast<size_t>(n);
  }
  LoggingConfiguration::Shutdown();
  close(reader);
  EXPECT_EQ(received, expected);
}

// A plain file target writes each record through at once, so that the file shows it while the
// process runs.
TEST_F(LoggingConfigurationTest, PlainFileTargetShowsEachRecordAtOnce) {
  auto file = folder_.Path() / "plain.log";
  LoggingConfiguration::Configure(WriteConfiguration(R"({
    "targets": { "plain": { "type": "File", "fileName": ")" +
                                                     file.string() +
                                                     R"(", "layout": "${message}" } },
    "rules": [ { "logger": "PlainFile", "minLevel": "Info", "writeTo": "plain" } ] })"));
  GetLogger("PlainFile")->info("first");
  std::ifstream in(file);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "first");
}

}  // namespace
}  // namespace host
