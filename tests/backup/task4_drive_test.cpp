// The Drive backup task: the pairing of a listing with real drives.db9 and snapshot files as a
// table (tree order, duplicates, several parents, marks, shared-with-me, filters, unseen
// parents, no root id), and whole runs against the fake Google server on local storage: first
// run, unchanged rerun, a changed file, shortcuts, a document export, a failing download and
// cancellation. Each case uses a user of its own.
#include "backup/task4_drive.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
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
                                       bool shared_with_me = false,
                                       const std::vector<std::string>& rules = {}) {
    BackupTask info;
    info.ServiceAccountJson = fake_.KeyJson();
    info.DomainName = "example.com";
    info.Email = email;
    info.UserId = user_id;
    info.BackupId = kDriveRun;
    info.App = google::GOOGLE_APP::DRIVES;
    auto task =
        std::make_unique<Task4Drive>(domain_backup_, info, rules, shared_with_me, email, clock_);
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
  std::vector<std::string> rules = {};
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
      {"an id listed under two folders with two versions keeps only the newer",
       {Folder("A", "R"), File("moved", "R", 1), File("moved", "A", 2), File("back", "A", 3),
        File("back", "R", 2)},
       {"R/A", "A/moved@2", "A/back@3"},
       {"moved@2", "back@3"},
       0,
       1},
      {"a filter rule leaves files out, never folders; a file left out twice counts once",
       {Folder("skipdir", "R"), File("skip1", "skipdir"), File("keep", "skipdir"),
        Item("skipmap", std::vector<std::string>{"R"}, 1, "application/vnd.google-apps.map")},
       {"R/skipdir", "skipdir/keep"},
       {"keep"},
       2,
       1,
       false,
       "R",
       {},
       {"Name.Contains('skip')"}},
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
    auto task = MakeTask("pair@example.com", user_id, c.shared_with_me, c.rules);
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

// A chain of folders paired on a thread with a small stack, which recursion per level would
// exhaust.
TEST_F(Task4DriveTest, PairingWalksADeepTreeOnASmallStack) {
  std::string user_id = "pair" + UniqueSuffix();
  auto task = MakeTask("pair@example.com", user_id);
  task->RootFolderId = "R";
  task->DrivesDb = std::make_unique<catalogue::DBUserDrives>(Index().string(), "example.com",
                                                             user_id, kDrivePassword);
  task->SnapshotDb = std::make_unique<catalogue::DBUserDriveSnapshot>(
      Index().string(), "example.com", user_id, kDrivePassword, 100);
  ASSERT_TRUE(task->DrivesDb->OpenDB() && task->SnapshotDb->OpenDB());
  constexpr int kDepth = 3000;
  struct Job {
    Task4Drive* task;
    std::vector<DriveFile> listing;
    std::vector<DriveFile> downloads;
  } job{task.get(), {}, {}};
  std::string parent = "R";
  for (int n = 0; n < kDepth; ++n) {
    std::string id = "d" + std::to_string(n);
    job.listing.push_back(Folder(id, parent));
    parent = id;
  }
  job.listing.push_back(File("leaf", parent));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  j->downloads = j->task->PrePairFileList(j->listing);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(job.downloads.size(), 1u);
  EXPECT_EQ(task->SnapshotItemCount.load(), kDepth + 1);
  EXPECT_EQ(task->StoredVersionCount.load(), kDepth);
}

TEST_F(Task4DriveTest, RuleThatDoesNotCompileFailsTheConstructor) {
  EXPECT_THROW(MakeTask("pair@example.com", "rules", false, {"Name = 'abc"}), std::exception);
  EXPECT_THROW(Task4Drive(nullptr, BackupTask{}, {}, false, "x@example.com"),
               std::invalid_argument);
}

TEST_F(Task4DriveTest, TransferWindowIsClamped) {
  std::map<int32_t, int32_t> expected = {{0, 2}, {1, 2}, {2, 4}, {3, 6}, {5, 10}, {64, 10}};
  for (auto [threads, window] : expected)
    EXPECT_EQ(Task4Drive::TransferWindow(threads), window) << threads;
}

// ---- Whole runs against the fake ------------------------------------------------------------

// The catalogue with a reader of all rows, which the class itself does not offer.
class DrivesCatalogue : public catalogue::DBUserDrives {
 public:
  using DBUserDrives::DBUserDrives;
  std::map<std::string, catalogue::BackupFile> ByKey() {
    std::map<std::string, catalogue::BackupFile> rows;
    for (auto& row : Database->GetCollection<catalogue::BackupFile>().Query().ToList())
      rows.emplace(row.FileId.value_or("") + "@" + std::to_string(row.Version), row);
    return rows;
  }
};

class Task4DriveRunTest : public Task4DriveTest {
 protected:
  void NewDriveUser() {
    email_ = fake_.NewUser(json::object(), "drive");
    json user = fake_.User(email_);
    user_id_ = user["id"].get<std::string>();
    root_id_ = user["drive"]["rootId"].get<std::string>();
  }
  std::string Add(const json& spec) { return fake_.AddDriveFile(email_, spec); }
  std::string Folder() const { return "example.com/" + user_id_ + "/drives"; }
  fs::path LocalFolder() const { return Index() / Folder(); }

  int32_t Run(std::stop_token stop = {}, bool shared_with_me = false) {
    task_ = MakeTask(email_, user_id_, shared_with_me);
    task_->StartBackupAsync(stop);
    return task_->Status();
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const auto& e : task_->ErrorHistory.ToVector())
      texts.push_back(e.Message.value_or(""));
    return texts;
  }
  std::vector<catalogue::SnapshotLog> LogRows() {
    catalogue::DBUserSnapshotLogs log(Index().string(), "example.com", user_id_,
                                      google::GOOGLE_APP::DRIVES, kDrivePassword);
    EXPECT_TRUE(log.OpenDB());
    auto rows = log.GetAllSnapshotLogs(catalogue::DateTime::MinValue());
    log.CloseDB();
    return rows;  // newest first
  }
  // The entries of the snapshot the newest log row names, as "folder/id@version".
  std::set<std::string> LoggedEntries() {
    auto rows = LogRows();
    EXPECT_FALSE(rows.empty());
    if (rows.empty())
      return {};
    catalogue::DBUserDriveSnapshot snapshot(Index().string(), "example.com", user_id_,
                                            kDrivePassword, rows.front().SnapshotId);
    EXPECT_TRUE(fs::exists(snapshot.DBFilePath())) << "the log names a missing file";
    EXPECT_TRUE(snapshot.OpenDB());
    std::set<std::string> entries;
    for (const auto& row : snapshot.GetAllFiles())
      entries.insert(row.FolderId.value_or("") + "/" + row.FileId.value_or("") + "@" +
                     std::to_string(row.Version));
    snapshot.CloseDB();
    return entries;
  }
  std::map<std::string, catalogue::BackupFile> Versions() {
    DrivesCatalogue db(Index().string(), "example.com", user_id_, kDrivePassword);
    EXPECT_TRUE(db.OpenDB());
    auto rows = db.ByKey();
    db.CloseDB();
    return rows;
  }
  // The content a stored data object holds (compression is off: the header, then the bytes).
  std::string StoredContent(const catalogue::BackupFile& version) {
    std::ifstream in(Data() / "rarozurid" / version.RemotePath.value_or(""), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size() < storage::ConfigUtil::kHeaderSize
               ? std::string("<short>")
               : bytes.substr(storage::ConfigUtil::kHeaderSize);
  }
  bool Stored(const std::string& object) const { return fs::exists(Data() / "rarozurid" / object); }
  int64_t MediaRequests(int64_t since) {
    int64_t n = 0;
    for (const json& entry : fake_.Log(since, email_)) {
      std::string path = entry.value("path", "");
      std::string query = entry.dump();
      if (path.find("/feeds/download/export") != std::string::npos ||
          query.find("alt=media") != std::string::npos ||
          query.find("\"media\"") != std::string::npos)
        ++n;
    }
    return n;
  }

  std::string email_;
  std::string user_id_;
  std::string root_id_;
  std::unique_ptr<Task4Drive> task_;
};

constexpr const char* kDocx =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

TEST_F(Task4DriveRunTest, FirstRunStoresEveryItemAndKeepsItsSnapshot) {
  NewDriveUser();
  std::string folder = Add({{"name", "F"}, {"mimeType", kFolderType}});
  std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}, {"parents", {folder}}});
  std::string b = Add({{"name", "b.txt"}, {"content", "beta"}});
  std::string d = Add({{"name", "Doc"}, {"mimeType", "application/vnd.google-apps.document"}});
  std::string form = Add({{"name", "Form"}, {"mimeType", "application/vnd.google-apps.form"}});
  test_support::SysLogCapture log;

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(task_->ItemCount.load(), 4);
  EXPECT_EQ(task_->StoredVersionCount.load(), 5);  // the folder too

  auto versions = Versions();
  ASSERT_EQ(versions.size(), 5u);
  EXPECT_EQ(versions.at(folder + "@1").RemotePath.value_or(""), "");
  EXPECT_EQ(StoredContent(versions.at(a + "@1")), "alpha");
  EXPECT_EQ(StoredContent(versions.at(b + "@1")), "beta");
  EXPECT_EQ(versions.at(b + "@1").FileSize, 4);  // the content, not the header
  // A document goes out in the export type, through its export link.
  EXPECT_EQ(StoredContent(versions.at(d + "@1")), fake_.DriveFileContent(email_, d, "", kDocx));
  // A form goes out as a zip.
  EXPECT_EQ(StoredContent(versions.at(form + "@1")),
            fake_.DriveFileContent(email_, form, "", "application/zip"));
  for (const std::string& id : {a, b, d, form}) {
    std::string object = versions.at(id + "@1").RemotePath.value_or("");
    EXPECT_TRUE(object.starts_with(Folder() + "/")) << object;
    EXPECT_TRUE(Stored(object + ".json")) << object;  // no data object without its metadata
  }

  EXPECT_EQ(LoggedEntries(),
            (std::set<std::string>{root_id_ + "/" + folder + "@1", folder + "/" + a + "@1",
                                   root_id_ + "/" + b + "@1", root_id_ + "/" + d + "@1",
                                   root_id_ + "/" + form + "@1"}));
  auto rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SnapshotId, task_->NewSnapshotNumber());
  std::string snapshot = Folder() + "/snapshot_" + std::to_string(rows[0].SnapshotId) + ".db9";
  EXPECT_TRUE(Stored(snapshot));
  EXPECT_TRUE(Stored(Folder() + "/drives.db9"));
  EXPECT_TRUE(Stored(Folder() + "/snapshots.db9"));
  EXPECT_TRUE(Stored(Folder() + "/drives.cfg"));
  auto state = storage::ConfigUtil::ReadConfigFileAsync((LocalFolder() / "drives.cfg").string(),
                                                        storage::StoreFileKind::DriveState);
  EXPECT_EQ(state.RootDirID, root_id_);
  EXPECT_NE(log.Text().find("Completed in "), std::string::npos);
  EXPECT_NE(log.Text().find("Drive summary | Expected: 4, Succeeded: 4, Errors: 0"),
            std::string::npos);
}

