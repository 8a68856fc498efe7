#include "tests/restore/drive_restore_fixture.h"

#include <gtest/gtest.h>

#include "catalogue/db_user_drives.h"
#include "restore/item_fingerprint.h"

namespace restore_test {

using nlohmann::json;

void DriveRestoreFixture::PrepareDrive(const std::string& kind) {
  PrepareRestore(kind);
  NewGoogleDomain();
  Info().IsGmail = Info().IsCalendar = Info().IsTasks = Info().IsContacts = false;
  Info().IsAutoBackupSharedDrive = true;
  AddDomain();
}

std::string DriveRestoreFixture::NewDriveUser(const std::string& prefix, const json& files) {
  return Fake().NewUser({{"drive", {{"files", files}}}}, prefix, Domain());
}

std::string DriveRestoreFixture::NewTeamDrive(const std::string& name, const json& files) {
  return Fake().NewSharedDrive({{AdminEmail(), "organizer"}}, files, name);
}

void DriveRestoreFixture::BackUp(const std::vector<std::string>& users) {
  SelectUsers(users);
  RunJob();
}

catalogue::RestoreSelection DriveRestoreFixture::Snapshot(const std::string& owner_id,
                                                          google::GOOGLE_APP app, bool all) {
  catalogue::RestoreSelection selection;
  selection.SnapshotId = LatestSnapshot(owner_id, app);
  EXPECT_GT(selection.SnapshotId, 0) << owner_id;
  selection.IsAll = all;
  return selection;
}

catalogue::RestoreJobDomain DriveRestoreFixture::QueueDrive(const std::string& from_user,
                                                            const std::string& to_user,
                                                            catalogue::RestoreSelection selection,
                                                            const std::string& to_drive,
                                                            const std::string& target) {
  catalogue::RestoreFrom from;
  from.Domain = Domain();
  from.UserId = UserId(from_user);
  catalogue::RestoreTo to;
  to.Domain = Domain();
  if (to_drive.empty())
    to.UserId = UserId(to_user);
  else
    to.SharedDriveId = to_drive;
  to.TargetFolderName = target;
  return QueueTask(google::GOOGLE_APP::DRIVES, from, to, std::move(selection));
}

catalogue::RestoreJobDomain DriveRestoreFixture::QueueSharedDrive(
    const std::string& from_drive, const std::string& to_user,
    catalogue::RestoreSelection selection, const std::string& to_drive, const std::string& target) {
  catalogue::RestoreFrom from;
  from.Domain = Domain();
  from.SharedDriveId = from_drive;
  catalogue::RestoreTo to;
  to.Domain = Domain();
  if (to_drive.empty())
    to.UserId = UserId(to_user);
  else
    to.SharedDriveId = to_drive;
  to.TargetFolderName = target;
  return QueueTask(google::GOOGLE_APP::SHAREDDRIVES, from, to, std::move(selection));
}

void DriveRestoreFixture::ClearWritten() {
  written_before_.clear();
  const json written = Fake().Admin("GET", "written");
  for (const json& entry : written["entries"])
    ++written_before_[entry.value("user", "")];
}

std::map<std::string, DriveLanded> DriveRestoreFixture::LandedItems(const std::string& actor,
                                                                    const std::string& owner) {
  const json written = Fake().Admin("GET", "written?user=" + actor);
  const size_t skip = written_before_[actor];
  std::map<std::string, DriveLanded> by_id;
  std::map<std::string, std::string> parent_of;
  std::map<std::string, std::string> name_of;
  std::string top;
  size_t seen = 0;
  for (const json& entry : written["entries"]) {
    if (seen++ < skip)
      continue;
    const std::string path = entry.value("path", "");
    if (path != "/drive/v3/files" && path != "/upload/drive/v3/files")
      continue;
    DriveLanded item;
    item.Id = entry.value("id", "");
    item.Sent = entry.value("body", json::object());
    item.IsFolder = item.Sent.value("mimeType", "") == "application/vnd.google-apps.folder";
    if (entry.contains("media"))
      item.Sha256 = entry["media"].value("sha256", "");
    item.Resource = Fake().DriveFile(owner, item.Id)["resource"];
    const json parents = item.Resource.value("parents", json::array());
    parent_of[item.Id] = parents.empty() ? "" : parents[0].get<std::string>();
    name_of[item.Id] = item.Resource.value("name", "");
    if (top.empty())
      top = item.Id;
    by_id[item.Id] = std::move(item);
  }
  std::map<std::string, DriveLanded> by_path;
  for (auto& [id, item] : by_id) {
    std::string path;
    std::string at = id;
    bool below_top = true;
    while (at != top) {
      path = name_of[at] + (path.empty() ? "" : "/" + path);
      at = parent_of[at];
      if (by_id.count(at) == 0) {
        below_top = false;
        break;
      }
    }
    EXPECT_TRUE(below_top) << "the restore wrote " << name_of[id] << " outside its top folder";
    EXPECT_EQ(by_path.count(path), 0u) << "two items at " << path;
    by_path[path] = item;
  }
  return by_path;
}

std::map<std::string, std::pair<std::string, int32_t>> DriveRestoreFixture::StoredVersions(
    const std::string& user) {
  catalogue::DBUserDrives db(Index().string(), Domain(), UserId(user), jobs_test::kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::map<std::string, std::pair<std::string, int32_t>> versions;
  for (int32_t uid = 1; uid < 200; ++uid) {
    if (std::optional<catalogue::BackupFile> file = db.GetFileDataByUId(uid))
      versions[file->Name.value_or("")] = {file->UniqueIndexed(), file->UID};
  }
  db.CloseDB();
  return versions;
}

std::string DriveRestoreFixture::Sha256(const std::string& bytes) {
  return restore::RawFingerprint(bytes);
}

}  // namespace restore_test
