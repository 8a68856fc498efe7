// The shared-drive backup task against the fake Google server's shared drives, real catalogue
// files and the local storage provider in a temporary folder: first run, unchanged rerun, every
// kind of change between runs, shortcuts, document exports, failing downloads, an empty drive,
// cancellation, the task's own transfer window, and the catalogue upload a failed run owes.
// Each test backs up a fresh shared drive of a fresh administrator.
#include "backup/task4_shared_drive.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/drive_object_name.h"
#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "host/ruv_globals.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/Store/config_util.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/faulty_storage.h"
#include "tests/backup/snapshot_app_test_support.h"
#include "tests/google/fake_google.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using backup_test::FaultyStorage;
using nlohmann::json;
using Op = FaultyStorage::Operation;

// The settings written in SetUp and the catalogues that the helpers open for themselves must share
// this password, or the helpers could not read what a run wrote.
constexpr const char* kSdPassword = "shared-drive-pass";
constexpr const char* kSdDomain = "example.com";
// A Google document has no bytes of its own to download, so the first test compares the stored
// object with the fake's export in this type.
constexpr const char* kSdDocx =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Leaving out "parents" puts the file at the top of the drive: its snapshot row then has the
// drive's id as its folder. An empty array is never sent.
json SdTextFile(const std::string& name, const std::string& content,
                const std::vector<std::string>& parents = {}) {
  json spec = {{"name", name}, {"mimeType", "text/plain"}, {"content", content}};
  if (!parents.empty())
    spec["parents"] = parents;
  return spec;
}

json SdFolder(const std::string& name, const std::vector<std::string>& parents = {}) {
  json spec = {{"name", name}, {"mimeType", "application/vnd.google-apps.folder"}};
  if (!parents.empty())
    spec["parents"] = parents;
  return spec;
}

