// Directory access against the fake: units and users mapped to the catalogue's members,
// paging, refused tokens, and photos in batches of 50 saved by type.
#include "google/directory_helper.h"
#include "google/quota_backoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "google/google_errors.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace google {
namespace {

using google_test::FakeGoogle;
using nlohmann::json;

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.UseFakeEndpoints(); }
  FakeGoogle fake_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DirectoryTest, UnitsAndUsers) {
  DirectoryHelper helper(fake_.KeyJson(), fake_.AdminEmail());
  auto units = helper.GetUserOrgsAsync({});
  bool emea = false;
  for (const auto& u : units) {
    EXPECT_NE(u.OrgPath, "/");
    if (u.OrgPath == "/Sales/EMEA") {
      emea = true;
      EXPECT_EQ(u.OrgName, "EMEA");
      EXPECT_EQ(u.ParentOrgPath, "/Sales");
      EXPECT_FALSE(u.IsAutoBackup);
    }
  }
  EXPECT_TRUE(emea);

  std::string plain = fake_.NewUser({{"orgUnitPath", nullptr}}, "plain");
  std::string away = fake_.NewUser({{"suspended", true},
                                    {"isAdmin", true},
                                    {"lastLoginTime", "2024-05-30T08:12:00.000+02:00"},
                                    {"orgUnitPath", "/Sales"},
                                    {"photo", {{"mimeType", "image/png"}}}},
                                   "away");
  json many = json::array();
  for (int i = 0; i < 401; ++i)
    many.push_back({{"primaryEmail", "bulk" + std::to_string(i) + "-" +
                                         std::to_string(fake_.Seq()) + "@example.com"}});
  fake_.Seed({{"users", many}});
  int64_t since = fake_.Seq();
  auto users = helper.GetUsersAsync({});
  EXPECT_GE(fake_.Log(since, fake_.AdminEmail(), "^/admin/directory/v1/users$").size(), 2u);
  std::map<std::string, DirectoryUser> by_email;
  for (const auto& u : users)
    by_email[u.PrimaryEmail] = u;
  EXPECT_GT(by_email.size(), 401u);
  ASSERT_TRUE(by_email.count(plain));
  EXPECT_EQ(by_email[plain].OrgPath, "");
  EXPECT_EQ(by_email[plain].Photo, "");
  EXPECT_EQ(by_email[plain].LastLoginTime, records::DateTimeOffset{});
  EXPECT_FALSE(by_email[plain].IsSuspended);
  EXPECT_EQ(by_email[plain].FullName, "Test plain");
  const auto& a = by_email[away];
  EXPECT_TRUE(a.IsSuspended);
  EXPECT_TRUE(a.IsAdmin);
  EXPECT_EQ(a.OrgPath, "/Sales");
  EXPECT_FALSE(a.Photo.empty());
  EXPECT_EQ(a.LastLoginTime.Offset, std::chrono::minutes(120));
  EXPECT_EQ(a.UID, 0);
  EXPECT_FALSE(a.IsBackup);
}

TEST_F(DirectoryTest, RefusedTokenIsAnAuthenticationFailure) {
  std::string key =
      google_test::NewServiceAccountKey(fake_, {"https://www.googleapis.com/auth/drive"});
  DirectoryHelper helper(key, fake_.AdminEmail());
  try {
    helper.GetUsersAsync({});
    ADD_FAILURE() << "listed";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(),
                 "Authentication failed: Client is unauthorized to retrieve access tokens using "
                 "this method, or client not "
                 "authorized for any of the scopes requested.");
  }
  EXPECT_THROW(DirectoryHelper("{\"type\":\"user\"}", fake_.AdminEmail()), InvalidDataException);
}

