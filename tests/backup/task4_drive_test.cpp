// The Drive backup task: the pairing of a listing with real drives.db9 and snapshot files as a
// table (tree order, duplicates, several parents, marks, shared-with-me, filters, unseen
// parents, no root id), and whole runs against the fake Google server on local storage: first
// run, unchanged rerun, a changed file, shortcuts, a document export, a failing download and
// cancellation. Each case uses a user of its own.
#include "backup/task4_drive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "google/google_drive_api.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/Store/config_util.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/faulty_storage.h"
#include "tests/google/fake_google.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using backup_test::FaultyStorage;
using catalogue::BackupFileSnapshot;
using nlohmann::json;
using records::DriveFile;

constexpr int32_t kDriveRun = 7;
constexpr const char* kDrivePassword = "drive-test-pass";
constexpr const char* kFolderType = "application/vnd.google-apps.folder";

std::string UniqueSuffix() {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return std::to_string(random() % 1'000'000'000'000ULL);
}

class Task4DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    backup_test::LoadBackupSettings(backup_test::WriteBackupSettings(
        folder_.Path(), Index(), Data(), kDrivePassword, {{"IsCompress", false}}));
    options_.BasePath = Data().string();
    storage_ =
        std::make_shared<FaultyStorage>(std::make_shared<storage::LocalStorageProvider>(&options_));
    domain_backup_ = std::make_shared<catalogue::DBDomainBackup>(Index().string(), "example.com",
                                                                 kDrivePassword);
    ASSERT_TRUE(domain_backup_->OpenDB()) << domain_backup_->LastErrorMsg();
    clock_ = std::make_shared<google_test::FakeClock>();
  }
  void TearDown() override {
    domain_backup_->CloseDB();
    host::RuvGlobals::Options.reset();
  }

  fs::path Index() const { return folder_.Path() / "index"; }
  fs::path Data() const { return folder_.Path() / "data"; }

  std::unique_ptr<Task4Drive> MakeTask(const std::string& email, const std::string& user_id,
                                       bool shared_with_me = false) {
    BackupTask info;
    info.ServiceAccountJson = fake_.KeyJson();
    info.DomainName = "example.com";
    info.Email = email;
    info.UserId = user_id;
    info.BackupId = kDriveRun;
    info.App = google::GOOGLE_APP::DRIVES;
    auto task = std::make_unique<Task4Drive>(domain_backup_, info, std::vector<std::string>{},
                                             shared_with_me, email);
    task->SetClock(clock_);
    task->SetStorage(storage_);
    return task;
  }

  google_test::FakeGoogle fake_;
  test_support::TempFolder folder_;
  host::LocalProviderOptions options_;
  std::shared_ptr<FaultyStorage> storage_;
  std::shared_ptr<catalogue::DBDomainBackup> domain_backup_;
  std::shared_ptr<google_test::FakeClock> clock_;
};

// ---- The pairing ----------------------------------------------------------------------------

DriveFile Item(const std::string& id, std::optional<std::vector<std::string>> parents,
               int64_t version = 1, const char* mime = "text/plain") {
  DriveFile f;
  f.Id = id;
  f.Name = "n" + id;
  f.MimeType = mime;
  f.Parents = std::move(parents);
  f.Version = version;
  f.OwnedByMe = true;
  return f;
}
DriveFile File(const std::string& id, const std::string& parent, int64_t version = 1) {
  return Item(id, std::vector<std::string>{parent}, version);
}
DriveFile Folder(const std::string& id, const std::string& parent, int64_t version = 1) {
  return Item(id, std::vector<std::string>{parent}, version, kFolderType);
}
DriveFile Trashed(DriveFile f) {
  f.Trashed = true;
  return f;
}
DriveFile NotOwned(DriveFile f) {
  f.OwnedByMe = false;
  return f;
}
DriveFile NoOwnership(DriveFile f) {
  f.OwnedByMe.reset();
  return f;
}
DriveFile NoParent(DriveFile f) {
  f.Parents.reset();
  return f;
}