// Each call of Run makes a new task, while the fake drive, the catalogue folder, the storage
// wrapper, the log and the clock stay for the whole test. That is what lets a second run find the
// first one's snapshot. Tests steer a run through drive_, filters_, on_task_ and the storage
// hooks, then read the result back from the database files rather than from the task's memory.
class Task4SharedDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    fs::create_directories(Index());
    fs::create_directories(Data());
    // Compression is off because StoredContent compares the bytes after the header directly with
    // the source content and unpacks nothing.
    backup_test::LoadBackupSettings(backup_test::WriteBackupSettings(
        folder_.Path(), Index(), Data(), kSdPassword, {{"IsCompress", false}}));
    options_.BasePath = Data().string();
    // The wrapper passes calls on to the local provider and lets a test count them, fail them or
    // run a hook inside them. It is shared by all runs of a test, so counts and hooks carry over
    // from one run to the next.
    storage_ =
        std::make_shared<FaultyStorage>(std::make_shared<storage::LocalStorageProvider>(&options_));
    db_backup_ =
        std::make_shared<catalogue::DBDomainBackup>(Index().string(), kSdDomain, kSdPassword);
    ASSERT_TRUE(db_backup_->OpenDB()) << db_backup_->LastErrorMsg();
    admin_ = fake_.NewUser({}, "sdadmin");
    drive_ = fake_.NewSharedDrive({{admin_, "organizer"}});
  }
  // Some tests lower BackupThreads in the global options. Dropping the options here keeps that
  // from reaching the next test.
  void TearDown() override {
    db_backup_->CloseDB();
    host::RuvGlobals::Options.reset();
  }

  fs::path Index() const { return folder_.Path() / "index"; }
  fs::path Data() const { return folder_.Path() / "data"; }
  // The same relative path is used below both roots: the working catalogue lies in
  // index/example.com/teamdrives/<drive>, and its uploaded copy under Stored with the same tail.
  std::string Folder() const { return std::string(kSdDomain) + "/teamdrives/" + drive_; }
  fs::path LocalFolder() const { return Index() / Folder(); }
  // Takes a remote path as the catalogue records it, so a version's RemotePath can be passed in
  // unchanged. Stored(Folder() + "/drivefiles.db9") is
  // data/rarozurid/example.com/teamdrives/<drive>/drivefiles.db9.
  fs::path Stored(const std::string& name) const { return Data() / "rarozurid" / name; }

  std::string Add(const json& spec) { return fake_.AddDriveFile(drive_, spec); }

  // Reads drive_, filters_ and on_task_ at the moment of the call, so a test may change them
  // between runs. The tests look at the status and the catalogues as soon as this returns, so the
  // run has to be over by then.
  std::unique_ptr<Task4SharedDrive> Run(std::stop_token stop = {}) {
    BackupTask info;
    info.ServiceAccountJson = fake_.KeyJson();
    info.DomainName = kSdDomain;
    info.Email = "Team drive";
    info.UserId = drive_;
    info.BackupId = 7;
    info.App = google::GOOGLE_APP::SHAREDDRIVES;
    // Taken before the task exists, so that Fetches counts the requests of this run and leaves out
    // those of earlier runs.
    since_ = fake_.Seq();
    auto task = std::make_unique<Task4SharedDrive>(db_backup_, admin_, info, filters_, clock_);
    task->SetStorage(storage_);
    // Comes after the storage is set and before the start, so a callback can raise an error level
    // ahead of the first transfer. A storage hook that keeps a reference to the task is valid only
    // while the caller holds the returned pointer.
    if (on_task_)
      on_task_(*task);
    task->StartBackupAsync(stop);
    return task;
  }

  // The root is a parameter so that the uploaded log below the data folder can be read in the same
  // way as the working one. The result is 0 when no snapshot has been logged. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  int32_t LoggedSnapshot(const fs::path& root) const {
    catalogue::DBTeamSnapshotLogs logs(root.string(), kSdDomain, drive_, kSdPassword);
    EXPECT_TRUE(logs.OpenDB()) << logs.LastErrorMsg();
    int32_t id = logs.GetLastSnapshotLogID();
    logs.CloseDB();
    return id;
  }
  int32_t LoggedSnapshot() const { return LoggedSnapshot(Index()); }
  // "folder/file" -> row of a snapshot (the logged one when number is 0).
  std::map<std::string, catalogue::BackupFileSnapshot> Rows(int32_t number = 0) const {
    // Zero has two meanings here: as an argument it asks for the logged snapshot, and if it is
    // still zero after the lookup there is none, which gives an empty map.
    if (number == 0)
      number = LoggedSnapshot();
    std::map<std::string, catalogue::BackupFileSnapshot> rows;
    if (number == 0)
      return rows;
    catalogue::DBTeamSnapshot snapshot(Index().string(), kSdDomain, drive_, kSdPassword, number);
    EXPECT_TRUE(fs::exists(snapshot.DBFilePath())) << snapshot.DBFilePath();
    EXPECT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();
    // The key holds the parent as well as the file, so an item with two parents gives two entries,
    // "f/x" and "g/x", where a key of the file id alone would lose one of them.
    for (auto& row : snapshot.GetAllFiles())
      rows[row.FolderId.value_or("") + "/" + row.FileId.value_or("")] = row;
    snapshot.CloseDB();
    return rows;
  }
  // Comparing the whole set makes a test fail on a row too many as well as on a missing one.
  std::set<std::string> RowKeys(int32_t number = 0) const {
    std::set<std::string> keys;
    for (const auto& [key, row] : Rows(number))
      keys.insert(key);
    return keys;
  }
  // The newest version comes first. The tests depend on that order when they use front() or index
  // 0 for the current version and index 1 for the one before.
  std::vector<catalogue::BackupTeamFile> Versions(const std::string& id) const {
    catalogue::DBTeamDrive files(Index().string(), kSdDomain, drive_, kSdPassword);
    EXPECT_TRUE(files.OpenDB()) << files.LastErrorMsg();
    auto versions = files.GetFileVersionsByFileID(id);
    files.CloseDB();
    return versions;
  }
  // The content of a data object: the bytes after its store-file header.
  std::string StoredContent(const std::string& remote_path) const {
    std::ifstream in(Stored(remote_path), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string all = bytes.str();
    // A missing file reads as zero bytes and so gives the marker, as does an object cut off inside
    // its header. An object of exactly the header's size gives an empty string, so an empty file
    // can be told from an absent one.
    return all.size() < storage::ConfigUtil::kHeaderSize
               ? std::string("<no object>")
               : all.substr(storage::ConfigUtil::kHeaderSize);
  }
  // The newest stored version's object holds the fake's current bytes, beside its metadata.
  void ExpectStoredAsInGoogle(const std::string& id, const std::string& export_mime = "") {
    // The id is added to any failure message, because the ASSERT below leaves just this helper and
    // the test goes on with its next item.
    SCOPED_TRACE(id);
    auto versions = Versions(id);
    ASSERT_FALSE(versions.empty());
    const std::string path = versions.front().RemotePath.value_or("");
    EXPECT_TRUE(fs::exists(Stored(path + ".json"))) << path;
    EXPECT_EQ(StoredContent(path), fake_.DriveFileContent(drive_, id, "", export_mime));
  }
  // Media downloads and exports of the item since the run began.
  int32_t Fetches(const std::string& id) {
    // A plain metadata request uses the same path as a download, so the path alone is not enough:
    // alt=media marks a download, and the two export addresses are matched by path, the second
    // also by the id in its query.
    int32_t count = 0;
    for (const auto& entry : fake_.Log(since_, admin_)) {
      std::string path = entry.value("path", "");
      std::string query = entry.value("query", "");
      if ((path == "/drive/v3/files/" + id && query.find("alt=media") != std::string::npos) ||
          path == "/drive/v3/files/" + id + "/export" ||
          (path == "/feeds/download/export" && query.find("id=" + id) != std::string::npos))
        ++count;
    }
    return count;
  }
  // Used both as the explanation printed when a status is wrong and for looking up a text. An
  // entry without a message becomes an empty string, so the list still has one text per entry.
  std::vector<std::string> Errors(const Task4SharedDrive& task) const {
    std::vector<std::string> texts;
    for (const auto& row : task.ErrorHistory.ToVector())
      texts.push_back(row.Message.value_or(""));
    return texts;
  }
  // The capture covers the whole test, so a line written by an earlier run on the same drive
  // matches too. The drive id in the prefix keeps out lines of other drives.
  bool HasLine(const std::string& text) const {
    return log_.Text().find("SHAREDDRIVES/#" + drive_ + ": " + text) != std::string::npos;
  }
  // The prefix leaves out the other files of the folder, such as drivefiles.db9 and
  // shareddrive.cfg. The iterator throws if the folder does not exist, so a run must have created
  // it first.
  std::set<std::string> LocalSnapshots() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(LocalFolder())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("snapshot_"))
        names.insert(name);
    }
    return names;
  }
  static std::string SnapshotName(int32_t number) {
    return "snapshot_" + std::to_string(number) + ".db9";
  }

  google_test::FakeGoogle fake_;
  test_support::TempFolder folder_;
  test_support::SysLogCapture log_;
  // The storage provider keeps the address of this object. Members are destroyed in reverse order,
  // so declaring it before storage_ keeps it alive for as long as the provider.
  host::LocalProviderOptions options_;
  std::shared_ptr<FaultyStorage> storage_;
  std::shared_ptr<catalogue::DBDomainBackup> db_backup_;
  // One clock for all tasks of a test. Tests call Advance between runs when the second run should
  // take place at a later time.
  std::shared_ptr<google_test::FakeClock> clock_ = std::make_shared<google_test::FakeClock>();
  // An engaged but empty list: the task is given a set of rules with nothing in it, not the
  // absence of a set.
  std::optional<std::vector<std::string>> filters_ = std::vector<std::string>{};
  std::string admin_;
  std::string drive_;
  int64_t since_ = 0;
  std::function<void(Task4SharedDrive&)> on_task_;  // before each run starts
};

