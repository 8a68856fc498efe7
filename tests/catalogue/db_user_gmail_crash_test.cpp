// A child process writes generations of Gmail thread rows and is killed with SIGKILL at a random
// point inside InsertThreads; the parent reopens the catalogue and finds each call's thread rows
// all present or all absent, and every call that returned present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "catalogue/db_user_gmail.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/docdb/client/child_process.h"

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

// The child: "b g" before generation g's call, "r g" once it returned every row, and from a
// thread of its own a stream of "t" lines by which the parent picks a point to kill it.
TEST(DBUserGmailCrashChild, DISABLED_Run) {
  const char* root = std::getenv("GMAIL_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBUserGmailCrashTest";
  fixtures::EnsureMappings();
  std::thread([] {
    for (;;)
      docdb::fixtures::TellParent("t");
  }).detach();
  for (int g = 1; g < 1000000; ++g) {
    DBUserGmail gmail(root, "Example.com", "crash", kGmailCrashPassword);
    if (!gmail.OpenDB())
      std::_Exit(4);
    docdb::fixtures::TellParent("b " + std::to_string(g));
    if (gmail.InsertThreads(GmailCrashThreads(g)) != GmailCrashSize(g))
      std::_Exit(5);
    docdb::fixtures::TellParent("r " + std::to_string(g));
    gmail.CloseDB();
  }
  std::_Exit(0);
}

class DBUserGmailCrashTest : public fixtures::CatalogueTest {
 protected:
  struct Progress {
    int begun = 0;
    int returned = 0;
  };

  Progress RunAndKill(int kill_after, int ticks) {
    Progress progress;
    docdb::fixtures::ChildEvents events;
    docdb::fixtures::Child child =
        events.Spawn("DBUserGmailCrashChild.DISABLED_Run",
                     {{"GMAIL_CRASH_ROOT", Root()}, {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
    events.CloseWriteEnd();
    std::string line;
    int seen = 0;
    auto take = [&](const std::string& text) {
      std::istringstream in(text);
      char kind = 0;
      int g = 0;
      in >> kind >> g;
      if (kind == 'b')
        progress.begun = g;
      else if (kind == 'r')
        progress.returned = g;
      return kind == 'b';
    };
    while (seen < kill_after && events.Next(line))
      seen += take(line) ? 1 : 0;
    for (int tick = 0; tick < ticks && events.Next(line); ++tick)
      take(line);
    child.Kill();
    while (events.Next(line))
      take(line);
    int status = child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed: " << status;
    return progress;
  }

  void ExpectEachCallWhole(const Progress& progress) {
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
