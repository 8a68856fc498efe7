/*
 * Builds the catalogues, stored blobs and backup history that retention clean-up tests start from,
 * and reads them back afterwards. Prepare must run first: it fixes the zone and the clock, loads
 * the settings and sets the domain and storage that the other methods share, and Finish undoes the
 * process-wide parts. The methods that write or read a catalogue open it for the one call and
 * close it again, so no handle is held while the clean-up works on the same files. Writers and
 * readers build their keys and paths by the same rules, so a test can name an item once and ask
 * for it later.
 */
#include "tests/jobs/retention_cleanup_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <fstream>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_contact_snapshot.h"
#include "catalogue/db_user_contacts.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "globals/ruv_globals_storage.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_local_time.h"
#include "tests/backup/backup_settings.h"

namespace jobs_test {

namespace fs = std::filesystem;

namespace {

// Saturday 15 June 2024, 12:00 UTC.
constexpr int64_t kNowUnix = 1718452800;
const char* const kContainer = host::RuvGlobals::StorageContainerName;

// Shared by the methods that write and read a drive's index, so that both sides address the same
// database for a given flag.
catalogue::RarOzurid_DB_TYPE IndexType(bool shared) {
  return shared ? catalogue::RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST
                : catalogue::RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST;
}

}  // namespace

// Sets up one test's world. The settings are loaded before the storage provider is asked for and
// before a catalogue is opened. A failed ASSERT returns from this method only, so the caller has
// to check for a fatal failure itself.
void RetentionCleanupFixture::Prepare() {
  static std::atomic<int32_t> counter{0};
  zone_.emplace("UTC");
  fs::create_directories(folder_.Path() / "index");
  fs::create_directories(folder_.Path() / "data");
  backup_test::LoadBackupSettings(backup_test::WriteBackupSettings(
      folder_.Path(), folder_.Path() / "index", folder_.Path() / "data", kCleanupPassword));
  clock_ = std::make_shared<VirtualClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(kNowUnix)));
  jobs::EngineClock::Set(clock_);
  // The process id separates test processes running side by side and the counter separates tests
  // within one process, as in "cleanup-4242-1.example". Blobs or cached state of one test can then
  // not be taken for another's.
  domain_ = "cleanup-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".example";
  storage_ = host::RuvGlobalsStorage::GetStorageProvider();
  ASSERT_TRUE(storage_);
  // The empty domain and id select the root index, the one RootIndexStatus reads. Opening and
  // closing it here adds no row.
  catalogue::DBLocalIndex root_index(Root(), kCleanupPassword,
                                     catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
  ASSERT_TRUE(root_index.OpenDB()) << root_index.LastErrorMsg();
  root_index.CloseDB();
}

void RetentionCleanupFixture::Finish() {
  // storage_ may be empty if Prepare stopped early. Otherwise it is disposed of before the pointer
  // is dropped and before the options go.
  if (storage_)
    storage_->Dispose();
  storage_.reset();
  jobs::EngineClock::Set(nullptr);
  host::RuvGlobals::Options.reset();
  zone_.reset();
}

// Describes the same domain that the other methods fill, so a clean-up given this record finds
// their catalogues. Fields not set here keep their defaults.
catalogue::DomainInfo RetentionCleanupFixture::Info(int32_t retention, bool gmail) const {
  catalogue::DomainInfo info;
  info.SetDomain(domain_);
  info.Retentions = retention;
  info.IsGmail = gmail;
  return info;
}

// Counts back from the fixed start time, not from the clock, so the result stays the same after a
// test moves time on. DaysAgo(1.5) takes off 129600 seconds and gives 1718323200. Fractions of a
// second are cut off, and the value fits an int32_t.
int32_t RetentionCleanupFixture::DaysAgo(double days) const {
  return static_cast<int32_t>(kNowUnix - static_cast<int64_t>(days * 86400));
}