TEST_F(Task4SharedDriveTest, FirstRunStoresEveryItemAndUnchangedRerunLogsACopy) {
  std::string f = Add(SdFolder("Projects"));
  std::string a = Add(SdTextFile("a.txt", "alpha", {f}));
  std::string b = Add(SdTextFile("b.txt", "bravo"));
  std::string d = Add({{"name", "Plan"}, {"mimeType", "application/vnd.google-apps.document"}});

  auto first = Run();
  // In these tests 10 goes with a run that had no failures, 15 with one that recorded errors and
  // still kept a snapshot, 20 with a failed run and 25 with a cancelled one.
  EXPECT_EQ(first->Status(), 10) << testing::PrintToString(Errors(*first));
  int32_t number = LoggedSnapshot();
  EXPECT_EQ(number, first->NewSnapshotNumber());
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + f, f + "/" + a, drive_ + "/" + b,
                                              drive_ + "/" + d}));
  ExpectStoredAsInGoogle(a);
  ExpectStoredAsInGoogle(b);
  ExpectStoredAsInGoogle(d, kSdDocx);
  EXPECT_EQ(Versions(f).size(), 1u);
  // Three files and one folder: a folder gets a version in the catalogue although it has no
  // content.
  EXPECT_EQ(first->StoredVersionCount.load(), 4);
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/" + SnapshotName(number))));
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/drivefiles.db9")));
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/snapshots.db9")));
  // The state file must name the snapshot just logged, both copies being written by the same run:
  // the local one is read here and the uploaded one is looked for below.
  EXPECT_EQ(storage::ConfigUtil::ReadConfigFileAsync((LocalFolder() / "shareddrive.cfg").string(),
                                                     storage::StoreFileKind::DriveState)
                .SyncNumber,
            number);
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/shareddrive.cfg")));

  // In the same second: the new snapshot and its row still get numbers of their own.
  int32_t data_saves = storage_->Calls(Op::SaveFile, Folder() + "/drivefiles.db9");
  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));
  EXPECT_TRUE(HasLine("No file was backed up"));
  EXPECT_TRUE(second->SnapshotUnchanged);
  int32_t again = LoggedSnapshot();
  EXPECT_GT(again, number);
  EXPECT_EQ(RowKeys(again), RowKeys(number));
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/" + SnapshotName(again))));
  // The rerun adds a copy beside the earlier snapshot and does not replace it, so both files
  // remain.
  EXPECT_EQ(LocalSnapshots(), (std::set<std::string>{SnapshotName(number), SnapshotName(again)}));
  EXPECT_EQ(storage_->Calls(Op::SaveFile, Folder() + "/drivefiles.db9"), data_saves);
  // Run moved the starting point of the count, so the downloads of the first run are not included
  // and the sum covers the rerun alone.
  EXPECT_EQ(Fetches(a) + Fetches(b) + Fetches(d), 0);
}

// More items than one group of snapshot rows, some under a folder and one whose download fails:
// the kept snapshot names every stored item under its parent and the failed one nowhere, on a
// first run and when every file changes.
TEST_F(Task4SharedDriveTest, SnapshotRowsPastOneGroupAreEachStoredItems) {
  const std::string folder = Add(SdFolder("F"));
  std::vector<std::string> ids;
  // Five files more than a group, plus the folder, force the rows into at least two groups. The
  // index 100 used below also needs the group size to be above 95.
  for (size_t n = 0; n < Task4SharedDrive::kSnapshotGroupSize + 5; ++n) {
    std::vector<std::string> parents;
    if (n % 3 == 0)
      parents.push_back(folder);
    ids.push_back(Add(SdTextFile("f" + std::to_string(n), "c" + std::to_string(n), parents)));
  }
  // 100 % 3 is 1, so the failing file lies at the top of the drive and not in the folder. The
  // reference stays valid because nothing is added to the vector after this.
  const std::string& bad = ids[100];
  // The match asks for alt=media, so listing and metadata requests still succeed and just the
  // content fails. A count of -1 keeps the fault in force for the second run as well.
  fake_.AddFault({{"match",
                   {{"path", "^/drive/v3/files/" + bad + "$"},
                    {"user", admin_},
                    {"query", {{"alt", "media"}}}}},
                  {"times", -1},
                  {"fault", {{"kind", "error"}, {"status", 404}}}});
  std::set<std::string> expected = {drive_ + "/" + folder};
  for (size_t n = 0; n < ids.size(); ++n) {
    if (ids[n] != bad)
      expected.insert((n % 3 == 0 ? folder : drive_) + "/" + ids[n]);
  }
  auto first = Run();
  EXPECT_EQ(first->Status(), 15) << testing::PrintToString(Errors(*first));
  EXPECT_EQ(RowKeys(), expected);

  for (const std::string& id : ids)
    fake_.ChangeDriveFile(drive_, id, {{"content", "changed " + id}});
  clock_->Advance(std::chrono::seconds(5));
  auto second = Run();
  EXPECT_EQ(second->Status(), 15) << testing::PrintToString(Errors(*second));
  EXPECT_EQ(RowKeys(), expected);
  // The folder was not changed and stays at version 1. The files were changed once, from 1 to 2,
  // so a row still at 1 would mean that the cloned snapshot was not updated.
  for (const auto& [key, row] : Rows())
    EXPECT_EQ(row.Version, row.IsFolder ? 1 : 2) << key;
}