TEST_F(Task4DriveRunTest, UnchangedRerunLogsThePreviousSnapshotAgain) {
  NewDriveUser();
  Add({{"name", "a.txt"}, {"content", "alpha"}});
  ASSERT_EQ(Run(), 10);
  int32_t first = task_->NewSnapshotNumber();
  int32_t db_uploads =
      storage_->Calls(FaultyStorage::Operation::SaveFile, Folder() + "/drives.db9");
  int32_t log_uploads =
      storage_->Calls(FaultyStorage::Operation::SaveFile, Folder() + "/snapshots.db9");
  int64_t since = fake_.Seq();
  test_support::SysLogCapture log;

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(MediaRequests(since), 0);
  EXPECT_NE(log.Text().find("Drive summary | Expected: 0, Succeeded: 0, Errors: 0"),
            std::string::npos);
  auto rows = LogRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].SnapshotId, first);
  EXPECT_GT(rows[0].SID, rows[1].SID);
  // Never a number an earlier run used, though both runs may fall in one second.
  EXPECT_GT(task_->NewSnapshotNumber(), first);
  EXPECT_FALSE(fs::exists(LocalFolder() /
                          ("snapshot_" + std::to_string(task_->NewSnapshotNumber()) + ".db9")));
  EXPECT_FALSE(
      Stored(Folder() + "/snapshot_" + std::to_string(task_->NewSnapshotNumber()) + ".db9"));
  EXPECT_EQ(storage_->Calls(FaultyStorage::Operation::SaveFile, Folder() + "/drives.db9"),
            db_uploads);
  EXPECT_EQ(storage_->Calls(FaultyStorage::Operation::SaveFile, Folder() + "/snapshots.db9"),
            log_uploads + 1);
}

