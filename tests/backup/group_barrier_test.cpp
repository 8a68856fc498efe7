// The row groups of Gmail and Drive runs to local storage: their objects are saved deferred and a
// group's barrier comes before its commit, so that no committed row names an object saved after
// the last barrier before it. A failed barrier fails its group like a failed commit: its items
// get the group's error rows and the next run stores them again under the same names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "backup/task4_gmail.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_gmail.h"
#include "host/ruv_globals.h"
#include "storage/Local/local_storage_provider.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/barrier_recording_storage.h"
#include "tests/backup/drive_backup_fixture.h"
#include "tests/backup/restorability_checker.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup_test {
namespace group_barrier_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = BarrierRecordingStorage::Kind;
using Events = std::vector<BarrierRecordingStorage::Event>;

constexpr const char* kPassword = "group-barrier-pass";
// Far longer than a run here takes, so groups close by their row count or at the end of the run
// and the number of barriers can be predicted.
constexpr std::chrono::hours kNeverByAge{1};

// These blobs may be saved durable on return; the tests demand a deferred save of anything else.
bool IsCatalogueOrState(const std::string& blob) {
  return blob.ends_with(".db9") || blob.ends_with(".cfg");
}

// The objects saved deferred since the last barrier in `events`.
std::vector<std::string> SinceLastBarrier(const Events& events) {
  std::vector<std::string> blobs;
  for (const auto& event : events) {
    // A barrier covers all saves before it: save a, save b, barrier, save c leaves only c. Called
    // from a barrier's callback with the events before it, this gives the objects which that
    // barrier is about to cover.
    if (event.kind == Kind::Barrier)
      blobs.clear();
    else if (event.kind == Kind::DeferredSave)
      blobs.push_back(event.blob);
  }
  return blobs;
}

// Every object save of the run was deferred, and a barrier followed the last of them.
void ExpectObjectsDeferredAndCovered(const Events& events) {
  size_t deferred = 0;
  for (const auto& event : events) {
    if (event.kind == Kind::Save) {
      EXPECT_TRUE(IsCatalogueOrState(event.blob)) << "saved durable on return: " << event.blob;
    }
    if (event.kind == Kind::DeferredSave)
      ++deferred;
  }
  // Without this a run that stored nothing would pass the other checks.
  EXPECT_GT(deferred, 0u);
  // The search from the back stops at the latest deferred save or barrier, which must be a
  // barrier. The first condition handles a run without deferred saves, where the search might find
  // nothing and its result could not be dereferenced.
  const bool covered =
      std::find_if(events.begin(), events.end(),
                   [](const auto& e) { return e.kind == Kind::DeferredSave; }) == events.end() ||
      std::find_if(events.rbegin(), events.rend(), [](const auto& e) {
        return e.kind == Kind::DeferredSave || e.kind == Kind::Barrier;
      })->kind == Kind::Barrier;
  EXPECT_TRUE(covered) << "deferred saves after the run's last barrier";
}

// Runs the Gmail task against a fake Google, with local storage behind a recorder. Catalogue and
// data stay in the temporary folder between runs, so a second Run in a test builds on what the
// first one left.
class GmailGroupBarrierTest : public ::testing::Test {
 protected:
  static constexpr int kMessages = 8;

  void SetUp() override {
    fake_.UseFakeEndpoints();
    json messages = json::array();
    for (int i = 0; i < kMessages; ++i)
      messages.push_back({{"raw", "From: a@example.org\r\nSubject: m" + std::to_string(i) +
                                      "\r\n\r\nbody " + std::to_string(i) + "\r\n"},
                          {"threadId", "thread" + std::to_string(i % 3)}});
    email_ = fake_.NewUser({{"gmail", {{"messages", messages}}}}, "gmailbarrier");
    user_id_ = fake_.User(email_)["id"];
    WriteBackupSettings(root(), root() / "index", root() / "data", kPassword);
    options_.BasePath = (root() / "data").string();
  }

  const fs::path& root() const { return temp_.Path(); }