TEST_F(Task4SharedDriveTest, ChangesBetweenRunsEditTheClonedSnapshot) {
  std::string f = Add(SdFolder("F"));
  std::string g = Add(SdFolder("G"));
  std::string content = Add(SdTextFile("content.txt", "one", {f}));
  std::string quiet = Add(SdTextFile("quiet.txt", "q"));
  std::string renamed = Add(SdTextFile("old.txt", "r"));
  std::string moved = Add(SdTextFile("moved.txt", "m"));
  std::string trashed = Add(SdTextFile("trash.txt", "t"));
  std::string deleted = Add(SdTextFile("gone.txt", "x"));
  auto first = Run();
  ASSERT_EQ(first->Status(), 10) << testing::PrintToString(Errors(*first));
  int32_t before = LoggedSnapshot();

  fake_.ChangeDriveFile(drive_, content, {{"content", "two"}});
  // The step of -1 cancels the version increase that a change normally brings, so the new name
  // arrives with the old version number. The run takes the item as already stored and keeps the
  // old name.
  fake_.ChangeDriveFile(drive_, quiet, {{"name", "quiet-renamed.txt"}, {"versionStep", -1}});
  fake_.ChangeDriveFile(drive_, renamed, {{"name", "new.txt"}});
  fake_.ChangeDriveFile(drive_, moved, {{"parents", json::array({g})}});
  // Trashing and deleting differ: a trashed file is still listed and keeps a row marked as
  // trashed, whereas a deleted one loses its row.
  fake_.ChangeDriveFile(drive_, trashed, {{"trashed", true}});
  fake_.ChangeDriveFile(drive_, f, {{"name", "F renamed"}});
  ASSERT_TRUE(fake_.DeleteDriveFile(drive_, deleted));
  clock_->Advance(std::chrono::seconds(5));
  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));

  // The lookups below use operator[], which adds a blank row for a missing key. The key check
  // therefore reads the snapshot afresh instead of using this map.
  auto rows = Rows();
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + f, drive_ + "/" + g, f + "/" + content,
                                              drive_ + "/" + quiet, drive_ + "/" + renamed,
                                              g + "/" + moved, drive_ + "/" + trashed}));
  EXPECT_EQ(rows[f + "/" + content].Version, 2);
  EXPECT_EQ(StoredContent(Versions(content).front().RemotePath.value_or("")), "two");
  EXPECT_EQ(Versions(content).size(), 2u);
  EXPECT_EQ(rows[drive_ + "/" + quiet].Name, "quiet.txt");  // same version: not collected
  EXPECT_EQ(rows[drive_ + "/" + renamed].Name, "new.txt");
  EXPECT_TRUE(rows[drive_ + "/" + trashed].IsTrashed);
  EXPECT_EQ(rows[drive_ + "/" + f].Name, "F renamed");
  EXPECT_EQ(Versions(f).size(), 2u);
  EXPECT_EQ(Fetches(quiet), 0);
  // Every row names a stored version.
  for (const auto& [key, row] : rows) {
    auto versions = Versions(row.FileId.value_or(""));
    EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const auto& v) {
      return v.Version == row.Version;
    })) << key;
  }
  // The earlier snapshot is as it was.
  EXPECT_TRUE(RowKeys(before).contains(drive_ + "/" + deleted));
  // The run edits a clone, so the logged snapshot of the first run must still show version 1 of
  // the changed file and the row of the deleted one.
  EXPECT_EQ(Rows(before)[f + "/" + content].Version, 1);
}

TEST_F(Task4SharedDriveTest, DeletedFolderTakesTheRowsOfItsChildren) {
  std::string f = Add(SdFolder("F"));
  std::string a = Add(SdTextFile("a.txt", "a", {f}));
  std::string b = Add(SdTextFile("b.txt", "b"));
  ASSERT_EQ(Run()->Status(), 10);
  ASSERT_TRUE(fake_.DeleteDriveFile(drive_, f));
  ASSERT_TRUE(fake_.DeleteDriveFile(drive_, a));
  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + b}));
  // The rows of the folder and of the file inside it, 1 + 1. The untouched b.txt adds nothing,
  // since its version is already stored.
  EXPECT_EQ(second->ItemCount.load(), 2);  // the deleted rows
  EXPECT_TRUE(HasLine("2 file(s) deleted"));
}

TEST_F(Task4SharedDriveTest, DeleteThatRemovesNoRowFailsTheRun) {
  std::string a = Add(SdTextFile("a.txt", "a"));
  std::string b = Add(SdTextFile("b.txt", "b"));
  ASSERT_EQ(Run()->Status(), 10);
  ASSERT_TRUE(fake_.DeleteDriveFile(drive_, a));
  clock_->Advance(std::chrono::seconds(5));
  // Another writer empties the clone just before the task deletes a's rows.
  snapapp_test::ScopedLineHook hook([&](const std::string& line) {
    if (line.find(drive_ + ": Remove deleted file(s)") == std::string::npos)
      return;
    for (const auto& entry : fs::directory_iterator(LocalFolder())) {
      std::string name = entry.path().filename().string();
      // The clone is not logged yet, so it is the snapshot file whose number differs from the
      // logged one. The logged snapshot must be left alone because the checks below read it.
      if (!name.starts_with("snapshot_") || name == SnapshotName(LoggedSnapshot()))
        continue;
      // "snapshot_" has nine characters, so "snapshot_12.db9" leaves "12.db9", and stoi stops at
      // the dot and gives 12.
      int32_t number = std::stoi(name.substr(9));
      catalogue::DBTeamSnapshot clone(Index().string(), kSdDomain, drive_, kSdPassword, number);
      ASSERT_TRUE(clone.OpenDB()) << clone.LastErrorMsg();
      std::vector<int32_t> uids;
      for (const auto& row : clone.GetAllFiles())
        uids.push_back(row.UID);
      // With the clone empty, the task's own delete matches no row. It has to treat that as a
      // failure and not as a deletion already done.
      clone.BatchDeleteFileByIDs(uids);
      clone.CloseDB();
    }
  });
  int32_t before = LoggedSnapshot();
  auto task = Run();
  EXPECT_EQ(task->Status(), 20);
  EXPECT_FALSE(Errors(*task).empty());
  // A failed run must leave the earlier state in place: the log still names the old snapshot, and
  // the clone's file is gone from the folder.
  EXPECT_EQ(LoggedSnapshot(), before);
  EXPECT_EQ(LocalSnapshots(), (std::set<std::string>{SnapshotName(before)}));
  EXPECT_TRUE(RowKeys().contains(drive_ + "/" + b));
}