TEST_F(DirectoryTest, PhotosInBatchesOfFiftySavedByType) {
  std::string jpeg =
      fake_.NewUser({{"photo", {{"mimeType", "image/jpeg"}, {"data", "jpeg bytes!"}}}}, "jpeg");
  std::string png = fake_.NewUser(
      {{"photo", {{"mimeType", "image/gif"}, {"data", "gif bytes"}, {"padding", "."}}}}, "gif");
  std::string none = fake_.NewUser({}, "none");
  DirectoryHelper helper(fake_.KeyJson(), fake_.AdminEmail());
  std::map<std::string, std::string> ids;
  for (const auto& u : helper.GetUsersAsync({}))
    ids[u.PrimaryEmail] = u.UserID;
  test_support::TempFolder folder;
  std::vector<std::string> wanted = {ids[jpeg], "nosuchuser0", ids[png], ids[none]};
  for (int i = 0; i < 116; ++i)
    wanted.push_back(ids[none]);
  int64_t since = fake_.Seq();
  EXPECT_EQ(helper.BatchDownloadUserPhotosAsync(wanted, folder.Path().string()), 2);
  EXPECT_EQ(ReadFile(folder.Path() / (ids[jpeg] + ".jpg")), "jpeg bytes!");
  EXPECT_EQ(ReadFile(folder.Path() / (ids[png] + ".png")), "gif bytes");
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / (ids[none] + ".png")));
  auto batches = fake_.Log(since, fake_.AdminEmail(), "^/batch/admin/directory_v1$");
  ASSERT_EQ(batches.size(), 3u);
  std::vector<size_t> sizes;
  auto parts = fake_.Log(since, fake_.AdminEmail(), "/photos/thumbnail$");
  for (const auto& b : batches) {
    sizes.push_back(std::count_if(parts.begin(), parts.end(),
                                  [&](const json& p) { return p["batch"] == b["seq"]; }));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
  // Asked for an administrator no other test acts for, since other test programs share the fake.
  google_test::FakeDomain quiet = fake_.NewDomain("nophoto");
  DirectoryHelper quiet_helper(quiet.KeyJson, quiet.AdminEmail);
  since = fake_.Seq();
  EXPECT_EQ(quiet_helper.BatchDownloadUserPhotosAsync({}, folder.Path().string()), 0);
  EXPECT_TRUE(fake_.Log(since, quiet.AdminEmail).empty());
}

TEST_F(DirectoryTest, PhotoIdsOtherThanLettersAndDigitsNeverNameAFile) {
  // Each of these ids, taken as a file name, would land outside the folder or beside the photos.
  const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(fake_.Seq());
  const std::string refused[] = {"../up" + tag,
                                 "/abs" + tag,
                                 "sub/" + tag,
                                 "dot." + tag,
                                 "sp ace" + tag,
                                 "\xc3\xa9" + tag,
                                 ""};
  test_support::TempFolder root;
  std::filesystem::path folder = root.Path() / "photos";
  std::filesystem::create_directories(folder / ("sub"));
  for (const std::string& id : refused) {
    if (!id.empty())
      fake_.NewUser({{"id", id}, {"photo", {{"mimeType", "image/jpeg"}, {"data", "x"}}}}, "odd");
  }
  std::string plain_id = "7" + tag;
  fake_.NewUser({{"id", plain_id}, {"photo", {{"mimeType", "image/jpeg"}, {"data", "kept"}}}},
                "plain");
  std::vector<std::string> wanted(std::begin(refused), std::end(refused));
  wanted.push_back(plain_id);

  DirectoryHelper helper(fake_.KeyJson(), fake_.AdminEmail());
  int64_t since = fake_.Seq();
  EXPECT_EQ(helper.DownloadUserPhotosAsync(wanted, folder.string(), {}), 1);
  auto asked = fake_.Log(since, fake_.AdminEmail(), "/photos/thumbnail$");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["path"], "/admin/directory/v1/users/" + plain_id + "/photos/thumbnail");
  EXPECT_EQ(ReadFile(folder / (plain_id + ".jpg")), "kept");
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path()))
    if (entry.is_regular_file())
      written.push_back(std::filesystem::relative(entry.path(), root.Path()).string());
  EXPECT_EQ(written, std::vector<std::string>{"photos/" + plain_id + ".jpg"});
  EXPECT_FALSE(std::filesystem::exists("/abs" + tag + ".jpg"));

  // Only refused ids: no request at all (asked for an administrator no other test acts for).
  google_test::FakeDomain quiet = fake_.NewDomain("nophoto");
  DirectoryHelper quiet_helper(quiet.KeyJson, quiet.AdminEmail);
  since = fake_.Seq();
  EXPECT_EQ(quiet_helper.BatchDownloadUserPhotosAsync({"../a", "b.c"}, folder.string()), 0);
  EXPECT_TRUE(fake_.Log(since, quiet.AdminEmail).empty());
}

TEST_F(DirectoryTest, FailedBatchReturnsTheCountSoFar) {
  auto clock = std::make_shared<google_test::FakeClock>();
  DirectoryHelper helper(fake_.KeyJson(), fake_.AdminEmail(), clock);
  int fault = fake_.AddFault(
      {{"match", {{"path", "^/batch/admin/directory_v1$"}, {"user", fake_.AdminEmail()}}},
       {"times", -1},
       {"fault", {{"kind", "error"}, {"status", 500}, {"message", "Backend Error"}}}});
  test_support::TempFolder folder;
  EXPECT_EQ(helper.DownloadUserPhotosAsync({"1", "2"}, folder.Path().string(), {}), 0);
  fake_.RemoveFault(fault);
  EXPECT_EQ(clock->Sleeps().size(), static_cast<size_t>(QuotaBackoff::kMaxTries - 1));
}

}  // namespace
}  // namespace google