void RetentionCleanupFixture::AddUser(const std::string& email, const std::string& user_id) {
  users_.emplace_back(email, user_id);
  catalogue::DBDomainUsers db(Root(), domain_, kCleanupPassword);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::vector<catalogue::BackupUser> users;
  // Sends the users of earlier calls again together with the new one, so the list handed over is
  // complete after each AddUser.
  for (const auto& [mail, id] : users_) {
    catalogue::BackupUser user;
    user.UserID = id;
    user.PrimaryEmail = mail;
    user.OrgPath = "/";
    users.push_back(user);
  }
  db.InsertUpdateUsers(users, false);
  // The backup flag is set by a separate update on the new user's row. Expecting exactly one
  // changed row also proves that the insert above stored the user.
  ASSERT_EQ(db.UpdateEx("BackupUser", user_id, {{"IsBackup", true}}, "UserID"), 1);
  db.CloseDB();
}

void RetentionCleanupFixture::AddSharedDrive(const std::string& drive_id, const std::string& name) {
  catalogue::DBDomainTeamdrive db(Root(), domain_, kCleanupPassword);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  catalogue::BackupSharedDrive drive;
  drive.TeamDriveId = drive_id;
  drive.TeamDriveName = name;
  drive.IsBackup = true;
  ASSERT_EQ(db.InsertBackupTeamdrives({drive}), 1);
  db.CloseDB();
}

// Records that snapshot number `snapshot` of the given drive or user belongs to run `sid`. Shared
// drives have a log catalogue of their own without an app, while the other apps are told apart by
// the app argument.
void RetentionCleanupFixture::Log(google::GOOGLE_APP app, const std::string& id, int32_t sid,
                                  int32_t snapshot) {
  if (app == google::GOOGLE_APP::SHAREDDRIVES) {
    catalogue::DBTeamSnapshotLogs logs(Root(), domain_, id, kCleanupPassword);
    ASSERT_TRUE(logs.OpenDB()) << logs.LastErrorMsg();
    ASSERT_TRUE(logs.InsertSnapshotLog({sid, snapshot}));
    logs.CloseDB();
    return;
  }
  catalogue::DBUserSnapshotLogs logs(Root(), domain_, id, app, kCleanupPassword);
  ASSERT_TRUE(logs.OpenDB()) << logs.LastErrorMsg();
  ASSERT_TRUE(logs.InsertSnapshotLog({sid, snapshot}));
  logs.CloseDB();
}

std::vector<std::pair<int32_t, int32_t>> RetentionCleanupFixture::Logs(google::GOOGLE_APP app,
                                                                       const std::string& id) {
  std::vector<std::pair<int32_t, int32_t>> rows;
  if (app == google::GOOGLE_APP::SHAREDDRIVES) {
    catalogue::DBTeamSnapshotLogs logs(Root(), domain_, id, kCleanupPassword);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The other readers here do the same.
    EXPECT_TRUE(logs.OpenDB());
    for (const catalogue::TeamSnapshotLog& row : logs.GetAllSnapshotLogs({}))
      rows.emplace_back(row.SID, row.SnapshotId);
    logs.CloseDB();
  } else {
    catalogue::DBUserSnapshotLogs logs(Root(), domain_, id, app, kCleanupPassword);
    EXPECT_TRUE(logs.OpenDB());
    for (const catalogue::SnapshotLog& row : logs.GetAllSnapshotLogs({}))
      rows.emplace_back(row.SID, row.SnapshotId);
    logs.CloseDB();
  }
  // Sorted by SID and then by snapshot number, so tests can compare with a fixed list whatever
  // order the catalogue returns: (2,1), (1,3), (1,2) becomes (1,2), (1,3), (2,1).
  std::sort(rows.begin(), rows.end());
  return rows;
}

void RetentionCleanupFixture::ContactVersions(const std::string& user_id,
                                              const std::vector<std::string>& names) {
  catalogue::DBUserContacts db(Root(), domain_, user_id, kCleanupPassword);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::vector<catalogue::ContactData> rows;
  for (const std::string& name : names) {
    catalogue::ContactData row;
    row.ResourceName = name;
    // The etag is the same for each contact written here. ContactSnapshot uses it too, so a
    // snapshot entry refers to the version of the same name, and HasContact relies on it for its
    // key.
    row.Etag = "e";
    row.Data = "{}";
    rows.push_back(row);
  }
  ASSERT_EQ(db.InsertContactsData(rows), static_cast<int32_t>(rows.size()));
  db.CloseDB();
}