TEST_F(Task4SharedDriveTest, ShortcutsReuseAStoredTargetOrStoreTheTargetUnderTheirOwnId) {
  std::string b = Add(SdTextFile("b.txt", "bravo"));
  ASSERT_EQ(Run()->Status(), 10);
  // The target is stored by the first run and has not changed since, so the shortcut can point to
  // the existing object. Its version then has the target's path and a size of 0, as it adds no
  // bytes.
  std::string to_stored = fake_.AddShortcut(drive_, b, "to b");
  // A target the drive never stored: a file of the administrator's own Drive.
  std::string outside = fake_.AddDriveFile(admin_, SdTextFile("u.txt", "from my drive"));
  std::string to_outside =
      fake_.AddShortcut(drive_, outside, "to u", "", {{"targetMimeType", "text/plain"}});
  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));

  auto stored = Versions(to_stored);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].RemotePath, Versions(b).front().RemotePath);
  EXPECT_EQ(stored[0].Size, 0);
  auto redirected = Versions(to_outside);
  ASSERT_EQ(redirected.size(), 1u);
  // The content is stored under a name made from the shortcut's id and version, not the target's.
  // The target belongs to another drive and must get no version in this one's catalogue.
  EXPECT_EQ(redirected[0].RemotePath,
            DriveObjectName(Folder(), to_outside, redirected[0].Version).value());
  EXPECT_EQ(redirected[0].MimeType, "text/plain");
  EXPECT_EQ(StoredContent(redirected[0].RemotePath.value_or("")), "from my drive");
  EXPECT_TRUE(Versions(outside).empty());
  EXPECT_TRUE(RowKeys().contains(drive_ + "/" + to_stored));
  EXPECT_TRUE(RowKeys().contains(drive_ + "/" + to_outside));
}

// A new version of a shortcut may share only the version of its target the listing gives: the
// target's newest stored version holds its earlier bytes while this run still transfers the
// change or leaves it out. The new content has the old one's size, so no size tells them apart.
TEST_F(Task4SharedDriveTest, NewShortcutVersionHoldsWhatItsTargetHoldsNow) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;  // of the second run
  };
  for (const Case& c : {Case{"target changed in the same run", {}},
                        Case{"target's change left out by a rule", {"Name.Contains('b.txt')"}}}) {
    SCOPED_TRACE(c.name);
    // The fixture is set up once for both cases, so each round needs its own drive and an empty
    // rule list. Otherwise the second case's first run would start from the state the first case
    // left.
    drive_ = fake_.NewSharedDrive({{admin_, "organizer"}});
    filters_ = std::vector<std::string>{};
    std::string b = Add(SdTextFile("b.txt", "bravo"));
    std::string s = fake_.AddShortcut(drive_, b, "to b");
    ASSERT_EQ(Run()->Status(), 10);
    fake_.ChangeDriveFile(drive_, b, {{"content", "delta"}});
    // The rename gives the shortcut a new version in the same run in which its target changes. The
    // new name does not contain "b.txt", so the second case's rule drops the target and keeps the
    // shortcut.
    fake_.ChangeDriveFile(drive_, s, {{"name", "to b, renamed"}});

    filters_ = c.rules;
    auto second = Run();
    EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));
    auto versions = Versions(s);
    ASSERT_EQ(versions.size(), 2u);
    // The new version must hold the new bytes, and the version before it must still read "bravo":
    // sharing or overwriting the old object would break one of the two.
    EXPECT_EQ(StoredContent(versions[0].RemotePath.value_or("")), "delta");
    EXPECT_EQ(StoredContent(versions[1].RemotePath.value_or("")), "bravo");
  }
}

// A folder holds no content: a shortcut to one stores none, also while the run has not yet
// stored the folder's version (listed after the shortcut here: new, then changed).
TEST_F(Task4SharedDriveTest, ShortcutToAFolderStoresNoContentBeforeTheFolderIsStored) {
  // The id is chosen by hand so that the shortcut can name the folder before it exists, which is
  // what puts the shortcut first in the listing. The drive id in it keeps it unique.
  const std::string folder = "1folder" + drive_;
  std::string s = fake_.AddShortcut(drive_, folder, "to F", "",
                                    {{"targetMimeType", "application/vnd.google-apps.folder"}});
  Add({{"id", folder}, {"name", "F"}, {"mimeType", "application/vnd.google-apps.folder"}});
  ASSERT_EQ(Run()->Status(), 10);
  fake_.ChangeDriveFile(drive_, folder, {{"name", "F, renamed"}});
  fake_.ChangeDriveFile(drive_, s, {{"name", "to F, renamed"}});

  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));
  auto versions = Versions(s);
  ASSERT_EQ(versions.size(), 2u);
  // An empty path records that there is no content object, although the folder's new version was
  // not yet in the catalogue to show that the target is a folder.
  EXPECT_EQ(versions[0].RemotePath.value_or(""), "");
}