struct PairingCase {
  const char* name;
  std::vector<DriveFile> listing;
  std::vector<std::string> rows;  // "folder/id", "@version" unless 1, " T" trashed, " S" shared
  std::vector<std::string> downloads;  // in order, "@version" unless 1
  int32_t filtered = 0;
  int32_t folder_versions = 0;
  bool shared_with_me = false;
  const char* root = "R";
  std::vector<DriveFile> stored = {};  // versions in drives.db9 before the pairing
};

std::vector<PairingCase> PairingCases() {
  return {
      {"tree order: the roots' children, then folder by folder",
       {File("a1", "A"), Folder("C", "R"), File("b", "R"), Folder("A", "R"), File("c1", "C"),
        File("z", "COMPUTERS")},
       {"R/C", "R/b", "R/A", "C/c1", "A/a1", "COMPUTERS/z"},
       {"b", "c1", "a1", "z"},
       0,
       2},
      {"a file listed twice in a folder keeps the higher version, on a tie the first",
       {File("x", "R", 1), File("x", "R", 3), File("y", "R", 2), File("y", "R", 2)},
       {"R/x@3", "R/y@2"},
       {"x@3", "y@2"}},
      {"a newer folder takes the older one's place with its own children",
       {Folder("D", "R", 1), File("d1", "D"), Folder("D", "R", 2)},
       {"R/D@2", "D/d1"},
       {"d1"},
       0,
       1},
      {"several parents: only the first one",
       {Folder("A", "R"), Item("m", std::vector<std::string>{"A", "R"})},
       {"R/A", "A/m"},
       {"m"},
       0,
       1},
      {"the trash mark passes down to every descendant",
       {Trashed(Folder("T", "R")), Folder("T2", "T"), File("t1", "T"), File("t2", "T2")},
       {"R/T T", "T/T2 T", "T/t1 T", "T2/t2 T"},
       {"t1", "t2"},
       0,
       2},
      {"shared with me on: a shared item without parent goes under SHAREDWITHME",
       {NotOwned(NoParent(File("s", ""))), File("o", "R")},
       {"R/o", "SHAREDWITHME/s S"},
       {"o", "s"},
       0,
       0,
       true},
      {"shared with me off: under COMPUTERS, then left out as a shared file",
       {NotOwned(NoParent(File("s", ""))), NoParent(File("own", ""))},
       {"COMPUTERS/own"},
       {"own"},
       1},
      {"a shared folder stays with the option off; the files in it not owned are left out",
       {NotOwned(Folder("SF", "R")), NotOwned(File("sf1", "SF")), File("sf2", "SF")},
       {"R/SF", "SF/sf2"},
       {"sf2"},
       1,
       1},
      {"unsupported types, filter-less ownership and a missing ownership are counted",
       {Item("map", std::vector<std::string>{"R"}, 1, "application/vnd.google-apps.map"),
        Item("site", std::vector<std::string>{"R"}, 1, "application/vnd.google-apps.site"),
        NoOwnership(File("who", "R")), File("ok", "R")},
       {"R/ok"},
       {"ok"},
       3},
      {"an item whose parent is not listed is placed as one without parent",
       {File("u", "gone"), NotOwned(File("u2", "gone2")), Folder("F", "gone3"), File("f1", "F")},
       {"COMPUTERS/u", "COMPUTERS/F", "F/f1", "SHAREDWITHME/u2 S"},
       {"u", "f1", "u2"},
       0,
       1,
       true},
      {"no root folder id: the items below the root are placed under COMPUTERS",
       {File("r1", "R"), NoParent(File("r2", ""))},
       {"COMPUTERS/r1", "COMPUTERS/r2"},
       {"r1", "r2"},
       0,
       0,
       false,
       ""},
      {"stored versions are listed but neither stored nor downloaded again",
       {Folder("A", "R"), File("a1", "A", 4), File("a2", "A")},
       {"R/A", "A/a1@4", "A/a2"},
       {"a2"},
       0,
       0,
       false,
       "R",
       {Folder("A", "R"), File("a1", "A", 4)}},
      {"an id listed under two folders gives two entries and one download",
       {Folder("A", "R"), File("two", "R"), File("two", "A")},
       {"R/A", "R/two", "A/two"},
       {"two"},
       0,
       1},
      {"a folder listed inside itself does not loop",
       {Folder("L", "R"), Folder("L", "L")},
       {"R/L", "L/L"},
       {},
       0,
       1},
  };
}