TEST_F(Task4DriveRunTest, ChangedFileStoresItsNewVersionBesideTheOld) {
  NewDriveUser();
  std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
  std::string b = Add({{"name", "b.txt"}, {"content", "beta"}});
  ASSERT_EQ(Run(), 10);
  json changed = fake_.ChangeDriveFile(email_, a, {{"content", "alpha, second"}});
  std::string version = changed["version"].is_string()
                            ? changed["version"].get<std::string>()
                            : std::to_string(changed["version"].get<int64_t>());
  int64_t since = fake_.Seq();

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(MediaRequests(since), 1);
  auto versions = Versions();
  EXPECT_EQ(StoredContent(versions.at(a + "@1")), "alpha");
  EXPECT_EQ(StoredContent(versions.at(a + "@" + version)), "alpha, second");
  EXPECT_EQ(LoggedEntries(),
            (std::set<std::string>{root_id_ + "/" + a + "@" + version, root_id_ + "/" + b + "@1"}));
  EXPECT_EQ(LogRows().front().SnapshotId, task_->NewSnapshotNumber());
}

TEST_F(Task4DriveRunTest, ShortcutToAStoredTargetReusesItsObject) {
  NewDriveUser();
  std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
  ASSERT_EQ(Run(), 10);
  std::string s = fake_.AddShortcut(email_, a, "link to a");
  int64_t since = fake_.Seq();

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(MediaRequests(since), 0);
  EXPECT_EQ(task_->DeduplicatedCount.load(), 1);
  auto versions = Versions();
  auto shortcut = std::find_if(versions.begin(), versions.end(),
                               [&](const auto& v) { return v.second.FileId == s; });
  ASSERT_NE(shortcut, versions.end());
  EXPECT_EQ(shortcut->second.RemotePath, versions.at(a + "@1").RemotePath);
}

