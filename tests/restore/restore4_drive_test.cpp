// The Drive restorer against the fake Google server and real storage: what a user's Drive
// backup puts back, where, with which rows and counters, and how it fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "catalogue/db_user_drives.h"
#include "globals/ruv_globals_storage.h"
#include "host/ruv_globals.h"
#include "records/date_time_offset.h"
#include "restore/restore_texts.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/restore/drive_restore_fixture.h"

namespace restore_test {
namespace {

namespace fs = std::filesystem;
using catalogue::BackupRestoreStatus;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using nlohmann::json;

constexpr char kFolder[] = "application/vnd.google-apps.folder";

std::string UniqueId(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "t" + std::to_string(::getpid()) + "x" + std::to_string(++counter) + tag;
}

class Restore4DriveTest : public ::testing::Test, public DriveRestoreFixture {
 protected:
  void SetUp() override {
    PrepareDrive();
    projects_ = UniqueId("projects");
    deep_ = UniqueId("deep");
    empty_ = UniqueId("empty");
    user_ = NewDriveUser(
        "dana",
        json::array({
            {{"id", projects_}, {"name", "Projects"}, {"mimeType", kFolder}},
            {{"id", deep_}, {"name", "Deep"}, {"mimeType", kFolder}, {"parents", {projects_}}},
            {{"id", empty_}, {"name", "Empty"}, {"mimeType", kFolder}},
            {{"name", "plan.txt"},
             {"mimeType", "text/plain"},
             {"content", "the plan"},
             {"parents", {projects_}},
             {"description", "what we do"},
             {"starred", true},
             {"createdTime", "2021-03-04T05:06:07.089Z"},
             {"modifiedTime", "2022-01-02T03:04:05.678Z"}},
            {{"name", "deep.bin"},
             {"mimeType", "application/octet-stream"},
             {"contentSize", 3000},
             {"contentSeed", "deep"},
             {"parents", {deep_}}},
            {{"name", "top.txt"}, {"mimeType", "text/plain"}, {"content", "at the top"}},
            {{"name", "Survey"}, {"mimeType", "application/vnd.google-apps.form"}},
            {{"name", "Notes"}, {"mimeType", "application/vnd.google-apps.document"}},
        }));
    other_ = NewDriveUser("eli", json::array());
    team_ = NewTeamDrive("Landing", json::array());
    BackUp({user_, other_});
    ClearWritten();
  }
  void TearDown() override { FinishRestore(); }