std::string RowText(const BackupFileSnapshot& row) {
  std::string text = row.FolderId.value_or("") + "/" + row.FileId.value_or("");
  if (row.Version != 1)
    text += "@" + std::to_string(row.Version);
  if (row.IsTrashed)
    text += " T";
  if (row.IsSharedWithMe)
    text += " S";
  return text;
}

TEST_F(Task4DriveTest, PairingTable) {
  for (const PairingCase& c : PairingCases()) {
    SCOPED_TRACE(c.name);
    std::string user_id = "pair" + UniqueSuffix();
    auto task = MakeTask("pair@example.com", user_id, c.shared_with_me);
    task->RootFolderId = c.root;
    task->DrivesDb = std::make_unique<catalogue::DBUserDrives>(Index().string(), "example.com",
                                                               user_id, kDrivePassword);
    ASSERT_TRUE(task->DrivesDb->OpenDB());
    task->SnapshotDb = std::make_unique<catalogue::DBUserDriveSnapshot>(
        Index().string(), "example.com", user_id, kDrivePassword, 100);
    ASSERT_TRUE(task->SnapshotDb->OpenDB());
    if (!c.stored.empty()) {
      std::vector<catalogue::BackupFile> versions;
      for (const DriveFile& f : c.stored) {
        catalogue::BackupFile v;
        v.FileId = f.Id;
        v.Version = *f.Version;
        versions.push_back(v);
      }
      ASSERT_EQ(task->DrivesDb->InsertBackupFiles(versions), static_cast<int32_t>(versions.size()));
    }
    std::vector<DriveFile> listing = c.listing;
    std::vector<DriveFile> downloads = task->PrePairFileList(listing);

    std::vector<std::string> rows;
    for (const BackupFileSnapshot& row : task->SnapshotDb->GetAllFiles())
      rows.push_back(RowText(row));
    EXPECT_EQ(rows, c.rows);
    std::vector<std::string> ids;
    for (const DriveFile& f : downloads)
      ids.push_back(f.Id.value_or("") + (f.Version != 1 ? "@" + std::to_string(*f.Version) : ""));
    EXPECT_EQ(ids, c.downloads);
    EXPECT_EQ(task->FilteredCount.load(), c.filtered);
    EXPECT_EQ(task->StoredVersionCount.load(), c.folder_versions);
    EXPECT_EQ(task->SnapshotItemCount.load(), static_cast<int32_t>(c.rows.size()));
    EXPECT_TRUE(task->SnapshotChanged.load());  // no previous snapshot
    task->SnapshotDb->CloseDB();
    task->DrivesDb->CloseDB();
  }
}

