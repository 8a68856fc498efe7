// ProcessId against the system's own answer, in this process and in children and grandchildren
// made by fork, each of which must learn its own id rather than keep its parent's.
#include "docdb/client/process_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace docdb {
namespace {

// Forks a child that runs `body` and ends with its result; the child's exit code, or -1.
template <class Body>
int InChild(Body body) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);
    std::_Exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST(ProcessIdTest, EachForkedGenerationKnowsItsOwnId) {
  const pid_t parent = ProcessId();
  EXPECT_EQ(parent, ::getpid());
  int child = InChild([&] {
    pid_t mine = ProcessId();
    if (mine != ::getpid() || mine == parent)
      return 1;
    int grandchild = InChild([&] {
      pid_t own = ProcessId();
      return own == ::getpid() && own != mine && own != parent ? 0 : 1;
    });
    return grandchild == 0 && ProcessId() == mine ? 0 : 2;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(ProcessId(), parent);
}

}  // namespace
}  // namespace docdb