  catalogue::RestoreSelection Groups(std::vector<std::string> ids) {
    catalogue::RestoreSelection selection =
        Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES, false);
    selection.Groups = std::vector<catalogue::OptionalText>(ids.begin(), ids.end());
    return selection;
  }
  catalogue::RestoreSelection Items(std::vector<std::string> items) {
    catalogue::RestoreSelection selection =
        Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES, false);
    selection.Items = std::vector<catalogue::OptionalText>(items.begin(), items.end());
    return selection;
  }
  std::map<std::string, RestoreLog> RowsByName(int32_t tid) {
    std::map<std::string, RestoreLog> rows;
    for (const RestoreLog& row : Rows(tid))
      rows[row.ItemDesc.value_or("")] = row;
    return rows;
  }
  catalogue::BackupFile Stored(const std::string& name) {
    catalogue::DBUserDrives db(Index().string(), Domain(), UserId(user_), jobs_test::kJobPassword);
    EXPECT_TRUE(db.OpenDB());
    const int32_t uid = StoredVersions(user_)[name].second;
    std::optional<catalogue::BackupFile> file = db.GetFileDataByUId(uid);
    db.CloseDB();
    EXPECT_TRUE(file) << name;
    return file.value_or(catalogue::BackupFile());
  }
  // Replaces a stored data object with a sound store file of other bytes.
  void ReplaceObject(const std::string& remote, const std::string& bytes) {
    const fs::path local = Index() / "replacement.bin";
    ASSERT_GT(storage::MirtFileHelper().MirtWriteFileAsync(
                  local.string(), storage::Bytes(bytes.begin(), bytes.end()), false),
              0);
    auto provider = host::RuvGlobalsStorage::GetStorageProvider();
    ASSERT_TRUE(provider->SaveBlobFileAsync(host::RuvGlobals::StorageContainerName, remote,
                                            local.string()));
  }
  std::vector<fs::path> TempFilesOf(int32_t tid) {
    std::vector<fs::path> found;
    const fs::path temp = Index() / Domain() / UserId(user_) / "temp";
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "R%04d-", tid);
    if (fs::exists(temp)) {
      for (const auto& entry : fs::directory_iterator(temp))
        if (entry.path().filename().string().starts_with(prefix))
          found.push_back(entry.path());
    }
    return found;
  }
  void ExpectWholeTree(const std::string& actor, const std::string& owner,
                       const catalogue::RestoreJobDomain& done) {
    std::map<std::string, DriveLanded> landed = LandedItems(actor, owner);
    std::vector<std::string> paths;
    for (const auto& [path, item] : landed)
      paths.push_back(path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"", "Empty", "Notes", "Projects", "Projects/Deep",
                                        "Projects/Deep/deep.bin", "Projects/plan.txt", "top.txt"}));
    EXPECT_EQ(landed[""].Resource.value("name", ""), "Restored");
    const json& plan = landed["Projects/plan.txt"].Resource;
    EXPECT_EQ(landed["Projects/plan.txt"].Sha256, Sha256("the plan"));
    EXPECT_EQ(landed["Projects/plan.txt"].Sent.value("description", ""), "what we do");
    EXPECT_EQ(plan.value("description", ""), "what we do");
    EXPECT_TRUE(plan.value("starred", false));
    EXPECT_EQ(records::TryParseRfc3339(plan.value("createdTime", ""))->UtcDateTime,
              records::TryParseRfc3339("2021-03-04T05:06:07.089Z")->UtcDateTime);
    EXPECT_EQ(records::TryParseRfc3339(plan.value("modifiedTime", ""))->UtcDateTime,
              records::TryParseRfc3339("2022-01-02T03:04:05.678Z")->UtcDateTime);
    const std::string deep_id = Fake().DriveFile(user_, StoredFileId("deep.bin"))["resource"]["id"];
    EXPECT_EQ(landed["Projects/Deep/deep.bin"].Sha256,
              Sha256(Fake().DriveFileContent(user_, deep_id)));
    EXPECT_EQ(landed["Notes"].Sent.value("mimeType", ""), "application/vnd.google-apps.document");
    EXPECT_EQ(landed["top.txt"].Sha256, Sha256("at the top"));

    EXPECT_EQ(done.Status, BackupRestoreStatus::FinishedWithErrors);
    EXPECT_EQ(done.TotalFiles, 9);
    EXPECT_EQ(done.DoneFiles, 8);
    EXPECT_EQ(done.TotalError(), 1);
    std::map<std::string, RestoreLog> rows = RowsByName(done.TID);
    EXPECT_EQ(rows["Survey"].Status, RestoreStatus::Failed);
    EXPECT_EQ(rows["Survey"].ErrorMsg.value_or(""),
              "Unsupported Google App: application/vnd.google-apps.form");
    EXPECT_EQ(rows["plan.txt"].ErrorMsg.value_or(""), "success");
    EXPECT_EQ(rows["Projects"].ErrorMsg.value_or(""), "");
    EXPECT_EQ(rows["Projects"].Status, RestoreStatus::Suceeded);
    EXPECT_TRUE(TempFilesOf(done.TID).empty());
  }
  std::string StoredFileId(const std::string& name) { return Stored(name).FileId.value_or(""); }

  std::string user_, other_, team_, projects_, deep_, empty_;
};

TEST_F(Restore4DriveTest, TheWholeSnapshotLandsWhereverTheTargetIs) {
  struct Target {
    std::string to_user, to_drive, actor, owner;
  };
  const std::vector<Target> targets = {
      {user_, "", user_, user_}, {other_, "", other_, other_}, {"", team_, AdminEmail(), team_}};
  for (const Target& target : targets) {
    SCOPED_TRACE(target.owner);
    ClearWritten();
    const catalogue::RestoreJobDomain done = RunRestore(
        QueueDrive(user_, target.to_user, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES),
                   target.to_drive));
    ExpectWholeTree(target.actor, target.owner, done);
    if (!target.to_drive.empty()) {
      EXPECT_EQ(LandedItems(target.actor, target.owner)[""].Resource["parents"][0], team_);
    }
  }
  EXPECT_GT(StoredTask(1).UploadSize(), 0);
}

