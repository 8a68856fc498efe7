// Kill -9 at random moments: a child process runs random transactions on a real file from two
// threads and reports each commit that returned; the parent kills it, reopens the file and
// checks that every reported commit is there and nothing else is, except at most the one
// transaction per thread that was in flight. DOCDB_CRASH_ITERATIONS sets the number of runs
// (32 by default; hundreds for a longer hunt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "crash_workload.h"
#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::ApplyOps;
using fixtures::Model;
using fixtures::ReadModel;
using fixtures::RunTransaction;
using fixtures::TransactionOps;

constexpr int kThreads = 2;

EngineSettings CrashSettings(const std::string& folder, bool encrypted) {
  EngineSettings settings;
  settings.Filename = folder + "/crash.db9";
  if (encrypted)
    settings.Password = "crash-password";
  return settings;
}

// The child: runs until killed, one line per event on the pipe ("b t n" before transaction n
// of thread t, "c t n" once its commit returned). Disabled, so that only RunAndKill runs it.
TEST(CrashHarnessChild, DISABLED_Run) {
  const char* folder = std::getenv("DOCDB_CRASH_CHILD");
  ASSERT_NE(folder, nullptr) << "runs only as the crash harness's child";
  int fd = std::atoi(std::getenv("DOCDB_CRASH_FD"));
  uint32_t seed = static_cast<uint32_t>(std::atoi(std::getenv("DOCDB_CRASH_SEED")));
  bool encrypted = std::getenv("DOCDB_CRASH_ENCRYPTED") != nullptr;
  ZoltEngine engine(CrashSettings(folder, encrypted));
  engine.Pragma("CHECKPOINT", BsonValue(5));
  std::mutex pipe_mutex;
  auto report = [&](char kind, int thread, int transaction) {
    char line[64];
    int length = std::snprintf(line, sizeof(line), "%c %d %d\n", kind, thread, transaction);
    std::lock_guard lock(pipe_mutex);
    if (::write(fd, line, length) != length)
      std::_Exit(3);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string collection = "c" + std::to_string(t);
      for (int n = 1; n < 1000000; ++n) {
        report('b', t, n);
        RunTransaction(engine, collection, TransactionOps(seed + t, n));
        report('c', t, n);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
}

struct ChildRun {
  int committed[kThreads] = {};
  int begun[kThreads] = {};
};

ChildRun RunAndKill(const std::string& folder, uint32_t seed, bool encrypted, int kill_after) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setenv("DOCDB_CRASH_CHILD", folder.c_str(), 1);
    ::setenv("DOCDB_CRASH_FD", std::to_string(pipe_fds[1]).c_str(), 1);
    ::setenv("DOCDB_CRASH_SEED", std::to_string(seed).c_str(), 1);
    if (encrypted)
      ::setenv("DOCDB_CRASH_ENCRYPTED", "1", 1);
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::execl("/proc/self/exe", "/proc/self/exe", "--gtest_also_run_disabled_tests",
            "--gtest_filter=CrashHarnessChild.DISABLED_Run", "--gtest_color=no",
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(pipe_fds[1]);
  ChildRun run;
  FILE* events = ::fdopen(pipe_fds[0], "r");
  char kind;
  int thread;
  int transaction;
  int seen = 0;
  while (seen < kill_after && std::fscanf(events, " %c %d %d", &kind, &thread, &transaction) == 3) {
    (kind == 'c' ? run.committed : run.begun)[thread] = transaction;
    seen++;
  }
  ::kill(child, SIGKILL);
  // Events written before the kill still count: a commit reported is a commit returned.
  while (std::fscanf(events, " %c %d %d", &kind, &thread, &transaction) == 3) {
    (kind == 'c' ? run.committed : run.begun)[thread] = transaction;
  }
  ::fclose(events);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  return run;
}

TEST(CrashHarnessTest, KilledProcessKeepsExactlyTheReturnedCommits) {
  const char* text = std::getenv("DOCDB_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 32;
  std::mt19937 random(20240611);
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    test_support::TempFolder folder;
    uint32_t seed = 7000 + static_cast<uint32_t>(i) * 10;
    bool encrypted = i % 4 == 3;
    SCOPED_TRACE("iteration " + std::to_string(i));
    int kill_after = std::uniform_int_distribution<int>(1, 160)(random);
    ChildRun run = RunAndKill(folder.Path().string(), seed, encrypted, kill_after);

    ZoltEngine engine(CrashSettings(folder.Path().string(), encrypted));
    for (int t = 0; t < kThreads; ++t) {
      Model committed;
      for (int n = 1; n <= run.committed[t]; ++n)
        ApplyOps(committed, TransactionOps(seed + t, n));
      Model with_in_doubt = committed;
      if (run.begun[t] > run.committed[t]) {
        ApplyOps(with_in_doubt, TransactionOps(seed + t, run.begun[t]));
      }
      Model recovered = ReadModel(engine, "c" + std::to_string(t));
      EXPECT_TRUE(recovered == committed || recovered == with_in_doubt)
          << "thread " << t << ": " << run.committed[t] << " commits reported, " << recovered.size()
          << " keys recovered against " << committed.size();
    }
    // The recovered file takes new transactions and checkpoints.
    RunTransaction(engine, "c0", TransactionOps(seed, 100000));
    engine.Checkpoint();
  }
}

}  // namespace
}  // namespace docdb