  // One run in groups of 4 rows, batches of 3: groups commit after the second batch and at the
  // run's end.
  int32_t Run(BarrierRecordingStorage& storage) {
    // Needed for each run, because the end of this method resets the global options.
    LoadBackupSettings(root() / "appsettings.json");
    auto domain_backup = std::make_shared<catalogue::DBDomainBackup>((root() / "index").string(),
                                                                     "example.com", kPassword);
    EXPECT_TRUE(domain_backup->OpenDB());
    backup::BackupTask info;
    info.ServiceAccountJson = fake_.KeyJson();
    info.DomainName = "example.com";
    info.Email = email_;
    info.UserId = user_id_;
    // A fresh backup id makes a second call a new run over the same catalogue.
    info.BackupId = ++run_;
    info.App = google::GOOGLE_APP::GMAIL;
    backup::Task4Gmail task(domain_backup, info, email_);
    // The storage belongs to the test, which reads its events after the run, so the deleter does
    // nothing.
    task.SetStorage(std::shared_ptr<storage::IStorageProvider>(&storage, [](auto*) {}));
    // Eight messages come in batches of 3, 3 and 2. After the first batch 3 rows are below the
    // group size of 4; after the second there are 6, which commit together; the last 2 commit at
    // the end.
    task.DownloadBatchSize = 3;
    task.RowGroupSize = 4;
    task.RowGroupWait = kNeverByAge;
    task.StartBackupAsync({});
    domain_backup->CloseDB();
    host::RuvGlobals::Options.reset();
    return task.Status();
  }

  // The messages of the object names that have a catalogue row, read as another reader would.
  std::vector<std::string> Committed(const std::vector<std::string>& blobs) {
    // The message id is the part of the object name after the last slash, so "a/b/m1" gives "m1".
    // A name without a slash is taken whole, as npos + 1 wraps to 0.
    std::vector<std::string> ids;
    for (const std::string& blob : blobs)
      ids.push_back(blob.substr(blob.rfind('/') + 1));
    // A separate thread opens its own catalogue object while the task is still inside its barrier.
    // Waiting in get() keeps the variables captured by reference alive and holds the barrier back
    // until the answer is there.
    return std::async(std::launch::async,
                      [&] {
                        catalogue::DBUserGmail db((root() / "index").string(), "example.com",
                                                  user_id_, kPassword);
                        EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
                        std::vector<std::string> found = db.BatchExists(ids);
                        db.CloseDB();
                        return found;
                      })
        .get();
  }

  std::shared_ptr<storage::IStorageProvider> Local() {
    // The provider is given the address of the fixture's options, which live as long as the test.
    return std::make_shared<storage::LocalStorageProvider>(&options_);
  }

  google_test::FakeGoogle fake_;
  test_support::TempFolder temp_;
  host::LocalProviderOptions options_;
  std::string email_, user_id_;
  int run_ = 0;
};

TEST_F(GmailGroupBarrierTest, NoRowIsCommittedBeforeItsObjectsBarrier) {
  BarrierRecordingStorage storage(Local());
  int barriers = 0;
  storage.OnBarrier([&](const Events& before) {
    ++barriers;
    const std::vector<std::string> pending = SinceLastBarrier(before);
    EXPECT_FALSE(pending.empty()) << "a barrier with no object to cover";
    // The rows of this group must not be visible yet, as the commit may follow only when this
    // callback has returned true.
    EXPECT_TRUE(Committed(pending).empty()) << "rows committed before their objects' barrier";
    return true;
  });
  ASSERT_EQ(Run(storage), 10);
  // One barrier for the group of 6 rows and one for the remaining 2.
  EXPECT_EQ(barriers, 2);
  const Events events = storage.Events();
  ExpectObjectsDeferredAndCovered(events);
  std::vector<std::string> objects;
  for (const auto& event : events)
    if (event.kind == Kind::DeferredSave)
      objects.push_back(event.blob);
  // Also shows that the lookup does find rows once they are committed, so the empty answers during
  // the barriers mean something.
  EXPECT_EQ(Committed(objects).size(), static_cast<size_t>(kMessages));
}

