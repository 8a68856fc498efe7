// The skip of the full check for a catalogue file this process knows sound: every way a file is
// changed after a sound check or a clean close (a write of the same size, a truncation, a
// replacement by rename, another process's write, a log appearing, another password) is checked
// in full again and found as it is; a failed open or close is never vouched for; the cap. A lock
// held past its timeout tells the two apart: a full check reports Busy, a skip reads nothing.
#include "catalogue/known_sound_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "catalogue/catalogue_file_check.h"
#include "catalogue/db_sys_admin.h"
#include "docdb/client/shared_engine.h"
#include "docdb/client/zolt_database.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/temp_folder.h"

namespace catalogue {
namespace known_sound_files_test {

namespace fs = std::filesystem;
using State = CatalogueFileCheck::State;

constexpr char kPassword[] = "known-password";
// Pages are counted from zero in this unit, so page 2 starts at byte 16384.
constexpr off_t kPage = 8192;

// The 400 rows hold 48,000 characters of text, more than five pages of 8192 bytes, so the pages
// the tests overwrite or cut off exist. An existing file is opened and added to, so a caller
// wanting a fresh one removes it first.
void Write(const fs::path& path, const std::string& password = kPassword) {
  docdb::EngineSettings settings;
  settings.Filename = path.string();
  settings.Password = password;
  docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
  for (int i = 0; i < 400; ++i)
    database.Execute("INSERT INTO rows VALUES {n: " + std::to_string(i) + ", text: '" +
                     std::string(120, static_cast<char>('a' + i % 26)) + "'}");
  // The checkpoint brings the rows out of the log into the main file, where the tests do their
  // damage.
  database.Checkpoint();
  database.Dispose();
}

void OverwritePage(const fs::path& path, off_t page) {
  // Opening for both reading and writing keeps the existing content; opening for output alone
  // would empty the file and change its size.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(page * kPage);
  const std::string garbage(kPage, '\x5A');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

KnownSoundFiles::State Now(const fs::path& path) {
  // ASSERT_TRUE cannot be used in a function that returns a value, so a missing state is reported
  // here and an empty one returned to let the test go on.
  std::optional<KnownSoundFiles::State> state = KnownSoundFiles::StateOf(path.string());
  EXPECT_TRUE(state.has_value()) << path;
  return state.value_or(KnownSoundFiles::State{});
}

// The lock's timeout made brief for every catalogue object opened meanwhile.
class BriefLockTimeout {
 public:
  // The defaults are shared by the whole process, so the old ones are kept first and put back by
  // the destructor. An object must be opened after this one is made to get the 50 ms timeout.
  BriefLockTimeout() : saved_(docdb::SharedEngine::DefaultLockOptions()) {
    docdb::NamedLockOptions brief = saved_;
    brief.Timeout = std::chrono::milliseconds(50);
    docdb::SharedEngine::SetDefaultLockOptions(brief);
  }
  ~BriefLockTimeout() { docdb::SharedEngine::SetDefaultLockOptions(saved_); }
  BriefLockTimeout(const BriefLockTimeout&) = delete;
  BriefLockTimeout& operator=(const BriefLockTimeout&) = delete;

 private:
  docdb::NamedLockOptions saved_;
};

// Holds the file's lock (a transaction) while `body` runs on another thread.
class LockHeld {
 public:
  // The holder has a shared connection of its own, and its open transaction keeps the lock until
  // the destructor runs.
  explicit LockHeld(const fs::path& path) {
    docdb::EngineSettings settings;
    settings.Filename = path.string();
    settings.Password = kPassword;
    holder_.emplace(std::move(settings), docdb::ConnectionType::Shared);
    EXPECT_TRUE(holder_->BeginTrans());
  }
  ~LockHeld() {
    // Nothing was written in the transaction, so rolling it back gives up the lock and leaves the
    // rows as they were.
    holder_->Rollback();
    holder_->Dispose();
  }
  // The body runs on a thread other than the one that began the transaction, so it meets the lock
  // as an outsider. The join makes the caller wait, so variables the body captured by reference
  // can be read right after the call.
  template <class Body>
  void Elsewhere(Body body) {
    std::thread(body).join();
  }

 private:
  std::optional<docdb::ZoltDatabase> holder_;
};

class KnownSoundFilesTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the folder and path exist when the
  // file is written.
  KnownSoundFilesTest() { Write(path_); }

  // Checks go through the fixture's own records and not the process's, so no test sees what
  // another one left.
  CatalogueFileCheck Check(const std::string& password = kPassword) {
    return CatalogueFileCheck::OfUnlessKnownSound(path_.string(), password, known_);
  }

  test_support::TempFolder folder_;
  // The path is built from the folder, so it has to be declared after it.
  fs::path path_ = folder_.Path() / "gmail.db9";
  // The cap of 16 is far above the single path used, so no record is lost to it in these tests.
  KnownSoundFiles known_{16};
};

TEST_F(KnownSoundFilesTest, AnUnchangedFileIsNotReadAgain) {
  ASSERT_EQ(Check().Result, State::Sound);
  EXPECT_TRUE(known_.IsKnownSound(path_.string(), kPassword, Now(path_)));
  BriefLockTimeout brief;
  // The lock is taken after the first check, which needs it to read the file. Beginning the
  // transaction must leave the file's state alone, or the second check would not be skipped.
  LockHeld lock(path_);
  CatalogueFileCheck again;
  lock.Elsewhere([&] { again = Check(); });
  EXPECT_EQ(again.Result, State::Sound) << again.Reason;
}

TEST_F(KnownSoundFilesTest, AFileNotYetFoundSoundIsReadInFull) {
  BriefLockTimeout brief;
  LockHeld lock(path_);
  CatalogueFileCheck first;
  lock.Elsewhere([&] { first = Check(); });
  EXPECT_EQ(first.Result, State::Busy);
  // A Busy verdict says nothing about the content, so it must leave no record behind.
  EXPECT_EQ(known_.Count(), 0u);
}

struct Change {
  const char* name;
  // A plain function pointer is enough, as the lambdas below capture nothing.
  void (*change)(const fs::path&);
  State expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it, it would
// fall back to dumping the bytes of the struct.
void PrintTo(const Change& change, std::ostream* out) {
  *out << change.name;
}

class KnownSoundFileChangedTest : public KnownSoundFilesTest,
                                  public ::testing::WithParamInterface<Change> {};

TEST_P(KnownSoundFileChangedTest, IsCheckedInFullAgain) {
  // The file has to be known before the change, otherwise the later check would be a full one
  // anyway and prove nothing.
  ASSERT_EQ(Check().Result, State::Sound);
  GetParam().change(path_);
  const CatalogueFileCheck check = Check();
  EXPECT_EQ(check.Result, GetParam().expected) << check.Reason;
  // The record must follow the new verdict: a damaged file or one under another password is not
  // known, while one rewritten sound is known in its new state.
  EXPECT_EQ(known_.IsKnownSound(path_.string(), kPassword, Now(path_)),
            GetParam().expected == State::Sound);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KnownSoundFileChangedTest,
    ::testing::Values(
        Change{"SameSizeWrite", [](const fs::path& p) { OverwritePage(p, 2); }, State::Damaged},
        Change{"Truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - kPage); },
               State::Damaged},
        Change{"ReplacedByRename",
               [](const fs::path& p) {
                 // The copy is damaged before it takes the old name, so the file at the path is
                 // swapped for another of the same size without being written to itself.
                 const fs::path other = p.string() + ".other";
                 fs::copy_file(p, other);
                 OverwritePage(other, 2);
                 fs::rename(other, p);
               },
               State::Damaged},
        Change{"WrittenByAnotherProcess",
               [](const fs::path& p) {
                 const pid_t child = ::fork();
                 // The child makes plain system calls and ends with _exit, which skips the exit
                 // handlers and stream flushing inherited from the test process. Its exit code
                 // tells the parent of a failed open or a short write.
                 if (child == 0) {
                   const int fd = ::open(p.c_str(), O_WRONLY);
                   const std::string garbage(kPage, '\x3C');
                   const bool written =
                       fd >= 0 && ::pwrite(fd, garbage.data(), garbage.size(), 2 * kPage) ==
                                      static_cast<ssize_t>(garbage.size());
                   ::_exit(written ? 0 : 1);
                 }
                 int status = 0;
                 // The wait makes sure the write is finished before the file is checked.
                 ASSERT_EQ(::waitpid(child, &status, 0), child);
                 ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
               },
               State::Damaged},
        // Sound again, but the state it was found in is gone: read again, known again.
        Change{"RewrittenSound",
               [](const fs::path& p) {
                 fs::remove(p);
                 Write(p);
               },
               State::Sound},
        Change{"MadeUnderAnotherPassword",
               [](const fs::path& p) {
                 // With the old file left in place, Write would open it under the wrong password
                 // instead of making a new one.
                 fs::remove(p);
                 Write(p, "another-password");
               },
               State::WrongPassword}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnownSoundFilesTest, AnotherPasswordIsCheckedInFull) {
  ASSERT_EQ(Check().Result, State::Sound);
  EXPECT_EQ(Check("another-password").Result, State::WrongPassword);
  // The file has not changed, yet the failed check under another password also drops the record
  // for the right one, so the next check with kPassword reads in full.
  EXPECT_FALSE(known_.IsKnownSound(path_.string(), kPassword, Now(path_)));
}

TEST_F(KnownSoundFilesTest, ALogAppearingOrGoingChangesTheState) {
  const KnownSoundFiles::State without = Now(path_);
  // The state is recorded directly, without a check, because this test is about comparing states
  // and not about what the file holds.
  known_.FoundSound(path_.string(), kPassword, without);
  const fs::path log = folder_.Path() / "gmail-log.db9";
  // The temporary stream is closed at the end of this statement, so the log has its full size when
  // the state is taken.
  std::ofstream(log, std::ios::binary) << std::string(kPage, '\0');
  const KnownSoundFiles::State with = Now(path_);
  EXPECT_TRUE(with.Log.has_value());
  EXPECT_FALSE(known_.IsKnownSound(path_.string(), kPassword, with));
  known_.FoundSound(path_.string(), kPassword, with);
  fs::remove(log);
  // The main file is as it was at the start, but the record made with the log present has taken
  // the place of the earlier one, so the older state no longer counts.
  EXPECT_FALSE(known_.IsKnownSound(path_.string(), kPassword, Now(path_)));
}

TEST_F(KnownSoundFilesTest, AMissingFileIsForgotten) {
  ASSERT_EQ(Check().Result, State::Sound);
  fs::remove(path_);
  EXPECT_EQ(Check().Result, State::Missing);
  EXPECT_EQ(known_.Count(), 0u);
}

TEST(KnownSoundFilesCapTest, TheOldestIsForgottenFirst) {
  test_support::TempFolder folder;
  // With room for two, recording c pushes out a, the first one found sound.
  KnownSoundFiles known(2);
  std::vector<fs::path> paths;
  for (const char* name : {"a.db9", "b.db9", "c.db9"}) {
    paths.push_back(folder.Path() / name);
    Write(paths.back());
    ASSERT_EQ(
        CatalogueFileCheck::OfUnlessKnownSound(paths.back().string(), kPassword, known).Result,
        State::Sound);
  }
  EXPECT_EQ(known.Count(), 2u);
  EXPECT_FALSE(known.IsKnownSound(paths[0].string(), kPassword, Now(paths[0])));
  EXPECT_TRUE(known.IsKnownSound(paths[1].string(), kPassword, Now(paths[1])));
  EXPECT_TRUE(known.IsKnownSound(paths[2].string(), kPassword, Now(paths[2])));
  // Found sound again, b is the newest: c goes next.
  known.FoundSound(paths[1].string(), kPassword, Now(paths[1]));
  // Recording a again makes three, so one must go. It is c, since b was recorded anew just above
  // and now counts as newer.
  known.FoundSound(paths[0].string(), kPassword, Now(paths[0]));
  EXPECT_EQ(known.Count(), 2u);
  EXPECT_TRUE(known.IsKnownSound(paths[1].string(), kPassword, Now(paths[1])));
  EXPECT_FALSE(known.IsKnownSound(paths[2].string(), kPassword, Now(paths[2])));
}

// Checks, closes and forgetting on shared files from many threads at once, through a cap smaller
// than the files: every verdict stays the file's own (also under ThreadSanitizer).
TEST(KnownSoundFilesThreadsTest, VerdictsHoldUnderConcurrentUse) {
  test_support::TempFolder folder;
  // Five files share two places, so records are pushed out while other threads look them up.
  KnownSoundFiles known(2);
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(folder.Path() / ("f" + std::to_string(i) + ".db9"));
    Write(paths.back());
  }
  const fs::path damaged = folder.Path() / "damaged.db9";
  Write(damaged);
  OverwritePage(damaged, 2);
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the elements are read after the
  // joins.
  std::vector<int> wrong(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        // Threads start at different files and move on by one each round; threads 0 and 4 always
        // share a file, as do 1 and 5.
        const std::string& path = paths[(t + round) % paths.size()].string();
        if (CatalogueFileCheck::OfUnlessKnownSound(path, kPassword, known).Result != State::Sound)
          ++wrong[t];
        // This verdict must stay Damaged however often the sound files beside it are recorded and
        // dropped.
        if (CatalogueFileCheck::OfUnlessKnownSound(damaged.string(), kPassword, known).Result !=
            State::Damaged)
          ++wrong[t];
        // The third argument is false in rounds 0, 3, 6 and 9 and true in the others, and rounds
        // 0, 5 and 10 also forget the path, so the ways of changing a record overlap between
        // threads.
        known.Closed(path, kPassword, round % 3 != 0, false);
        if (round % 5 == 0)
          known.Forget(path);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
  EXPECT_LE(known.Count(), 2u);
}

// The clean-close record of DBObjectBase::CloseDB on a real catalogue file, through the process's
// own KnownSoundFiles.
class KnownSoundCloseTest : public fixtures::CatalogueTest {
 protected:
  std::string Path() const { return db_.DBFilePath(); }
  // Without a records argument the check uses those of the process, the same ones that opening and
  // closing the catalogue update.
  CatalogueFileCheck Check() { return CatalogueFileCheck::OfUnlessKnownSound(Path(), kPassword); }
  bool Known() const {
    return KnownSoundFiles::OfProcess().IsKnownSound(Path(), kPassword, Now(Path()));
  }
  void AddAccount(const std::string& email) {
    SystemUser account;
    account.Email = email;
    account.Uname = "admin";
    ASSERT_TRUE(db_.InsertUpdateSysUser(account));
  }
  // A window that made the file, then a sound check: the file is known.
  void MadeAndChecked() {
    ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
    AddAccount("first@example.com");
    ASSERT_TRUE(db_.CloseDB()) << db_.LastErrorMsg();
    // Closing a file made in the window already makes it known. Forgetting it here forces the next
    // check to read the file, so the record rests on a real check.
    KnownSoundFiles::OfProcess().Forget(Path());
    ASSERT_EQ(Check().Result, State::Sound);
    ASSERT_TRUE(Known());
  }

  DBSysAdmin db_{Root(), kPassword};
};

TEST_F(KnownSoundCloseTest, ACleanCloseKeepsTheFileKnownInItsNewState) {
  MadeAndChecked();
  ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
  const KnownSoundFiles::State before = Now(Path());
  AddAccount("second@example.com");
  ASSERT_TRUE(db_.CloseDB()) << db_.LastErrorMsg();
  // The added account must have changed the state; otherwise the record from before the window
  // would still match and the next line would not show that the close renewed it.
  EXPECT_NE(Now(Path()), before);
  EXPECT_TRUE(Known());
  // Damaged after the close: read in full again.
  OverwritePage(Path(), 1);
  const CatalogueFileCheck check = Check();
  EXPECT_EQ(check.Result, State::Damaged) << check.Reason;
  EXPECT_FALSE(Known());
}

// No check is run at all: the record comes from the close alone, which can vouch for the file
// because this window made it.
TEST_F(KnownSoundCloseTest, AFileMadeByTheWindowIsKnownAfterItsCleanClose) {
  ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
  AddAccount("first@example.com");
  ASSERT_TRUE(db_.CloseDB()) << db_.LastErrorMsg();
  EXPECT_TRUE(Known());
}

TEST_F(KnownSoundCloseTest, ACleanCloseOfAFileNeverCheckedVouchesForNothing) {
  ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
  AddAccount("first@example.com");
  ASSERT_TRUE(db_.CloseDB()) << db_.LastErrorMsg();
  KnownSoundFiles::OfProcess().Forget(Path());
  // The accounts' page: damage the open itself does not read.
  OverwritePage(Path(), static_cast<off_t>(fs::file_size(Path())) / kPage - 1);
  ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
  ASSERT_TRUE(db_.CloseDB()) << db_.LastErrorMsg();
  // Both calls succeeded, but the file was neither known nor made in this window, so a clean close
  // must not make it known. The full check below then finds the damage.
  EXPECT_FALSE(Known());
  const CatalogueFileCheck check = Check();
  EXPECT_EQ(check.Result, State::Damaged) << check.Reason;
}

// Nothing written in the window: the file stays in its known state, which only the failure
// makes unknown.
TEST_F(KnownSoundCloseTest, AFailedCloseIsCheckedInFull) {
  MadeAndChecked();
  // The brief timeout has to be in place before OpenDB, so that the close below gives up after 50
  // ms.
  BriefLockTimeout brief;
  ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
  ASSERT_TRUE(db_.UIGetSysUser("first@example.com").has_value());
  LockHeld lock(Path());
  // Neither the read nor the held lock has changed the state, so a Busy verdict later can only
  // come from the failed close dropping the record.
  ASSERT_TRUE(Known());
  bool closed = true;
  CatalogueFileCheck after;
  lock.Elsewhere([&] {
    // Another thread holds the lock, so the close runs into the timeout. The check follows while
    // the lock is still held: Sound here would mean that the old record was used.
    closed = db_.CloseDB();
    after = Check();
  });
  EXPECT_FALSE(closed);
  EXPECT_EQ(after.Result, State::Busy) << after.Reason;
}

TEST_F(KnownSoundCloseTest, AFailedOperationInTheWindowIsCheckedInFull) {
  MadeAndChecked();
  BriefLockTimeout brief;
  ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
  LockHeld lock(Path());
  bool read = true;
  CatalogueFileCheck after;
  lock.Elsewhere([&] {
    // A read that cannot get the lock comes back empty, just as for an unknown account, but
    // MadeAndChecked stored this one, so empty here means failure.
    read = db_.UIGetSysUser("first@example.com").has_value();
    after = Check();
  });
  EXPECT_FALSE(read);
  EXPECT_EQ(after.Result, State::Busy) << after.Reason;
  // This close succeeds, as it runs on the thread that holds the lock, but a clean close must not
  // bring back a record lost to a failure earlier in the window.
  ASSERT_TRUE(db_.CloseDB()) << db_.LastErrorMsg();
  EXPECT_FALSE(Known());
}

TEST_F(KnownSoundCloseTest, AFailedOpenIsCheckedInFull) {
  MadeAndChecked();
  BriefLockTimeout brief;
  LockHeld lock(Path());
  // The file is still known with the lock held, so the failed open is what has to drop the record.
  ASSERT_TRUE(Known());
  bool opened = true;
  CatalogueFileCheck after;
  lock.Elsewhere([&] {
    opened = db_.OpenDB();
    // The close after the failed open has its result ignored; what matters is that it does not
    // make the file known again before the check.
    db_.CloseDB();
    after = Check();
  });
  EXPECT_FALSE(opened);
  EXPECT_EQ(after.Result, State::Busy) << after.Reason;
}

}  // namespace known_sound_files_test
}  // namespace catalogue