// A first run asks the catalogue only about content it stored itself: with more files of one
// content than the transfer window, the last starts once another's version is held, and reuses
// that version's object.
TEST_F(Task4DriveRunTest, AFirstRunReusesContentItStoredItself) {
  host::RuvGlobals::Options->AppOption()->BackupThreads = 1;
  NewDriveUser();
  std::vector<std::string> ids;
  for (int32_t n = 0; n <= Task4Drive::TransferWindow(1); ++n)
    ids.push_back(Add({{"name", "copy" + std::to_string(n) + ".txt"}, {"content", "same bytes"}}));
  const std::string other = Add({{"name", "other.txt"}, {"content", "other bytes"}});
  int64_t since = fake_.Seq();
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_GE(task_->DeduplicatedCount.load(), 1);
  auto versions = Versions();
  std::set<std::string> objects;
  for (const std::string& id : ids) {
    ASSERT_TRUE(versions.contains(id + "@1")) << id;
    objects.insert(versions.at(id + "@1").RemotePath.value_or(""));
    EXPECT_EQ(StoredContent(versions.at(id + "@1")), "same bytes");
  }
  EXPECT_LT(objects.size(), ids.size());
  EXPECT_EQ(MediaRequests(since), static_cast<int64_t>(objects.size()) + 1);
  EXPECT_EQ(StoredContent(versions.at(other + "@1")), "other bytes");
}