TEST_F(Task4SharedDriveTest, ShortcutWhoseTargetLookupFailsLeavesTheSnapshot) {
  std::string good = Add(SdTextFile("good.txt", "fine"));
  // Nothing has this id, so the target cannot be looked up. The shortcut must get neither a
  // version nor a row, while the good file beside it is kept.
  std::string broken = fake_.AddShortcut(drive_, "1missingTarget", "to nowhere");
  auto task = Run();
  EXPECT_EQ(task->Status(), 15);
  EXPECT_FALSE(Errors(*task).empty());
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + good}));
  EXPECT_TRUE(Versions(broken).empty());
}

TEST_F(Task4SharedDriveTest, ShortcutToAnUnstoredShortcutIsAnError) {
  std::string good = Add(SdTextFile("good.txt", "fine"));
  // The target lies outside the drive, so the drive holds no version of it.
  std::string outside = fake_.AddDriveFile(admin_, SdTextFile("u.txt", "from my drive"));
  // The chain is outer to inner to u.txt. Only the first step is followed: the target of outer is
  // itself a shortcut with no content to store, so outer fails.
  std::string inner = fake_.AddShortcut(admin_, outside, "inner");
  std::string outer = fake_.AddShortcut(drive_, inner, "outer");
  auto task = Run();
  EXPECT_EQ(task->Status(), 15) << testing::PrintToString(Errors(*task));
  EXPECT_FALSE(Errors(*task).empty());
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + good}));
  EXPECT_TRUE(Versions(outer).empty());
}

TEST_F(Task4SharedDriveTest, FailingDownloadRollsItsRowsBack) {
  std::string good = Add(SdTextFile("good.txt", "fine"));
  std::string bad = Add(SdTextFile("bad.txt", "never"));
  // The rule's number is kept so that this fault can be lifted before the second run.
  int rule = fake_.AddFault({{"match",
                              {{"path", "^/drive/v3/files/" + bad + "$"},
                               {"user", admin_},
                               {"query", {{"alt", "media"}}}}},
                             {"times", -1},
                             {"fault", {{"kind", "error"}, {"status", 404}}}});
  auto first = Run();
  EXPECT_EQ(first->Status(), 15);
  EXPECT_FALSE(Errors(*first).empty());
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + good}));
  EXPECT_TRUE(Versions(bad).empty());
  // Neither the object nor its metadata may stay behind for a download that failed, just as no
  // version may stay in the catalogue.
  EXPECT_FALSE(fs::exists(Stored(DriveObjectName(Folder(), bad, 1).value())));
  EXPECT_FALSE(fs::exists(Stored(DriveObjectName(Folder(), bad, 1).value() + ".json")));

  // A changed file whose new version fails leaves the snapshot: no row names an unstored one.
  fake_.RemoveFault(rule);
  fake_.ChangeDriveFile(drive_, good, {{"content", "changed"}});
  fake_.AddFault({{"match",
                   {{"path", "^/drive/v3/files/" + good + "$"},
                    {"user", admin_},
                    {"query", {{"alt", "media"}}}}},
                  {"times", -1},
                  {"fault", {{"kind", "error"}, {"status", 404}}}});
  auto second = Run();
  EXPECT_EQ(second->Status(), 15) << testing::PrintToString(Errors(*second));
  // The good file loses its row although its version 1 is still stored, because its changed
  // version failed. The bad file was not changed, yet it is fetched now, since the first run left
  // no version of it.
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + bad}));
  ExpectStoredAsInGoogle(bad);
}

TEST_F(Task4SharedDriveTest, HaltedItemsLeaveTheSnapshot) {
  // One thread gives a window of three transfers, so with eight items some have not started when
  // the first one is stored.
  host::RuvGlobals::Options->AppOption()->BackupThreads = 1;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i)
    ids.push_back(Add(SdTextFile("h" + std::to_string(i) + ".txt", "one")));
  ASSERT_EQ(Run()->Status(), 10);
  for (const auto& id : ids)
    fake_.ChangeDriveFile(drive_, id, {{"content", "two"}});
  // The first stored object raises the task's level: the items not yet started halt.
  on_task_ = [&](Task4SharedDrive& task) {
    storage_->OnCall([&task](Op op, const std::string& blob) {
      // The .json save is the metadata beside an item's object, so the check skips database and
      // state files. Testing the level keeps later items from adding the error again once it is
      // raised.
      if (FaultyStorage::Covers(Op::Save, op) && blob.ends_with(".json") && task.MaxErrorLevel == 0)
        task.PushErrorHistoryItem("Access revoked", ErrorLevel::Domain);
    });
  };
  auto task = Run();
  EXPECT_EQ(task->Status(), 15) << testing::PrintToString(Errors(*task));
  EXPECT_TRUE(log_.Text().find("Sync. shared file halted") != std::string::npos);
  auto rows = Rows();
  // How many items get through depends on timing, so the test asks for fewer than eight and not
  // for an exact number. Those that remain must be at version 2: a halted changed file may not
  // stay with its old row.
  EXPECT_LT(rows.size(), ids.size());
  for (const auto& [key, row] : rows) {
    EXPECT_EQ(row.Version, 2) << key;
    auto versions = Versions(row.FileId.value_or(""));
    EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const auto& v) {
      return v.Version == 2;
    })) << key;
  }
}

