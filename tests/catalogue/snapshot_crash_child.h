#pragma once
// The parent's side of a snapshot crash test: runs one DISABLED_ child test of this binary,
// which tells "w g" before generation g of a write of kind w, "W g" once it returned, and "t"
// ticks from a thread of its own; kills it with SIGKILL at a chosen point and tallies what it
// told.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/catalogue/catalogue_fixture.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue::fixtures {

// The child's start: the catalogue root its parent gave in `root_variable` (none when the child
// test runs on its own), the record mappings registered, and a thread telling "t" for good.
inline const char* StartCrashChild(const char* root_variable) {
  const char* root = std::getenv(root_variable);
  if (root == nullptr)
    return nullptr;
  EnsureMappings();
  std::thread([] {
    for (;;)
      docdb::fixtures::TellParent("t");
  }).detach();
  return root;
}

// Tells "w g", runs `write`, and tells "W g" once it returned true; ends the child with
// `exit_code` when it returned false.
template <class Write>
void TellCrashWrite(char kind, int g, int exit_code, Write write) {
  docdb::fixtures::TellParent(std::string(1, kind) + " " + std::to_string(g));
  if (!write())
    std::_Exit(exit_code);
  docdb::fixtures::TellParent(
      std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(kind)))) + " " +
      std::to_string(g));
}

// One kind of write: the last generation begun and the last returned.
struct CrashWrite {
  int begun = 0;
  int returned = 0;
  // A generation the file may hold: the last one returned, or the one begun after it.
  bool Allows(int g) const { return g == returned || (begun > returned && g == begun); }
};

// By the kind's lower-case letter.
using CrashTally = std::map<char, CrashWrite>;

// Runs `child_test` with `root` in `root_variable` until `take` has returned true for
// `kill_after` lines and then `ticks` more lines came, kills it, and hands `take` every line it
// told before it died, since a write told returned did return.
template <class Take>
void RunChildAndKill(const std::string& child_test, const std::string& root_variable,
                     const std::string& root, int kill_after, int ticks, Take take) {
  docdb::fixtures::ChildEvents events;
  docdb::fixtures::Child child =
      events.Spawn(child_test, {{root_variable, root}, {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
  events.CloseWriteEnd();
  std::string line;
  int seen = 0;
  while (seen < kill_after && events.Next(line))
    seen += take(line) ? 1 : 0;
  for (int tick = 0; tick < ticks && events.Next(line); ++tick)
    take(line);
  child.Kill();
  while (events.Next(line))
    take(line);
  const int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed: " << status;
}

// RunChildAndKill counting the write lines (only the "begun" ones when `begun_only`), with
// their tally.
inline CrashTally RunCrashChildAndKill(const std::string& child_test,
                                       const std::string& root_variable, const std::string& root,
                                       int kill_after, int ticks, bool begun_only = false) {
  CrashTally tally;
  RunChildAndKill(child_test, root_variable, root, kill_after, ticks, [&](const std::string& text) {
    std::istringstream in(text);
    char kind = 0;
    int g = 0;
    in >> kind >> g;
    if (kind == 't' || kind == 0)
      return false;
    const bool begun = std::islower(static_cast<unsigned char>(kind)) != 0;
    CrashWrite& write = tally[static_cast<char>(std::tolower(static_cast<unsigned char>(kind)))];
    (begun ? write.begun : write.returned) = g;
    return begun || !begun_only;
  });
  return tally;
}

}  // namespace catalogue::fixtures