// A listing item without parent now names its pseudo-folder, so its metadata object does too.
TEST_F(Task4DriveTest, PairingGivesParentlessItemsTheirFolder) {
  std::string user_id = "pair" + UniqueSuffix();
  auto task = MakeTask("pair@example.com", user_id, true);
  task->RootFolderId = "R";
  task->DrivesDb = std::make_unique<catalogue::DBUserDrives>(Index().string(), "example.com",
                                                             user_id, kDrivePassword);
  task->SnapshotDb = std::make_unique<catalogue::DBUserDriveSnapshot>(
      Index().string(), "example.com", user_id, kDrivePassword, 100);
  ASSERT_TRUE(task->DrivesDb->OpenDB() && task->SnapshotDb->OpenDB());
  std::vector<DriveFile> listing = {NoParent(File("own", "")), NotOwned(NoParent(File("s", "")))};
  auto downloads = task->PrePairFileList(listing);
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(listing[0].Parents, std::vector<std::string>{"COMPUTERS"});
  EXPECT_EQ(listing[1].Parents, std::vector<std::string>{"SHAREDWITHME"});
}

// The previous snapshot's keys decide whether this run changed anything; an empty listing
// changes the snapshot exactly when the previous one had entries.
TEST_F(Task4DriveTest, PairingComparesWithThePreviousKeys) {
  struct Case {
    std::vector<DriveFile> listing;
    std::unordered_set<std::string> previous;
    bool changed;
  };
  std::vector<DriveFile> same = {Folder("A", "R"), File("a1", "A", 2)};
  std::vector<Case> cases = {
      {same, {catalogue::FileVersionKey("A", 1), catalogue::FileVersionKey("a1", 2)}, false},
      {same, {catalogue::FileVersionKey("A", 1)}, true},
      {{}, {}, false},
      {{}, {catalogue::FileVersionKey("A", 1)}, true},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    std::string user_id = "pair" + UniqueSuffix();
    auto task = MakeTask("pair@example.com", user_id);
    task->RootFolderId = "R";
    task->PreviousSnapshotId = 50;
    task->PreviousSnapshotKeys = cases[n].previous;
    task->DrivesDb = std::make_unique<catalogue::DBUserDrives>(Index().string(), "example.com",
                                                               user_id, kDrivePassword);
    task->SnapshotDb = std::make_unique<catalogue::DBUserDriveSnapshot>(
        Index().string(), "example.com", user_id, kDrivePassword, 100);
    ASSERT_TRUE(task->DrivesDb->OpenDB() && task->SnapshotDb->OpenDB());
    std::vector<catalogue::BackupFile> stored(2);
    stored[0].FileId = "A";
    stored[0].Version = 1;
    stored[1].FileId = "a1";
    stored[1].Version = 2;
    ASSERT_EQ(task->DrivesDb->InsertBackupFiles(stored), 2);
    std::vector<DriveFile> listing = cases[n].listing;
    EXPECT_TRUE(task->PrePairFileList(listing).empty());
    EXPECT_EQ(task->SnapshotChanged.load(), cases[n].changed);
  }
}

// A snapshot the pairing cannot write fails the run instead of counting 0 and going on.
TEST_F(Task4DriveTest, PairingThrowsWhenTheSnapshotCannotBeWritten) {
  std::string user_id = "pair" + UniqueSuffix();
  auto task = MakeTask("pair@example.com", user_id);
  task->RootFolderId = "R";
  task->DrivesDb = std::make_unique<catalogue::DBUserDrives>(Index().string(), "example.com",
                                                             user_id, kDrivePassword);
  task->SnapshotDb = std::make_unique<catalogue::DBUserDriveSnapshot>(
      Index().string(), "example.com", user_id, kDrivePassword, 100);
  ASSERT_TRUE(task->DrivesDb->OpenDB());  // the snapshot stays closed: every write fails
  std::vector<DriveFile> listing = {File("f", "R")};
  EXPECT_THROW(task->PrePairFileList(listing), std::runtime_error);
}

TEST_F(Task4DriveTest, TransferWindowIsClamped) {
  std::map<int32_t, int32_t> expected = {{0, 2}, {1, 2}, {2, 4}, {3, 6}, {5, 10}, {64, 10}};
  for (auto [threads, window] : expected)
    EXPECT_EQ(Task4Drive::TransferWindow(threads), window) << threads;
}

}  // namespace
}  // namespace backup