TEST_F(Restore4DriveTest, SelectionsThatYieldNothingOrOnlyFolders) {
  catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Groups({"no-such-folder"})));
  EXPECT_EQ(done.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(done.TotalFiles, 0);
  EXPECT_TRUE(Rows(done.TID).empty());
  EXPECT_TRUE(LandedItems(user_, user_).empty());

  done = RunRestore(QueueDrive(user_, user_, Groups({empty_})));
  EXPECT_EQ(done.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(done.TotalFiles, 2);
  EXPECT_EQ(done.DoneFiles, 2);
  for (const RestoreLog& row : Rows(done.TID)) {
    EXPECT_EQ(row.Status, RestoreStatus::Suceeded);
    EXPECT_EQ(row.ErrorMsg.value_or("-"), "");
  }
  std::map<std::string, DriveLanded> landed = LandedItems(user_, user_);
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_TRUE(landed.count("Empty"));
}

TEST_F(Restore4DriveTest, ItemsNameSingleVersionsByUidOrKey) {
  const auto versions = StoredVersions(user_);
  const std::string uid = std::to_string(versions.at("top.txt").second);
  const std::string key = versions.at("plan.txt").first;
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> landed;  // paths below the top folder
  };
  const std::vector<Case> cases = {
      {{"UUID_" + uid}, {"top.txt"}},
      {{"uuid_" + uid}, {"top.txt"}},
      {{" " + uid + " "}, {"top.txt"}},
      {{"0", "-3", "UUID_x", "", "plain text"}, {}},
      {{key, key, "UUID_" + std::to_string(versions.at("plan.txt").second)}, {"plan.txt"}},
      {{"missing{\"$numberLong\":\"1\"}"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.front());
    ClearWritten();
    const catalogue::RestoreJobDomain done = RunRestore(QueueDrive(user_, user_, Items(c.items)));
    EXPECT_EQ(done.Status, BackupRestoreStatus::Success);
    std::vector<std::string> paths;
    for (const auto& [path, item] : LandedItems(user_, user_))
      if (!path.empty())
        paths.push_back(path);
    EXPECT_EQ(paths, c.landed);
    EXPECT_EQ(done.TotalFiles, c.landed.empty() ? 0 : 1 + static_cast<int32_t>(c.landed.size()));
  }
}

TEST_F(Restore4DriveTest, StoredBytesThatAreNotTheVersionAreNeverUploaded) {
  ReplaceObject(Stored("plan.txt").RemotePath.value_or(""), "the pla!");  // same length
  const catalogue::BackupFile notes = Stored("Notes");
  ReplaceObject(notes.RemotePath.value_or(""), std::string(notes.FileSize + 1, 'x'));
  const catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Groups({projects_})));
  std::map<std::string, RestoreLog> rows = RowsByName(done.TID);
  EXPECT_EQ(rows["plan.txt"].Status, RestoreStatus::Failed);
  EXPECT_EQ(rows["plan.txt"].ErrorMsg.value_or("").rfind(
                "Could not retrive drive file: The stored bytes of plan.txt do not match the "
                "backed-up version",
                0),
            0u)
      << rows["plan.txt"].ErrorMsg.value_or("");
  EXPECT_FALSE(LandedItems(user_, user_).count("Projects/plan.txt"));
  EXPECT_TRUE(TempFilesOf(done.TID).empty());

  ClearWritten();
  const catalogue::RestoreJobDomain all =
      RunRestore(QueueDrive(user_, user_, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES)));
  rows = RowsByName(all.TID);
  EXPECT_EQ(rows["Notes"].ErrorMsg.value_or("").rfind(
                "Could not retrive drive file: The stored bytes of Notes do not match", 0),
            0u)
      << rows["Notes"].ErrorMsg.value_or("");
  std::map<std::string, DriveLanded> landed = LandedItems(user_, user_);
  EXPECT_FALSE(landed.count("Notes"));
  EXPECT_TRUE(landed.count("top.txt"));
}

TEST_F(Restore4DriveTest, AMissingMetadataObjectOrATraversingPathFailsOnlyItsRow) {
  const std::string remote = Stored("top.txt").RemotePath.value_or("");
  host::RuvGlobalsStorage::GetStorageProvider()->DeleteBlobAsync(
      host::RuvGlobals::StorageContainerName, remote + ".json");
  catalogue::DBUserDrives db(Index().string(), Domain(), UserId(user_), jobs_test::kJobPassword);
  ASSERT_TRUE(db.OpenDB());
  const int32_t plan = Stored("plan.txt").UID;
  ASSERT_EQ(
      db.UpdateEx("BackupFile", plan, {{"RemotePath", std::string("../../etc/passwd")}}, "_id"), 1);
  db.CloseDB();

  const catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES)));
  std::map<std::string, RestoreLog> rows = RowsByName(done.TID);
  EXPECT_EQ(rows["top.txt"].ErrorMsg.value_or(""),
            "Could not retrive drive file: Drive metadata file not found: " + remote + ".json");
  EXPECT_EQ(rows["plan.txt"].ErrorMsg.value_or(""),
            std::string("Could not retrive drive file: ") + restore::kPathTraversal);
  EXPECT_EQ(rows["deep.bin"].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(done.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_TRUE(TempFilesOf(done.TID).empty());
}

TEST_F(Restore4DriveTest, ATopFolderGoogleRefusesFailsEveryRow) {
  Fake().AddFault({{"match", {{"method", "POST"}, {"path", "^/drive/v3/files$"}, {"user", user_}}},
                   {"fault", {{"kind", "error"}, {"status", 403}, {"message", "No room"}}}});
  const catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES)));
  EXPECT_EQ(done.Status, BackupRestoreStatus::Failed);
  const std::vector<RestoreLog> rows = Rows(done.TID);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_NE(rows[0].ErrorMsg.value_or("").find("No room"), std::string::npos);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Status, RestoreStatus::Failed);
    EXPECT_EQ(rows[i].ErrorMsg.value_or("").rfind("Target restore root could not be created: ", 0),
              0u);
  }
  EXPECT_EQ(done.TotalError(), 9);
  EXPECT_TRUE(LandedItems(user_, user_).empty());
}

