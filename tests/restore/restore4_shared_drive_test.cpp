// The shared-drive restorer: a shared drive's backup put back into a user's My Drive (acting as
// that user) and into a shared drive (acting as the administrator).
#include <gtest/gtest.h>

#include "restore/restore_texts.h"
#include "tests/restore/drive_restore_fixture.h"

namespace restore_test {
namespace {

using catalogue::BackupRestoreStatus;
using catalogue::RestoreStatus;
using nlohmann::json;

class Restore4SharedDriveTest : public ::testing::Test, public DriveRestoreFixture {
 protected:
  void SetUp() override {
    PrepareDrive();
    user_ = NewDriveUser("fay", json::array());
    source_ = NewTeamDrive("Source", json::array());
    const std::string folder =
        Fake().AddDriveFile(source_, {{"name", "Plans"},
                                      {"mimeType", "application/vnd.google-apps.folder"},
                                      {"parents", {source_}}});
    Fake().AddDriveFiles(source_, json::array({{{"name", "goal.txt"},
                                                {"mimeType", "text/plain"},
                                                {"content", "win"},
                                                {"parents", {folder}},
                                                {"description", "the goal"}},
                                               {{"name", "data.bin"},
                                                {"mimeType", "application/octet-stream"},
                                                {"contentSize", 5000},
                                                {"contentSeed", "team"},
                                                {"parents", {source_}}},
                                               {{"name", "Site"},
                                                {"mimeType", "application/vnd.google-apps.script"},
                                                {"parents", {source_}}}}));
    target_ = NewTeamDrive("Target", json::array());
    BackUp({user_});
    ClearWritten();
  }
  void TearDown() override { FinishRestore(); }

  std::string user_, source_, target_;
};

TEST_F(Restore4SharedDriveTest, ABackupLandsInAMyDriveAndInASharedDrive) {
  struct Target {
    std::string to_user, to_drive, actor, owner;
  };
  for (const Target& target :
       std::vector<Target>{{user_, "", user_, user_}, {"", target_, AdminEmail(), target_}}) {
    SCOPED_TRACE(target.owner);
    ClearWritten();
    const catalogue::RestoreJobDomain done = RunRestore(
        QueueSharedDrive(source_, target.to_user,
                         Snapshot(source_, google::GOOGLE_APP::SHAREDDRIVES), target.to_drive));
    EXPECT_EQ(done.Status, BackupRestoreStatus::FinishedWithErrors);
    EXPECT_EQ(done.TotalFiles, 5);
    EXPECT_EQ(done.TotalError(), 1);
    std::map<std::string, DriveLanded> landed = LandedItems(target.actor, target.owner);
    std::vector<std::string> paths;
    for (const auto& [path, item] : landed)
      paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"", "Plans", "Plans/goal.txt", "data.bin"}));
    EXPECT_EQ(landed["Plans/goal.txt"].Sha256, Sha256("win"));
    EXPECT_EQ(landed["Plans/goal.txt"].Resource.value("description", ""), "the goal");
    EXPECT_EQ(landed["data.bin"].Resource.value("size", json()).dump(), "\"5000\"");
    const json parents = landed[""].Resource.value("parents", json::array());
    if (!target.to_drive.empty()) {
      EXPECT_EQ(parents[0], target_);
    }
    for (const catalogue::RestoreLog& row : Rows(done.TID)) {
      if (row.ItemDesc.value_or("") == "Site") {
        EXPECT_EQ(row.ErrorMsg.value_or(""),
                  "Unsupported Google App: application/vnd.google-apps.script");
      }
    }
  }
}

TEST_F(Restore4SharedDriveTest, AKeyTheDriveDoesNotHoldAddsNothing) {
  catalogue::RestoreSelection selection =
      Snapshot(source_, google::GOOGLE_APP::SHAREDDRIVES, false);
  selection.Items = std::vector<catalogue::OptionalText>{"nothing{\"$numberLong\":\"7\"}"};
  const catalogue::RestoreJobDomain done = RunRestore(QueueSharedDrive(source_, user_, selection));
  EXPECT_EQ(done.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(done.TotalFiles, 0);
  EXPECT_TRUE(LandedItems(user_, user_).empty());
}

TEST_F(Restore4SharedDriveTest, AFailedUploadFailsItsRowWithGooglesText) {
  Fake().AddFault(
      {{"match", {{"method", "POST"}, {"path", "^/upload/drive/v3/files$"}, {"user", user_}}},
       {"times", -1},
       {"fault", {{"kind", "error"}, {"status", 403}, {"message", "Storage full"}}}});
  const catalogue::RestoreJobDomain done = RunRestore(
      QueueSharedDrive(source_, user_, Snapshot(source_, google::GOOGLE_APP::SHAREDDRIVES)));
  EXPECT_EQ(done.Status, BackupRestoreStatus::FinishedWithErrors);
  for (const catalogue::RestoreLog& row : Rows(done.TID)) {
    const std::string name = row.ItemDesc.value_or("");
    if (name == "goal.txt" || name == "data.bin") {
      EXPECT_EQ(row.Status, RestoreStatus::Failed);
      EXPECT_NE(row.ErrorMsg.value_or("").find("Storage full"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace restore_test