// A version may outlive its object when a clean-up was cut short between the object's deletion
// and the row's; a new version reuses a stored one only while its object is there.
TEST_F(Task4DriveRunTest, AVersionIsReusedOnlyWhileItsObjectIsStored) {
  struct Case {
    const char* name;
    bool shortcut;
    bool object_gone;
  };
  for (const Case& c : {Case{"twin", false, false}, Case{"twin, object gone", false, true},
                        Case{"shortcut", true, false}, Case{"shortcut, object gone", true, true}}) {
    SCOPED_TRACE(c.name);
    NewDriveUser();
    std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
    ASSERT_EQ(Run(), 10);
    const std::string object = Versions().at(a + "@1").RemotePath.value_or("");
    if (c.object_gone)
      storage_->DeleteBlobAsync("rarozurid", object);
    std::string b = c.shortcut ? fake_.AddShortcut(email_, a, "link to a")
                               : Add({{"name", "b.txt"}, {"content", "alpha"}});

    EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
    EXPECT_EQ(task_->DeduplicatedCount.load(), c.object_gone ? 0 : 1);
    auto versions = Versions();
    auto added = std::find_if(versions.begin(), versions.end(),
                              [&](const auto& v) { return v.second.FileId == b; });
    ASSERT_NE(added, versions.end());
    EXPECT_EQ(added->second.RemotePath == object, !c.object_gone);
    EXPECT_EQ(StoredContent(added->second), "alpha");
  }
}

// A new version of a shortcut may share only the version of its target the listing gives: the
// target's newest stored version holds its earlier bytes while this run still transfers the
// change or leaves it out. The new content has the old one's size, so no size tells them apart.
TEST_F(Task4DriveRunTest, NewShortcutVersionHoldsWhatItsTargetHoldsNow) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;  // of the second run
  };
  for (const Case& c : {Case{"target changed in the same run", {}},
                        Case{"target's change left out by a rule", {"Name.Contains('a.txt')"}}}) {
    SCOPED_TRACE(c.name);
    NewDriveUser();
    std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
    std::string s = fake_.AddShortcut(email_, a, "link to a");
    ASSERT_EQ(Run(), 10);
    fake_.ChangeDriveFile(email_, a, {{"content", "gamma"}});
    json renamed = fake_.ChangeDriveFile(email_, s, {{"name", "link, renamed"}});

    task_ = MakeTask(email_, user_id_, false, c.rules);
    task_->StartBackupAsync({});
    EXPECT_EQ(task_->Status(), 10) << testing::PrintToString(Errors());
    auto versions = Versions();
    auto shortcut = versions.find(s + "@" + renamed["version"].get<std::string>());
    ASSERT_NE(shortcut, versions.end());
    EXPECT_EQ(StoredContent(shortcut->second), "gamma");
    EXPECT_EQ(StoredContent(versions.at(s + "@1")), "alpha");
  }
}

// The target is another user's file shared with this one, left out with the option off: the
// shortcut stores the target's bytes under its own id.
TEST_F(Task4DriveRunTest, ShortcutToAnUnstoredTargetStoresTheTargetUnderItsOwnName) {
  NewDriveUser();
  std::string other = fake_.NewUser(json::object(), "owner");
  std::string t = fake_.AddDriveFile(other, {{"name", "t.txt"},
                                             {"mimeType", "text/plain"},
                                             {"content", "target bytes"},
                                             {"sharedWith", {email_}}});
  std::string s = fake_.AddShortcut(email_, t, "link to t");

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(task_->ShortcutResolvedCount.load(), 1);
  EXPECT_EQ(task_->FilteredCount.load(), 1);  // the shared target itself
  auto versions = Versions();
  ASSERT_EQ(versions.size(), 1u);
  const catalogue::BackupFile& v = versions.begin()->second;
  EXPECT_EQ(v.FileId, s);
  EXPECT_NE(v.RemotePath.value_or("").find("_" + std::to_string(v.Version)), std::string::npos);
  EXPECT_EQ(StoredContent(v), "target bytes");
  EXPECT_EQ(v.MimeType, "text/plain");
}