TEST_F(GmailGroupBarrierTest, AFailedBarrierFailsItsGroupAndTheNextRunStoresItAgain) {
  BarrierRecordingStorage failing(Local());
  std::vector<std::string> first_group;
  failing.OnBarrier([&](const Events& before) {
    // Only the first barrier fails. A filled first_group marks that it has happened, so the later
    // group of 2 commits normally.
    if (!first_group.empty())
      return true;
    first_group = SinceLastBarrier(before);
    return false;
  });
  // The failed group shows in the status: 15 here, against 10 for a run without failures.
  EXPECT_EQ(Run(failing), 15);
  ASSERT_EQ(first_group.size(), 6u);
  EXPECT_TRUE(Committed(first_group).empty());

  BarrierRecordingStorage passing(Local());
  ASSERT_EQ(Run(passing), 10);
  std::set<std::string> stored_again;
  for (const auto& event : passing.Events())
    if (event.kind == Kind::DeferredSave)
      stored_again.insert(event.blob);
  // Exactly the failed group is stored again, under the same names; the two messages whose group
  // was committed are not uploaded a second time. Sets are compared because the order of the
  // uploads does not matter.
  EXPECT_EQ(stored_again, std::set<std::string>(first_group.begin(), first_group.end()));
  EXPECT_EQ(Committed(first_group).size(), first_group.size());

  // The check reads through a plain provider, straight from what lies on disk.
  storage::LocalStorageProvider local(&options_);
  RestorabilityChecker checker(
      {(root() / "index").string(), "example.com", user_id_, email_, kPassword}, local, fake_,
      OnlyApp(google::GOOGLE_APP::GMAIL));
  std::vector<std::string> faults = checker.Check();
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

class DriveGroupBarrierTest : public ::testing::Test, public DriveBackupFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Prepare("Local", true)); }
  void TearDown() override { Finish(); }

  // The object names the version rows hold, read as another reader would.
  std::set<std::string> Rows(const std::string& email) {
    return std::async(std::launch::async,
                      [&] {
                        catalogue::DBUserDrives drives(Index().string(), fake_.Domain(),
                                                       UserId(email), kDrivePassword);
                        EXPECT_TRUE(drives.OpenDB());
                        std::set<std::string> rows;
                        // Rows with a null or empty path name no object and are left out.
                        for (catalogue::OptionalText path : drives.StoredFilePaths())
                          if (!path.value_or("").empty())
                            rows.insert(*path);
                        drives.CloseDB();
                        return rows;
                      })
        .get();
  }
};

TEST_F(DriveGroupBarrierTest, NoVersionRowIsCommittedBeforeItsObjectsBarrier) {
  json files = json::array();
  for (int i = 0; i < 7; ++i)
    files.push_back({{"name", "f" + std::to_string(i) + ".bin"}, {"contentSize", 1000 + 37 * i}});
  const std::string email = NewDriveUser(files);
  BarrierRecordingStorage storage(MakeBackupStorage(options_));
  int barriers = 0;
  storage.OnBarrier([&](const Events& before) {
    ++barriers;
    const std::set<std::string> rows = Rows(email);
    for (const std::string& blob : SinceLastBarrier(before)) {
      // A file has a data object and a metadata object of the same name plus ".json", but the row
      // holds only the data name. Cutting the five characters lets both be looked up by the same
      // row.
      const std::string data = blob.ends_with(".json") ? blob.substr(0, blob.size() - 5) : blob;
      EXPECT_FALSE(rows.contains(data)) << "committed before its objects' barrier: " << blob;
    }
    return true;
  });
  auto task = DriveTask(email);
  task->SetStorage(std::shared_ptr<storage::IStorageProvider>(&storage, [](auto*) {}));
  task->RowGroupLimits = {2, kNeverByAge};
  task->StartBackupAsync({});
  EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
  // Seven rows in groups of two need at least four groups, the last with one row. It is a lower
  // bound, so further barriers do no harm.
  EXPECT_GE(barriers, 4);
  const Events events = storage.Events();
  ExpectObjectsDeferredAndCovered(events);
  std::set<std::string> deferred;
  for (const auto& event : events)
    if (event.kind == Kind::DeferredSave)
      deferred.insert(event.blob);
  const std::set<std::string> rows = Rows(email);
  // One stored path for each file; both objects of each must be among the deferred saves.
  EXPECT_EQ(rows.size(), files.size());
  for (const std::string& row : rows) {
    EXPECT_TRUE(deferred.contains(row)) << row;
    EXPECT_TRUE(deferred.contains(row + ".json")) << row;
  }
  EXPECT_TRUE(CheckDrive(email).empty()) << Joined(CheckDrive(email));
}

}  // namespace
}  // namespace group_barrier_test
}  // namespace backup_test
