// The machine-wide named lock: re-entrant for its owner, exclusive for other threads and
// processes, handed on when its owner thread ends or its owner process is killed, bounded waits
// that fail with a clear error, and a lock folder nobody else can plant files in.
#include "docdb/client/named_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "child_process.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using namespace std::chrono_literals;

// Keeps the locks in the test's own folder and silences the warning. The default timeout makes a
// lock that is never handed on fail the test instead of hanging it.
NamedLockOptions Options(const std::filesystem::path& folder,
                         std::chrono::milliseconds timeout = 10s) {
  NamedLockOptions options;
  options.Folder = folder;
  options.Timeout = timeout;
  options.Warning = [](const std::string&) {};
  return options;
}

// Whether another thread can take the lock within a short bound.
bool OtherThreadGets(const std::filesystem::path& folder, const std::string& name) {
  // launch::async forces a new thread. A deferred task would run inside get() on the caller's
  // thread, which may own the lock. As get() waits for the end, the captured references stay
  // valid.
  return std::async(std::launch::async,
                    [&] {
                      NamedLock other(name, "other", Options(folder, 20ms));
                      try {
                        other.Acquire();
                      } catch (const ZoltException& e) {
                        // Only a timeout counts as "held by another"; a different error code also
                        // fails the test.
                        EXPECT_EQ(e.ErrorCode(), ZoltException::LOCK_TIMEOUT);
                        return false;
                      }
                      other.Release();
                      return true;
                    })
      .get();
}

class NamedLockTest : public ::testing::Test {
 protected:
  // Only names the path. The folder is left for NamedLock to create, or for a test to prepare with
  // other permissions.
  std::filesystem::path Folder() const { return temp_.Path() / "locks"; }
  test_support::TempFolder temp_;
};

TEST_F(NamedLockTest, ReentrantForItsOwnerExclusiveForOtherThreads) {
  NamedLock lock("db-a", "a.db", Options(Folder()));
  lock.Acquire();
  lock.Acquire();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  EXPECT_FALSE(OtherThreadGets(Folder(), "db-a"));
  // Two acquisitions need two releases: the depth goes from 2 to 1 here, so the thread still owns
  // the lock and others stay out.
  lock.Release();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  EXPECT_FALSE(OtherThreadGets(Folder(), "db-a"));
  lock.Release();
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_TRUE(OtherThreadGets(Folder(), "db-a"));
  // Other names are other locks.
  lock.Acquire();
  EXPECT_TRUE(OtherThreadGets(Folder(), "db-b"));
  lock.Release();
}

TEST_F(NamedLockTest, WaitingThreadGetsTheLockWhenReleased) {
  NamedLock lock("db", "a.db", Options(Folder()));
  lock.Acquire();
  std::promise<void> waiting;
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    NamedLockOptions options = Options(Folder(), 60s);
    options.WarnAfter = 0ms;  // reports as soon as it has to wait
    // A promise can be set only once, and a second set_value throws, so the test relies on a
    // single report per wait.
    options.Warning = [&](const std::string&) { waiting.set_value(); };
    NamedLock same("db", "a.db", options);
    same.Acquire();
    acquired = true;
    same.Release();
  });
  // Without this wait the next check could pass merely because the other thread had not started
  // yet.
  waiting.get_future().wait();
  EXPECT_FALSE(acquired);
  lock.Release();
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST_F(NamedLockTest, OnlyTheOwnerThreadReleases) {
  NamedLock lock("db", "a.db", Options(Folder()));
  EXPECT_THROW(lock.Release(), InvalidOperationException);
  lock.Acquire();
  // The refused release must leave the ownership as it was, which the next check confirms.
  std::thread([&] { EXPECT_THROW(lock.Release(), InvalidOperationException); }).join();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Release();
}

TEST_F(NamedLockTest, ThreadThatEndsHoldingTheLockHandsItOn) {
  NamedLock lock("db", "a.db", Options(Folder(), 5s));
  // The thread ends two acquisitions deep. Both must go with it, since the main thread then
  // acquires and releases just once.
  std::thread([&] {
    lock.Acquire();
    lock.Acquire();
  }).join();
  lock.Acquire();  // would time out if the ended thread still held it
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Release();
}