TEST_F(Task4SharedDriveTest, HaltedItemsWithAStoredVersionKeepTheirRows) {
  std::string f = Add(SdFolder("F"));
  std::string inside = Add(SdTextFile("inside.txt", "i", {f}));
  std::string moved = Add(SdTextFile("moved.txt", "m"));
  std::string gone = Add(SdTextFile("gone.txt", "g"));
  ASSERT_EQ(Run()->Status(), 10);
  fake_.ChangeDriveFile(drive_, f, {{"name", "F renamed"}});
  fake_.ChangeDriveFile(drive_, moved, {{"parents", json::array({f})}, {"versionStep", -1}});
  // Without this deletion the run would have no change to store, as the other items are halted,
  // and the snapshot under test would not be kept.
  ASSERT_TRUE(fake_.DeleteDriveFile(drive_, gone));
  clock_->Advance(std::chrono::seconds(5));
  // Every item halts; the deleted row keeps the run's snapshot.
  on_task_ = [](Task4SharedDrive& task) {
    task.PushErrorHistoryItem("Access revoked", ErrorLevel::Domain);
  };
  auto task = Run();
  EXPECT_EQ(task->Status(), 15) << testing::PrintToString(Errors(*task));
  EXPECT_TRUE(log_.Text().find("Sync. shared file halted") != std::string::npos);
  // The folder keeps a row of a stored version, so the file inside stays reachable; the moved
  // file's version is stored already and stays where it was.
  auto rows = Rows();
  // The halted folder keeps its row, or the file inside would point to a folder that is not
  // listed. The moved file stays at the top, since its new parent came without a new version.
  EXPECT_EQ(RowKeys(),
            (std::set<std::string>{drive_ + "/" + f, f + "/" + inside, drive_ + "/" + moved}));
  for (const auto& [key, row] : rows) {
    auto versions = Versions(row.FileId.value_or(""));
    EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const auto& v) {
      return v.Version == row.Version;
    })) << key;
  }
}

TEST_F(Task4SharedDriveTest, NewFolderOfAStoredItemIsNotHalted) {
  host::RuvGlobals::Options->AppOption()->BackupThreads = 1;  // a window of 3
  std::string x1 = Add(SdTextFile("x1.txt", "one"));
  std::string x2 = Add(SdTextFile("x2.txt", "one"));
  std::string c = Add(SdTextFile("c.txt", "one"));
  std::string f = Add(SdFolder("F"));  // listed after the three files
  fake_.ChangeDriveFile(drive_, c, {{"parents", json::array({f})}});
  // The three files are stored while the task's level rises; the folder starts after that.
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  on_task_ = [&](Task4SharedDrive& task) {
    // The hook outlives the callback that installs it, so it refers to the task itself and to
    // variables of the test body, not to anything local to the callback.
    storage_->OnCall([&, &task = task](Op op, const std::string& blob) {
      if (!FaultyStorage::Covers(Op::Save, op) || !blob.ends_with(".json"))
        return;
      std::unique_lock lock(mutex);
      // The error is raised by the third arrival, while all three files are already in transfer
      // and fill the window. The folder can therefore start only after the level has risen.
      if (++inside == 3)
        task.PushErrorHistoryItem("Access revoked", ErrorLevel::Domain);
      changed.notify_all();
      // The waiting threads leave once three have arrived, and later saves pass straight through
      // because the count never falls. The time limit keeps the test from hanging if fewer arrive.
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside >= 3; });
    });
  };
  auto task = Run();
  EXPECT_EQ(task->Status(), 15) << testing::PrintToString(Errors(*task));
  // Every row's folder is listed too: the stored file inside the new folder stays reachable.
  auto rows = Rows();
  EXPECT_TRUE(rows.contains(f + "/" + c));
  // The drive itself counts as a known folder, because items at the top have its id as their
  // parent and it has no row of its own.
  std::set<std::string> ids = {drive_};
  for (const auto& [key, row] : rows)
    ids.insert(row.FileId.value_or(""));
  for (const auto& [key, row] : rows)
    EXPECT_TRUE(ids.contains(row.FolderId.value_or(""))) << key;
}

TEST_F(Task4SharedDriveTest, HaltedFileLeavingTheSnapshotCountsAsAChange) {
  std::string changed = Add(SdTextFile("changed.txt", "one"));
  std::string gone = Add(SdTextFile("gone.txt", "g"));
  ASSERT_EQ(Run()->Status(), 10);
  fake_.ChangeDriveFile(drive_, changed, {{"content", "two"}});
  ASSERT_TRUE(fake_.DeleteDriveFile(drive_, gone));
  clock_->Advance(std::chrono::seconds(5));
  on_task_ = [](Task4SharedDrive& task) {
    task.PushErrorHistoryItem("Access revoked", ErrorLevel::Domain);
  };
  auto task = Run();
  EXPECT_EQ(task->Status(), 15) << testing::PrintToString(Errors(*task));
  // The first run's snapshot has two rows, so an empty result also shows that the second run
  // logged a new one.
  EXPECT_TRUE(RowKeys().empty());
  // Two rows left the snapshot: the deleted file's and the halted one's.
  EXPECT_EQ(task->SnapshotChangeCount.load(), 2);
  EXPECT_FALSE(task->SnapshotUnchanged);
}

TEST_F(Task4SharedDriveTest, EmptyDriveFirstRunKeepsTheSnapshotItLogs) {
  auto task = Run();
  EXPECT_EQ(task->Status(), 10) << testing::PrintToString(Errors(*task));
  int32_t number = LoggedSnapshot();
  ASSERT_GT(number, 0);
  EXPECT_TRUE(fs::exists(LocalFolder() / SnapshotName(number)));
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/" + SnapshotName(number))));
  // Reads the uploaded log instead of the local one: the copy in the storage must already contain
  // the entry for this snapshot, not the state before it.
  EXPECT_EQ(LoggedSnapshot(Data() / "rarozurid"), number);
}