// A file another user shares lies in that user's folder, which this listing lacks: with the
// option on it goes under SHAREDWITHME and is stored; with it off it is left out and counted.
TEST_F(Task4DriveRunTest, SharedFilesFollowTheSharedWithMeOption) {
  for (bool shared_with_me : {true, false}) {
    SCOPED_TRACE(shared_with_me);
    NewDriveUser();
    std::string other = fake_.NewUser(json::object(), "owner");
    std::string t = fake_.AddDriveFile(
        other, {{"name", "shared.txt"}, {"content", "shared bytes"}, {"sharedWith", {email_}}});
    std::string own = Add({{"name", "own.txt"}, {"content", "own"}});

    EXPECT_EQ(Run({}, shared_with_me), 10) << testing::PrintToString(Errors());
    auto versions = Versions();
    std::set<std::string> expected = {root_id_ + "/" + own + "@1"};
    if (shared_with_me) {
      expected.insert("SHAREDWITHME/" + t + "@1");
      EXPECT_EQ(StoredContent(versions.at(t + "@1")), "shared bytes");
    } else {
      EXPECT_EQ(versions.count(t + "@1"), 0u);
      EXPECT_EQ(task_->FilteredCount.load(), 1);
    }
    EXPECT_EQ(LoggedEntries(), expected);
  }
}

TEST_F(Task4DriveRunTest, FailingDownloadLeavesTheSnapshotAndIsTakenNextRun) {
  NewDriveUser();
  std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
  std::string b = Add({{"name", "b.txt"}, {"content", "beta"}});
  int fault = fake_.AddFault(
      {{"match",
        {{"path", "^/drive/v3/files/" + a + "$"}, {"user", email_}, {"query", {{"alt", "media"}}}}},
       {"times", -1},
       {"fault", {{"kind", "error"}, {"status", 404}}}});

  EXPECT_EQ(Run(), 15);
  EXPECT_FALSE(Errors().empty());
  auto versions = Versions();
  EXPECT_EQ(versions.count(a + "@1"), 0u);
  EXPECT_EQ(versions.count(b + "@1"), 1u);
  EXPECT_EQ(LoggedEntries(), std::set<std::string>{root_id_ + "/" + b + "@1"});
  EXPECT_EQ(task_->SnapshotItemCount.load(), 1);

  fake_.RemoveFault(fault);
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(StoredContent(Versions().at(a + "@1")), "alpha");
  EXPECT_EQ(LoggedEntries(),
            (std::set<std::string>{root_id_ + "/" + a + "@1", root_id_ + "/" + b + "@1"}));
}

// A data upload whose answer was lost after the object was written counts as failed: the
// object it stored goes with its metadata object, never leaving data without metadata.
TEST_F(Task4DriveRunTest, DataUploadThatFailedAfterWritingLeavesNoObjectBehind) {
  NewDriveUser();
  std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
  std::string b = Add({{"name", "b.txt"}, {"content", "beta"}});
  auto is_data = [a](const std::string& blob) {
    return blob.find(a) != std::string::npos && !blob.ends_with(".json");
  };
  std::string written;
  std::mutex mutex;
  storage_->OnCall([&](FaultyStorage::Operation operation, const std::string& blob) {
    if (!FaultyStorage::Covers(FaultyStorage::Operation::Save, operation) || !is_data(blob))
      return;
    fs::path object = Data() / "rarozurid" / blob;
    fs::create_directories(object.parent_path());
    std::ofstream(object, std::ios::binary) << "written before the answer was lost";
    std::lock_guard lock(mutex);
    written = blob;
  });
  storage_->AddFault(FaultyStorage::Operation::Save, is_data, FaultyStorage::Fault::Throw);

  EXPECT_EQ(Run(), 15);
  storage_->OnCall(nullptr);
  ASSERT_FALSE(written.empty());
  EXPECT_FALSE(Stored(written)) << "a data object without its metadata object";
  EXPECT_FALSE(Stored(written + ".json"));
  EXPECT_EQ(Versions().count(a + "@1"), 0u);
  EXPECT_EQ(LoggedEntries(), std::set<std::string>{root_id_ + "/" + b + "@1"});
}

