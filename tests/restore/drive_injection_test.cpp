// Hostile names and descriptions in a Drive backup reach Google verbatim, as data: the fake's
// write dump holds exactly the requests the restore meant, and the names come back unchanged.
#include <gtest/gtest.h>

#include "tests/restore/drive_restore_fixture.h"

namespace restore_test {
namespace {

using nlohmann::json;

class DriveInjectionTest : public ::testing::Test, public DriveRestoreFixture {
 protected:
  void SetUp() override { PrepareDrive(); }
  void TearDown() override { FinishRestore(); }
};

TEST_F(DriveInjectionTest, NamesAreStoredVerbatimAndSendNothingElse) {
  const std::vector<std::string> names = {
      "line\r\nX-Injected: 1",  "quote\"' and \\ back",
      "--batch_boundary\r\n--", "percent%0D%0Aencoded",
      "../../escape",           std::string("nul\0byte", 8),
      "?uploadType=media&x=1",  "multi\r\n\r\n{\"name\":\"x\"}"};
  json files = json::array();
  for (const std::string& name : names)
    files.push_back({{"name", name}, {"mimeType", "text/plain"}, {"content", name}});
  const std::string user = NewDriveUser("gus", files);
  BackUp({user});
  ClearWritten();
  catalogue::RestoreSelection selection = Snapshot(UserId(user), google::GOOGLE_APP::DRIVES);
  const catalogue::RestoreJobDomain done =
      RunRestore(QueueDrive(user, user, selection, "", "Top\r\n\"--batch_%0A"));
  EXPECT_EQ(done.Status, catalogue::BackupRestoreStatus::Success);

  const json written = Fake().Admin("GET", "written?user=" + user)["entries"];
  ASSERT_EQ(written.size(), names.size() + 1);
  EXPECT_EQ(written[0].value("path", ""), "/drive/v3/files");
  EXPECT_EQ(written[0]["body"].value("name", ""), "Top\r\n\"--batch_%0A");
  std::multiset<std::string> sent, expected(names.begin(), names.end());
  for (size_t i = 1; i < written.size(); ++i) {
    EXPECT_EQ(written[i].value("path", ""), "/upload/drive/v3/files");
    EXPECT_EQ(written[i]["query"].value("uploadType", ""), "resumable");
    const std::string name = written[i]["body"].value("name", "");
    EXPECT_EQ(written[i]["media"].value("sha256", ""), Sha256(name)) << name;
    const json resource = Fake().DriveFile(user, written[i].value("id", ""))["resource"];
    EXPECT_EQ(resource.value("name", ""), name);
    sent.insert(name);
  }
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace restore_test