TEST_F(Task4SharedDriveTest, CancellationDuringTransfersDeletesTheNewSnapshot) {
  for (int i = 0; i < 6; ++i)
    Add(SdTextFile("f" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
  std::stop_source stop;
  // The stop is requested from inside a transfer, at the first metadata save, so the run has
  // already begun storing items when it is cancelled.
  storage_->OnCall([&](Op op, const std::string& blob) {
    if (FaultyStorage::Covers(Op::Save, op) && blob.ends_with(".json"))
      stop.request_stop();
  });
  auto task = Run(stop.get_token());
  EXPECT_EQ(task->Status(), 25);
  auto errors = Errors(*task);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "User cancelled"), errors.end());
  // Zero means that nothing was logged. Together with the empty folder listing it shows that a
  // cancelled first run leaves no half-filled snapshot that a later run could clone.
  EXPECT_EQ(LoggedSnapshot(), 0);
  EXPECT_TRUE(LocalSnapshots().empty());
  EXPECT_FALSE(HasLine("SharedDrive summary"));
}

TEST_F(Task4SharedDriveTest, ItemWithAnUnlistedParentIsPlacedAtTheTop) {
  std::string orphan = Add(SdTextFile("orphan.txt", "o", {"0Bnotlisted"}));
  auto task = Run();
  EXPECT_EQ(task->Status(), 10) << testing::PrintToString(Errors(*task));
  // The row uses the drive's id and not the unknown parent's, as a row under a folder that is not
  // listed could not be reached from the top.
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + orphan}));
  EXPECT_TRUE(
      HasLine("Parent folder not listed, placed at the top of the shared drive: #" + orphan));
  ExpectStoredAsInGoogle(orphan);
}

TEST_F(Task4SharedDriveTest, ItemWithTwoParentsGoesOncePerRun) {
  std::string f = Add(SdFolder("F"));
  std::string g = Add(SdFolder("G"));
  std::string both = Add(SdTextFile("both.txt", "two homes", {f, g}));
  ASSERT_EQ(Run()->Status(), 10);
  // One item with two parents gives two rows but one download. After the change the count is 1
  // again, not 2, because it starts anew with each run.
  EXPECT_EQ(Fetches(both), 1);
  fake_.ChangeDriveFile(drive_, both, {{"content", "changed"}});
  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));
  EXPECT_EQ(Fetches(both), 1);
  auto rows = Rows();
  EXPECT_EQ(rows[f + "/" + both].Version, 2);
  EXPECT_EQ(rows[g + "/" + both].Version, 2);
}

TEST_F(Task4SharedDriveTest, FilteredFilesLeaveButFoldersStay) {
  // A rule names what to leave out: the starred file goes and the plain one stays. The starred
  // folder matches too but is kept, as folders are not removed by rules.
  filters_ = std::vector<std::string>{"starred"};
  std::string folder = Add({{"name", "Starred folder"},
                            {"mimeType", "application/vnd.google-apps.folder"},
                            {"starred", true}});
  std::string starred = Add({{"name", "s.txt"}, {"content", "s"}, {"starred", true}});
  // This item is not starred, so the rule is not what keeps it out of the snapshot.
  std::string map = Add({{"name", "Map"}, {"mimeType", "application/vnd.google-apps.map"}});
  std::string plain = Add(SdTextFile("p.txt", "p"));
  auto task = Run();
  EXPECT_EQ(task->Status(), 10) << testing::PrintToString(Errors(*task));
  EXPECT_EQ(RowKeys(), (std::set<std::string>{drive_ + "/" + folder, drive_ + "/" + plain}));
  EXPECT_TRUE(Versions(starred).empty());
  EXPECT_TRUE(Versions(map).empty());
}

TEST_F(Task4SharedDriveTest, CatalogueAFailedRunChangedGoesUpNextRun) {
  Add(SdTextFile("a.txt", "a"));
  // The upload reports failure by returning false and does not throw. The local catalogue has been
  // changed by then, which is the difference the next run must make up for.
  storage_->FailBlobsContaining(Op::SaveFile, "drivefiles.db9", FaultyStorage::Fault::ReturnFalse);
  EXPECT_EQ(Run()->Status(), 20);
  EXPECT_FALSE(fs::exists(Stored(Folder() + "/drivefiles.db9")));
  storage_->ClearFaults();
  // Nothing in the drive has changed, and an unchanged rerun normally skips this upload, as the
  // first test shows. Here it must happen all the same, because the storage never received the
  // file.
  auto second = Run();
  EXPECT_EQ(second->Status(), 10) << testing::PrintToString(Errors(*second));
  EXPECT_TRUE(fs::exists(Stored(Folder() + "/drivefiles.db9")));
  // The snapshot the failed run logged reached the storage too.
  for (const auto& name : LocalSnapshots())
    EXPECT_TRUE(fs::exists(Stored(Folder() + "/" + name))) << name;
}

TEST_F(Task4SharedDriveTest, TransfersStayInTheTasksWindow) {
  host::RuvGlobals::Options->AppOption()->BackupThreads = 1;  // a window of 3
  for (int i = 0; i < 12; ++i)
    Add(SdTextFile("w" + std::to_string(i) + ".txt", "w" + std::to_string(i)));
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  // A separate flag that stays true once three have met. Waiting for the count itself could fail,
  // since the first thread to leave lowers it to 2 before the others have looked.
  bool open = false;
  std::set<std::thread::id> threads;
  storage_->OnCall([&](Op op, const std::string& blob) {
    if (!FaultyStorage::Covers(Op::Save, op) || !blob.ends_with(".json"))
      return;
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    // The highest number of saves in progress at the same time. It is updated under the lock
    // together with the count, so no peak is missed.
    most = std::max(most, ++inside);
    if (inside == 3)
      open = true;
    changed.notify_all();
    // The first three wait for each other: the window lets three run at once.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    --inside;
  });
  auto task = Run();
  EXPECT_EQ(task->Status(), 10) << testing::PrintToString(Errors(*task));
  // An exact value checks both sides: more than 3 would break the limit, and fewer would mean that
  // the transfers did not run side by side, in which case the wait above runs into its time limit.
  EXPECT_EQ(most, 3);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(RowKeys().size(), 12u);
}

}  // namespace
}  // namespace backup