// Writes a snapshot that refers to contacts by name and etag without storing their data. A name
// given to ContactVersions but to no snapshot is thus a version that no snapshot uses.
void RetentionCleanupFixture::ContactSnapshot(const std::string& user_id, int32_t number,
                                              const std::vector<std::string>& names) {
  catalogue::DBUserContactSnapshot db(Root(), domain_, user_id, kCleanupPassword, number);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::vector<catalogue::SnapshotContact> rows;
  for (const std::string& name : names) {
    catalogue::SnapshotContact row;
    row.ResourceName = name;
    row.Etag = "e";
    rows.push_back(row);
  }
  db.SaveContactToSnapshot(rows);
  db.CloseDB();
}

bool RetentionCleanupFixture::HasContact(const std::string& user_id, const std::string& name) {
  catalogue::DBUserContacts db(Root(), domain_, user_id, kCleanupPassword);
  EXPECT_TRUE(db.OpenDB());
  // The lookup key is the resource name followed directly by the etag, so a contact "c1" is found
  // under "c1e".
  const bool found = db.GetContactData(name + "e").has_value();
  db.CloseDB();
  return found;
}

// Adds a catalogue row for each version and, if Store is set, its two blobs and an index row. The
// drive's index stays open for the whole loop, while the drive catalogue is opened and closed for
// each version.
void RetentionCleanupFixture::DriveVersions(bool shared, const std::string& id,
                                            const std::vector<Version>& versions) {
  catalogue::DBLocalIndex index(Root(), kCleanupPassword, IndexType(shared), domain_, id);
  ASSERT_TRUE(index.OpenDB()) << index.LastErrorMsg();
  // One scratch file serves the whole loop. Each stored version overwrites it before uploading.
  const fs::path scratch = folder_.Path() / "object.bin";
  for (const Version& version : versions) {
    if (shared) {
      catalogue::DBTeamDrive db(Root(), domain_, id, kCleanupPassword);
      ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
      catalogue::BackupTeamFile row;
      row.FileId = version.FileId;
      row.Version = version.Number;
      row.RemotePath = version.RemotePath;
      row.Size = version.Size;
      ASSERT_TRUE(db.InsertTeamFileData(row));
      db.CloseDB();
    } else {
      catalogue::DBUserDrives db(Root(), domain_, id, kCleanupPassword);
      ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
      std::vector<catalogue::BackupFile> rows(1);
      rows[0].FileId = version.FileId;
      rows[0].Version = version.Number;
      rows[0].RemotePath = version.RemotePath;
      rows[0].Size = version.Size;
      ASSERT_EQ(db.InsertBackupFiles(rows), 1);
      db.CloseDB();
    }
    // Without Store the version exists as a catalogue row only, with no blob and no index row
    // behind it.
    if (!version.Store)
      continue;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the uploads read it. For the path "a/b" the file holds 14 bytes, whatever Size the version
    // claims.
    std::ofstream(scratch) << "content of " << version.RemotePath;
    ASSERT_TRUE(storage_->SaveBlobFileAsync(kContainer, version.RemotePath, scratch.string()));
    ASSERT_TRUE(
        storage_->SaveBlobFileAsync(kContainer, version.RemotePath + ".json", scratch.string()));
    catalogue::LocalIndexFile row;
    // Only the ".json" companion gets an index row, so HasIndexRow has to be asked for the path
    // with that ending. Its size is the test's IndexSize, not the length of the uploaded file.
    row.FilePath = version.RemotePath + ".json";
    row.Size = version.IndexSize;
    ASSERT_TRUE(index.ReplaceLocalFile(row));
  }
  index.CloseDB();
}