TEST_F(NamedLockTest, BoundedWaitFailsNamingWhatItGuards) {
  NamedLock lock("db", "/data/users.db9", Options(Folder()));
  lock.Acquire();
  // Runs on another thread because the lock does not shut out its owner. The 30 ms given here is
  // the figure looked for in the message, so the two change together.
  std::async(std::launch::async, [&] {
    NamedLock other("db", "/data/users.db9", Options(Folder(), 30ms));
    try {
      other.Acquire();
      ADD_FAILURE() << "acquired a held lock";
    } catch (const ZoltException& e) {
      EXPECT_EQ(e.ErrorCode(), ZoltException::LOCK_TIMEOUT);
      std::string message = e.what();
      EXPECT_NE(message.find("Timed out after 30 ms"), std::string::npos) << message;
      EXPECT_NE(message.find("'/data/users.db9'"), std::string::npos) << message;
    }
    EXPECT_FALSE(other.HeldByCurrentThread());
  }).get();
  lock.Release();
}

// The child: takes the lock, tells the parent, and holds it until killed.
TEST(NamedLockChild, HoldUntilKilled) {
  const char* folder = std::getenv("DOCDB_LOCK_FOLDER");
  // In an ordinary run the variable is not set and the test skips; the parent test sets it when it
  // spawns this one.
  if (folder == nullptr)
    GTEST_SKIP() << "runs only as a child of NamedLockTest";
  NamedLock lock("db", "a.db", Options(folder));
  lock.Acquire();
  fixtures::TellParent("held");
  fixtures::WaitForParent();
  std::_Exit(0);
}

TEST_F(NamedLockTest, KilledOwnerProcessHandsTheLockOn) {
  std::string line;
  fixtures::ChildEvents events;
  fixtures::Child child =
      events.Spawn("NamedLockChild.HoldUntilKilled", {{"DOCDB_LOCK_FOLDER", Folder().string()}});
  events.CloseWriteEnd();
  // Waits until the child has the lock; otherwise the parent could get in first and the timeout
  // expected below would not come.
  ASSERT_TRUE(events.Next(line));
  ASSERT_EQ(line, "held");

  NamedLock lock("db", "a.db", Options(Folder(), 30ms));
  EXPECT_THROW(lock.Acquire(), ZoltException);
  child.Kill();
  int status = child.Wait();
  // SIGKILL cannot be caught, so no code of the child can have released the lock on the way out.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  NamedLock again("db", "a.db", Options(Folder(), 10s));
  again.Acquire();
  EXPECT_TRUE(again.HeldByCurrentThread());
  again.Release();
}

// The child: bumps the generation once under the lock and tells the parent.
TEST(NamedLockChild, BumpGenerationOnce) {
  const char* folder = std::getenv("DOCDB_LOCK_FOLDER");
  if (folder == nullptr)
    GTEST_SKIP() << "runs only as a child of NamedLockTest";
  NamedLock lock("db", "a.db", Options(folder));
  lock.Acquire();
  lock.BumpGeneration();
  lock.Release();
  fixtures::TellParent("bumped");
  std::_Exit(0);
}

// The count belongs to the lock file, not to the object: two bumps here and one in the child
// process give 3 when a new object reads it.
TEST_F(NamedLockTest, GenerationCountsTheBumpsOfEveryHolder) {
  NamedLock lock("db", "a.db", Options(Folder()));
  EXPECT_THROW(lock.Generation(), InvalidOperationException);
  lock.Acquire();
  EXPECT_EQ(lock.Generation(), 0u);  // a new lock file
  lock.BumpGeneration();
  lock.BumpGeneration();
  EXPECT_EQ(lock.Generation(), 2u);
  // Holding the lock elsewhere in the process is not enough: the calling thread must be the owner,
  // and the refused bump adds nothing to the count.
  std::thread([&] { EXPECT_THROW(lock.BumpGeneration(), InvalidOperationException); }).join();
  // Has to come before the spawn, or the child would wait for the lock and time out.
  lock.Release();

  std::string line;
  fixtures::ChildEvents events;
  fixtures::Child child =
      events.Spawn("NamedLockChild.BumpGenerationOnce", {{"DOCDB_LOCK_FOLDER", Folder().string()}});
  events.CloseWriteEnd();
  ASSERT_TRUE(events.Next(line));
  ASSERT_EQ(line, "bumped");
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  NamedLock again("db", "a.db", Options(Folder()));
  again.Acquire();
  EXPECT_EQ(again.Generation(), 3u);
  again.Release();
  EXPECT_TRUE(OtherThreadGets(Folder(), "db"));  // the count is no part of the lock
}

