// Temporary names: 32 lower-case hexadecimal digits, distinct across threads and across a fork,
// where a child would otherwise repeat the parent's next names.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/provider_commons.h"

namespace storage {
namespace {

TEST(NewGuidHexTest, NamesAreHexAndDistinctAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kNames = 1000;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kNames; ++i)
        drawn[t].push_back(NewGuidHex());
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::set<std::string> distinct;
  for (const auto& names : drawn) {
    for (const auto& name : names) {
      ASSERT_EQ(name.size(), 32u);
      ASSERT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
      distinct.insert(name);
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads * kNames});
}

TEST(NewGuidHexTest, ForkedChildDrawsOtherNamesThanItsParent) {
  NewGuidHex();  // the parent's generator exists before the fork
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string name = NewGuidHex();
    _exit(::write(pipe_fds[1], name.data(), name.size()) == 32 ? 0 : 1);
  }
  std::string parent = NewGuidHex();
  char buffer[32];
  ssize_t read = ::read(pipe_fds[0], buffer, sizeof buffer);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_EQ(read, 32);
  EXPECT_NE(std::string(buffer, 32), parent);
}

}  // namespace
}  // namespace storage