// Lists files by id and version, the same pair that DriveVersions stores, so the snapshot refers
// to those versions. Shared drives take one insert per file with a list of folders, while user
// drives take one batch with the folder in the row.
void RetentionCleanupFixture::DriveSnapshot(
    bool shared, const std::string& id, int32_t number,
    const std::vector<std::pair<std::string, int64_t>>& files) {
  if (shared) {
    catalogue::DBTeamSnapshot db(Root(), domain_, id, kCleanupPassword, number);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    for (const auto& [file_id, version] : files) {
      catalogue::BackupFileSnapshot row;
      row.FileId = file_id;
      row.Version = version;
      row.Name = file_id;
      ASSERT_EQ(db.InsertSnapshots({"root"}, row), 1);
    }
    db.CloseDB();
    return;
  }
  catalogue::DBUserDriveSnapshot db(Root(), domain_, id, kCleanupPassword, number);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::vector<catalogue::BackupFileSnapshot> rows;
  for (const auto& [file_id, version] : files) {
    catalogue::BackupFileSnapshot row;
    row.FolderId = "root";
    row.FileId = file_id;
    row.Version = version;
    row.Name = file_id;
    rows.push_back(row);
  }
  // An empty list leaves a snapshot database that was opened and closed with no rows added. The
  // insert is skipped because there is nothing to hand over.
  if (!rows.empty()) {
    ASSERT_EQ(db.InsertSnapshots(rows), static_cast<int32_t>(rows.size()));
  }
  db.CloseDB();
}

// Opens the drive's index without adding a row, for a drive that has no stored versions.
// DriveVersions opens the same index itself.
void RetentionCleanupFixture::DriveIndex(bool shared, const std::string& id) {
  catalogue::DBLocalIndex index(Root(), kCleanupPassword, IndexType(shared), domain_, id);
  ASSERT_TRUE(index.OpenDB()) << index.LastErrorMsg();
  index.CloseDB();
}

bool RetentionCleanupFixture::HasVersion(bool shared, const std::string& id,
                                         const std::string& file_id, int64_t number) {
  // Versions are looked up by one key made from file id and version number. The answer concerns
  // the catalogue row only; whether the blob is there is a question for Stored.
  const std::string key = catalogue::FileVersionKey(file_id, number);
  bool found = false;
  if (shared) {
    catalogue::DBTeamDrive db(Root(), domain_, id, kCleanupPassword);
    EXPECT_TRUE(db.OpenDB());
    found = db.GetFileData(key).has_value();
    db.CloseDB();
  } else {
    catalogue::DBUserDrives db(Root(), domain_, id, kCleanupPassword);
    EXPECT_TRUE(db.OpenDB());
    found = db.GetFileDataByUniqueId(key).has_value();
    db.CloseDB();
  }
  return found;
}

bool RetentionCleanupFixture::HasIndexRow(bool shared, const std::string& id,
                                          const std::string& path) {
  catalogue::DBLocalIndex index(Root(), kCleanupPassword, IndexType(shared), domain_, id);
  EXPECT_TRUE(index.OpenDB());
  const bool found = index.GetLocalFile(path).has_value();
  index.CloseDB();
  return found;
}

// Builds the catalogue object just to ask for its file name and does not open it. Apps other than
// the two drive kinds fall to the contact snapshot.
std::string RetentionCleanupFixture::SnapshotPath(google::GOOGLE_APP app, const std::string& id,
                                                  int32_t number) {
  switch (app) {
    case google::GOOGLE_APP::SHAREDDRIVES:
      return catalogue::DBTeamSnapshot(Root(), domain_, id, kCleanupPassword, number)
          .DBFileNameBase();
    case google::GOOGLE_APP::DRIVES:
      return catalogue::DBUserDriveSnapshot(Root(), domain_, id, kCleanupPassword, number)
          .DBFileNameBase();
    default:
      return catalogue::DBUserContactSnapshot(Root(), domain_, id, kCleanupPassword, number)
          .DBFileNameBase();
  }
}

// Takes a path relative to the index folder. With an absolute path the / operator would drop the
// root and test that path instead.
bool RetentionCleanupFixture::LocalFile(const std::string& relative) const {
  return fs::exists(fs::path(Root()) / relative);
}

bool RetentionCleanupFixture::Stored(const std::string& blob) {
  return storage_->DoesBlobExistAsync(kContainer, blob);
}

// The blob gets the relative path as its name, so after the upload one string serves both
// LocalFile and Stored. The local file has to exist first.
void RetentionCleanupFixture::Upload(const std::string& relative) {
  ASSERT_TRUE(
      storage_->SaveBlobFileAsync(kContainer, relative, (fs::path(Root()) / relative).string()));
}