// A child forked while its parent's thread holds the lock is another process: it neither owns
// the lock nor may take it through the parent's inherited descriptor, until the parent lets go.
TEST_F(NamedLockTest, AForkedChildIsNotTheOwnerOfItsParentsLock) {
  NamedLock lock("db", "a.db", Options(Folder()));
  lock.Acquire();
  lock.Acquire();
  // Forks and returns how the child ended: 0 as expected, 1 it believed itself the owner, 2 its
  // Release went through, 3 Acquire failed wrongly, 4 it got the lock wrongly or did not own it.
  // -1 means that fork or waitpid failed, and 100 plus the raw status a signal, such as 114 for
  // SIGALRM on Linux.
  auto child_result = [&](bool expect_free) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    // The child leaves through _Exit, so it does not go on with the rest of the test run or
    // destroy objects it shares by copy with the parent.
    if (child == 0) {
      ::alarm(60);  // a hang ends the child with a signal
      if (lock.HeldByCurrentThread())
        std::_Exit(1);
      try {
        lock.Release();
        std::_Exit(2);
      } catch (const InvalidOperationException&) {
      }
      NamedLock mine("db", "a.db", Options(Folder(), 50ms));
      try {
        mine.Acquire();
      } catch (const ZoltException& e) {
        std::_Exit(!expect_free && e.ErrorCode() == ZoltException::LOCK_TIMEOUT ? 0 : 3);
      }
      bool owned = mine.HeldByCurrentThread();
      mine.Release();
      std::_Exit(expect_free && owned ? 0 : 4);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
      return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
  };
  EXPECT_EQ(child_result(false), 0);
  EXPECT_TRUE(lock.HeldByCurrentThread());
  // The child's attempts must not have changed the parent's depth, so both releases are still due
  // before the lock is free.
  lock.Release();
  lock.Release();
  EXPECT_EQ(child_result(true), 0);
}

TEST_F(NamedLockTest, RefusesAFolderOthersCouldTouch) {
  std::filesystem::create_directory(Folder());
  ::chmod(Folder().c_str(), 0755);
  // The refusal comes from the constructor, before any Acquire.
  EXPECT_THROW(NamedLock("db", "a.db", Options(Folder())), IOException);

  ::chmod(Folder().c_str(), 0700);
  // The link points to a folder that is now acceptable in itself, so only the link can be the
  // cause.
  std::filesystem::path link = temp_.Path() / "link";
  std::filesystem::create_directory_symlink(Folder(), link);
  EXPECT_THROW(NamedLock("db", "a.db", Options(link)), IOException);

  std::filesystem::path file = temp_.Path() / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  EXPECT_THROW(NamedLock("db", "a.db", Options(file)), IOException);

  // The same folder with mode 0700 works, which ties the refusals above to what each case changed.
  NamedLock fine("db", "a.db", Options(Folder()));
  fine.Acquire();
  fine.Release();
}

TEST_F(NamedLockTest, RefusesALockFileThatIsALink) {
  NamedLock lock("planted", "a.db", Options(Folder()));
  std::filesystem::path target = temp_.Path() / "elsewhere";
  // The constructor has not made the lock file yet, so the link can take its place. Its target
  // does not exist, and the last check shows that Acquire did not create a file through the link.
  std::filesystem::create_symlink(target, lock.FilePath());
  EXPECT_THROW(lock.Acquire(), IOException);
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(NamedLockTest, CreatesItsFolderClosedToOthers) {
  NamedLock lock("db", "a.db", Options(Folder()));
  lock.Acquire();
  struct stat folder_info {};
  ASSERT_EQ(::stat(Folder().c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
  struct stat file_info {};
  // lstat does not follow links, so a link here would fail the regular-file check, where stat
  // would describe its target.
  ASSERT_EQ(::lstat(lock.FilePath().c_str(), &file_info), 0);
  EXPECT_TRUE(S_ISREG(file_info.st_mode));
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  lock.Release();
}

}  // namespace
}  // namespace docdb