TEST_F(Task4DriveRunTest, EveryDownloadFailingFailsTheRunAndKeepsNoSnapshot) {
  NewDriveUser();
  std::string a = Add({{"name", "a.txt"}, {"content", "alpha"}});
  fake_.AddFault(
      {{"match",
        {{"path", "^/drive/v3/files/" + a + "$"}, {"user", email_}, {"query", {{"alt", "media"}}}}},
       {"times", -1},
       {"fault", {{"kind", "error"}, {"status", 404}}}});
  test_support::SysLogCapture log;
  EXPECT_EQ(Run(), 20);
  EXPECT_NE(log.Text().find("Drive summary | Expected: 1, Succeeded: 0, Errors: "),
            std::string::npos);
  EXPECT_TRUE(LogRows().empty());
  EXPECT_FALSE(fs::exists(LocalFolder() /
                          ("snapshot_" + std::to_string(task_->NewSnapshotNumber()) + ".db9")));
}

TEST_F(Task4DriveRunTest, CancellationDuringTransfersEndsTheRunWithoutASnapshot) {
  NewDriveUser();
  for (int n = 0; n < 6; ++n)
    Add({{"name", "f" + std::to_string(n)}, {"content", "bytes " + std::to_string(n)}});
  std::stop_source stop;
  storage_->OnCall([&](FaultyStorage::Operation operation, const std::string& blob) {
    if (FaultyStorage::Covers(FaultyStorage::Operation::Save, operation) && blob.ends_with(".json"))
      stop.request_stop();
  });
  test_support::SysLogCapture log;

  EXPECT_EQ(Run(stop.get_token()), 25);
  storage_->OnCall(nullptr);
  std::vector<std::string> errors = Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "User cancelled"), 1);
  EXPECT_EQ(task_->MaxErrorLevel.load(), static_cast<int32_t>(ErrorLevel::Domain));
  EXPECT_LT(task_->ItemCount.load(), 6);
  EXPECT_TRUE(LogRows().empty());
  EXPECT_FALSE(fs::exists(LocalFolder() /
                          ("snapshot_" + std::to_string(task_->NewSnapshotNumber()) + ".db9")));
  EXPECT_NE(log.Text().find("Completed in "), std::string::npos);
  EXPECT_EQ(log.Text().find("Filtered: "), std::string::npos);
}