TEST_F(Restore4DriveTest, AMiddleFolderRefusedFailsItsSubtree) {
  // The folders go in pre-order: the top folder, then Projects.
  Fake().AddFault({{"match", {{"method", "POST"}, {"path", "^/drive/v3/files$"}, {"user", user_}}},
                   {"skip", 1},
                   {"fault", {{"kind", "error"}, {"status", 403}, {"message", "Not here"}}}});
  const catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES)));
  std::map<std::string, RestoreLog> rows = RowsByName(done.TID);
  EXPECT_NE(rows["Projects"].ErrorMsg.value_or("").find("Not here"), std::string::npos);
  for (const char* below : {"Deep", "plan.txt", "deep.bin"})
    EXPECT_EQ(rows[below].ErrorMsg.value_or(""), "Parent folder could not be created") << below;
  EXPECT_EQ(rows["top.txt"].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(rows["Empty"].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(done.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(done.TotalError(), 5);
}

TEST_F(Restore4DriveTest, ACancellationLeavesNoRowPendingAndEndsTheTaskCancelled) {
  std::stop_source before;
  before.request_stop();
  catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES)),
                 before.get_token());
  EXPECT_EQ(done.Status, BackupRestoreStatus::Cancelled);
  EXPECT_TRUE(Rows(done.TID).empty());

  // An upload that never gets its answer, cancelled while it waits.
  const int stall = Fake().AddFault(
      {{"match", {{"method", "PUT"}, {"path", "^/upload/drive/v3/files$"}, {"user", user_}}},
       {"fault", {{"kind", "stallUpload"}, {"after", 1}}}});
  const catalogue::RestoreJobDomain task =
      QueueDrive(user_, user_, Snapshot(UserId(user_), google::GOOGLE_APP::DRIVES));
  std::stop_source during;
  std::thread canceller([&] {
    while (Fake().FaultCounters(stall).value("hits", 0) < 1)
      std::this_thread::yield();
    during.request_stop();
  });
  done = RunRestore(task, during.get_token());
  canceller.join();
  EXPECT_EQ(done.Status, BackupRestoreStatus::Cancelled);
  int32_t cancelled = 0;
  for (const RestoreLog& row : Rows(done.TID)) {
    EXPECT_NE(row.Status, RestoreStatus::Pending) << row.ItemDesc.value_or("");
    cancelled += row.ErrorMsg.value_or("") == restore::kUserCancelled ? 1 : 0;
  }
  EXPECT_GE(cancelled, 1);
  EXPECT_TRUE(TempFilesOf(done.TID).empty());
}

TEST_F(Restore4DriveTest, AnUploadThatLandedWithoutItsAnswerLandsOnce) {
  // The session's opening is refused with a 5xx first; then its completing chunk is taken
  // whole and stored, and the connection cut before the answer.
  Fake().AddFault(
      {{"match", {{"method", "POST"}, {"path", "^/upload/drive/v3/files$"}, {"user", user_}}},
       {"fault", {{"kind", "error"}, {"preset", "backend"}}}});
  Fake().AddFault(
      {{"match", {{"method", "PUT"}, {"path", "^/upload/drive/v3/files$"}, {"user", user_}}},
       {"fault", {{"kind", "cutUpload"}, {"after", 100000000}}}});
  const catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user_, user_, Groups({projects_})));
  EXPECT_EQ(done.Status, BackupRestoreStatus::Success);
  const json written = Fake().Admin("GET", "written?user=" + user_);
  int32_t uploads = 0;
  for (const json& entry : written["entries"])
    uploads += entry.value("path", "") == "/upload/drive/v3/files" ? 1 : 0;
  EXPECT_EQ(uploads, 1) << written.dump();
  std::map<std::string, DriveLanded> landed = LandedItems(user_, user_);
  EXPECT_EQ(landed["Projects/plan.txt"].Sha256, Sha256("the plan"));
  EXPECT_EQ(RowsByName(done.TID)["plan.txt"].ErrorMsg.value_or(""), "success");
}

}  // namespace
}  // namespace restore_test