// An empty result means there is no row for the path, which a test can tell apart from a row with
// status 0. The row is a copy, so it can be read after the index is closed.
std::optional<int32_t> RetentionCleanupFixture::RootIndexStatus(const std::string& relative) {
  catalogue::DBLocalIndex index(Root(), kCleanupPassword,
                                catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
  EXPECT_TRUE(index.OpenDB());
  std::optional<catalogue::LocalIndexFile> row = index.GetLocalFile(relative);
  index.CloseDB();
  if (!row)
    return std::nullopt;
  return row->Status;
}

// Adds one run and returns its BID, or 0 if the run could not be created. The new row is made
// first and then updated with age, status and error count, since the details and errors need its
// BID.
int32_t RetentionCleanupFixture::AddRun(double age_days, int32_t status, int32_t details,
                                        int32_t errors) {
  catalogue::DBDomainBackup db(Root(), domain_, kCleanupPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::optional<catalogue::BackupHistoryDomain> run = db.AddNewBackupHistory();
  EXPECT_TRUE(run);
  // EXPECT records the failure but goes on, so this check is what keeps the empty optional from
  // being dereferenced.
  if (!run)
    return 0;
  // Counted back from the engine's clock, unlike DaysAgo. While the clock still shows the start
  // time, an age of 30 gives 16 May 2024, 12:00.
  run->StartAt = jobs::EngineLocalNow().AddDays(-age_days);
  run->Status = static_cast<catalogue::BackupRestoreStatus>(status);
  run->ErrorCount = errors;
  EXPECT_TRUE(db.UpdateBackupHistory(*run));
  for (int32_t i = 0; i < details; ++i) {
    catalogue::BackupHistoryDetail detail;
    detail.BID = run->BID;
    detail.RelatedID = "related" + std::to_string(i);
    EXPECT_GT(db.InsertDetailHistory(detail), 0);
  }
  if (errors > 0) {
    // The guard keeps a negative count from turning into a huge vector size. The number of rows
    // matches the ErrorCount written to the run, so both agree.
    std::vector<catalogue::BackupHistoryError> rows(errors);
    for (catalogue::BackupHistoryError& row : rows)
      row.BID = run->BID;
    EXPECT_EQ(db.InsertErrorHistory(rows), errors);
  }
  db.CloseDB();
  return run->BID;
}

// Adds many successful runs of the same age without details or errors. The catalogue is opened
// once for the whole batch, where repeated calls of AddRun would open it each time.
void RetentionCleanupFixture::AddRuns(int32_t count, double age_days) {
  catalogue::DBDomainBackup db(Root(), domain_, kCleanupPassword);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  for (int32_t i = 0; i < count; ++i) {
    std::optional<catalogue::BackupHistoryDomain> run = db.AddNewBackupHistory();
    ASSERT_TRUE(run);
    run->StartAt = jobs::EngineLocalNow().AddDays(-age_days);
    run->Status = catalogue::BackupRestoreStatus::Success;
    ASSERT_TRUE(db.UpdateBackupHistory(*run));
  }
  db.CloseDB();
}

std::vector<int32_t> RetentionCleanupFixture::Runs() {
  catalogue::DBDomainBackup db(Root(), domain_, kCleanupPassword);
  EXPECT_TRUE(db.OpenDB());
  std::vector<int32_t> bids;
  // The history comes in pages, so pages are read until one is empty. With two filled pages that
  // makes three calls, and a test with many runs still sees them all.
  for (int32_t page = 1;; ++page) {
    std::vector<catalogue::BackupHistoryDomain> rows =
        db.GetDomainHistory("", {}, page, "_id", false);
    if (rows.empty())
      break;
    for (const catalogue::BackupHistoryDomain& row : rows)
      bids.push_back(row.BID);
  }
  db.CloseDB();
  return bids;
}

// Counts the rows that a single call returns, without the page loop of Runs, so it suits runs with
// few details.
int32_t RetentionCleanupFixture::DetailCount(int32_t bid) {
  catalogue::DBDomainBackup db(Root(), domain_, kCleanupPassword);
  EXPECT_TRUE(db.OpenDB());
  const auto size = db.GetBackupDetails(bid, "", false, 1).Rows.size();
  db.CloseDB();
  return static_cast<int32_t>(size);
}

}  // namespace jobs_test