// Each way a file can end without a stored version takes its own entries out of the kept
// snapshot, while the files that were stored stay.
TEST_F(Task4DriveRunTest, ItemsThatEndUnstoredLeaveTheKeptSnapshot) {
  NewDriveUser();
  std::string ok = Add({{"name", "ok.txt"}, {"content", "fine"}});
  std::string unsafe = Add({{"id", "x.y" + UniqueSuffix()}, {"name", "dots"}, {"content", "d"}});
  std::string bare =
      Add({{"name", "bare link"}, {"mimeType", "application/vnd.google-apps.shortcut"}});
  std::string lost = fake_.AddShortcut(email_, "gone" + UniqueSuffix(), "link to nothing");
  std::string table =
      Add({{"name", "no export link"}, {"mimeType", "application/vnd.google-apps.fusiontable"}});
  std::string listless = fake_.AddShortcut(email_, ok, "link without details", "",
                                           {{"listWithoutShortcutDetails", true}});

  EXPECT_EQ(Run(), 15);
  std::string errors = testing::PrintToString(Errors());
  EXPECT_NE(errors.find("Unsafe file id"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Shortcut details unavailable for file #" + bare), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Download file link to nothing failed: "), std::string::npos) << errors;
  // "... is an unknown Google Apps: <type> | #<id>": the row keeps what follows the last " | ".
  EXPECT_NE(errors.find("\"#" + table + "\""), std::string::npos) << errors;
  auto versions = Versions();
  EXPECT_EQ(versions.size(), 2u);
  EXPECT_EQ(LoggedEntries(),
            (std::set<std::string>{root_id_ + "/" + ok + "@1", root_id_ + "/" + listless + "@1"}));
  EXPECT_EQ(task_->SnapshotItemCount.load(), 2);
}

TEST_F(Task4DriveRunTest, RefusedListingFailsTheRun) {
  NewDriveUser();
  Add({{"name", "a.txt"}, {"content", "alpha"}});
  fake_.AddFault({{"match", {{"path", "^/drive/v3/files$"}, {"user", email_}}},
                  {"times", -1},
                  {"fault", {{"kind", "error"}, {"status", 400}, {"reason", "badRequest"}}}});
  test_support::SysLogCapture log;
  EXPECT_EQ(Run(), 20);
  std::string errors = testing::PrintToString(Errors());
  EXPECT_NE(errors.find("Google API error: "), std::string::npos) << errors;
  EXPECT_TRUE(LogRows().empty());
  EXPECT_FALSE(Stored(Folder() + "/drives.db9"));
  EXPECT_NE(log.Text().find("Completed in "), std::string::npos);
}

TEST_F(Task4DriveRunTest, SnapshotLogThatDoesNotOpenEndsWithoutCompletionLine) {
  NewDriveUser();
  fs::create_directories(LocalFolder() / "snapshots.db9");
  test_support::SysLogCapture log;
  EXPECT_EQ(Run(), 20);
  std::string errors = testing::PrintToString(Errors());
  EXPECT_NE(errors.find("Failed to open Logs database: "), std::string::npos) << errors;
  EXPECT_EQ(log.Text().find("Completed in "), std::string::npos);
  EXPECT_FALSE(Stored(Folder() + "/drives.db9"));
}

// An unchanged empty Drive names the previous snapshot again only while that file is there.
TEST_F(Task4DriveRunTest, LostPreviousSnapshotIsNotNamedAgain) {
  NewDriveUser();
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  std::string first = "snapshot_" + std::to_string(task_->NewSnapshotNumber()) + ".db9";
  ASSERT_TRUE(fs::remove(LocalFolder() / first));
  fs::remove(Data() / "rarozurid" / Folder() / first);

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(LogRows().front().SnapshotId, task_->NewSnapshotNumber());
  EXPECT_TRUE(LoggedEntries().empty());
}

// A run whose catalogue uploads failed leaves them to the next good run, which also uploads the
// snapshot the failed run's row names.
TEST_F(Task4DriveRunTest, CatalogueFilesAFailedUploadLeftGoUpWithTheNextRun) {
  NewDriveUser();
  Add({{"name", "a.txt"}, {"content", "alpha"}});
  storage_->FailBlobsContaining(FaultyStorage::Operation::SaveFile, "/snapshot_",
                                FaultyStorage::Fault::ReturnFalse);
  storage_->FailBlobsContaining(FaultyStorage::Operation::SaveFile, "/drives.db9",
                                FaultyStorage::Fault::ReturnFalse);
  EXPECT_EQ(Run(), 20);
  int32_t first = task_->NewSnapshotNumber();
  std::string first_snapshot = Folder() + "/snapshot_" + std::to_string(first) + ".db9";
  EXPECT_FALSE(Stored(first_snapshot));
  storage_->ClearFaults();

  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(LogRows().front().SnapshotId, first);  // nothing changed since
  EXPECT_TRUE(Stored(first_snapshot));
  EXPECT_TRUE(Stored(Folder() + "/drives.db9"));
  EXPECT_FALSE(fs::exists(LocalFolder() / Task4Drive::kPendingUploadFile));
}

}  // namespace
}  // namespace backup
