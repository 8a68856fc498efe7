// A child process writes generations of Gmail thread rows and is killed with SIGKILL at a random
// point inside InsertThreads; the parent reopens the catalogue and finds each call's thread rows
// all present or all absent, and every call that returned present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "catalogue/db_user_gmail.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/snapshot_crash_child.h"

namespace catalogue {
namespace {

constexpr const char* kGmailCrashPassword = "gmail;crash'pass";

int GmailCrashSize(int g) {
  return 20 + g % 7;
}

// The subject names the generation, so that a keyword finds its threads.
std::string GmailCrashSubject(int g, int i) {
  return "gen " + std::to_string(g) + " #" + std::to_string(i);
}

std::map<std::string, BackupGmailMessage> GmailCrashThreads(int g) {
  std::map<std::string, BackupGmailMessage> threads;
  for (int i = 0; i < GmailCrashSize(g); ++i) {
    BackupGmailMessage m;
    m.ThreadId = "g" + std::to_string(g) + "-" + std::to_string(i);
    m.MsgID = "msg-" + *m.ThreadId;
    m.Subject = GmailCrashSubject(g, i);
    m.LabelIds = std::vector<OptionalText>{"INBOX", "Label_" + std::to_string(g)};
    m.InternalDate = 1000 * g + i;
    threads[*m.ThreadId] = m;
  }
  return threads;
}

// The child: "w g" before generation g's call, "W g" once it returned every row, and from a
// thread of its own a stream of "t" lines by which the parent picks a point to kill it.
TEST(DBUserGmailCrashChild, DISABLED_Run) {
  const char* root = fixtures::StartCrashChild("GMAIL_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBUserGmailCrashTest";
  for (int g = 1; g < 1000000; ++g) {
    DBUserGmail gmail(root, "Example.com", "crash", kGmailCrashPassword);
    if (!gmail.OpenDB())
      std::_Exit(4);
    fixtures::TellCrashWrite(
        'w', g, 5, [&] { return gmail.InsertThreads(GmailCrashThreads(g)) == GmailCrashSize(g); });
    gmail.CloseDB();
  }
  std::_Exit(0);
}

class DBUserGmailCrashTest : public fixtures::CatalogueTest {
 protected:
  // Runs the child until it has begun `kill_after` calls and told `ticks` more lines, then kills
  // it.
  fixtures::CrashWrite RunAndKill(int kill_after, int ticks) {
    return fixtures::RunCrashChildAndKill("DBUserGmailCrashChild.DISABLED_Run", "GMAIL_CRASH_ROOT",
                                          Root(), kill_after, ticks, /*begun_only=*/true)['w'];
  }

  void ExpectEachCallWhole(const fixtures::CrashWrite& progress) {
    DBUserGmail gmail(Root(), "Example.com", "crash", kGmailCrashPassword);
    ASSERT_TRUE(gmail.OpenDB()) << gmail.LastErrorMsg();
    gmail.RowsPerPage = 1000;
    for (int g = 1; g <= progress.begun + 1; ++g) {
      int present = 0;
      for (const BackupGmailThread& t :
           gmail.GetThreads("", "", "", "gen " + std::to_string(g) + " #", 1)) {
        present++;
        EXPECT_EQ(t.LabelIds->size(), 2u);
      }
      if (g <= progress.returned)
        EXPECT_EQ(present, GmailCrashSize(g)) << "generation " << g << " returned";
      else if (g == progress.begun)
        EXPECT_TRUE(present == 0 || present == GmailCrashSize(g))
            << "generation " << g << ": " << present << " of " << GmailCrashSize(g);
      else
        EXPECT_EQ(present, 0) << "generation " << g << " never begun";
    }
    EXPECT_EQ(gmail.InsertThreads(GmailCrashThreads(999999)), GmailCrashSize(999999))
        << "the file takes writes again";
    EXPECT_TRUE(gmail.CloseDB());
  }
};

TEST_F(DBUserGmailCrashTest, KilledInsideInsertThreadsLeavesAllOrNoneOfTheCall) {
  const char* text = std::getenv("GMAIL_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 10;
  std::mt19937 random(20260611);
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    int kill_after = std::uniform_int_distribution<int>(1, 12)(random);
    int ticks = std::uniform_int_distribution<int>(0, 40000)(random);
    ExpectEachCallWhole(RunAndKill(kill_after, ticks));
    // The next child starts again at generation 1: begin from a fresh catalogue.
    std::filesystem::remove_all(RootPath());
    std::filesystem::create_directories(RootPath());
  }
}

}  // namespace
}  // namespace catalogue
