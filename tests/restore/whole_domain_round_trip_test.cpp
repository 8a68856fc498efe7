// A generated domain backed up by the real backup run onto each backup storage, then every
// application of one user restored into another user: everything the backup holds comes back
// once, into the new containers, with the bytes of each file and message as they were.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "restore/item_fingerprint.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/restore/restore_fixture.h"

namespace restore_test {
namespace {

using catalogue::BackupRestoreStatus;
using google::GOOGLE_APP;
using nlohmann::json;

class WholeDomainRoundTripTest : public ::testing::TestWithParam<std::string>,
                                 public RestoreFixture {
 protected:
  void SetUp() override { PrepareRestore(GetParam()); }
  void TearDown() override { FinishRestore(); }

  json UserData(const std::string& email) { return Fake().Admin("GET", "users/" + email); }

  // Restores all of the user's latest snapshot of `app` into `to`; the stored task after.
  catalogue::RestoreJobDomain RestoreAll(GOOGLE_APP app, const std::string& from,
                                         const std::string& to, const std::string& name) {
    const int32_t snapshot = app == GOOGLE_APP::GMAIL ? 1 : LatestSnapshot(UserId(from), app);
    return RunRestore(QueueUserTask(app, from, to, All(snapshot), name));
  }

  static void ExpectWhole(const catalogue::RestoreJobDomain& task) {
    EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
    EXPECT_EQ(task.TotalError(), 0);
    EXPECT_GT(task.TotalFiles, 0);
    EXPECT_EQ(task.DoneFiles, task.TotalFiles);
  }

  // The SHA-256 of each blob file below the folder named `top` at the root of the user's My
  // Drive, with the name; or of each blob file of the user when `top` is empty.
  std::multiset<std::string> DriveBlobs(const std::string& email, const std::string& top) {
    const json data = UserData(email);
    const std::string root = data["drive"].value("rootId", "");
    std::map<std::string, json> files;
    for (const json& file : data["drive"]["files"])
      files[file.value("id", "")] = file;
    auto below_top = [&](const json& file) {
      if (top.empty())
        return true;
      for (json at = file;;) {
        const json parents = at.value("parents", json::array());
        if (parents.empty())
          return false;
        const std::string parent = parents[0].get<std::string>();
        if (parent == root)
          return at.value("name", "") == top &&
                 at.value("mimeType", "") == "application/vnd.google-apps.folder";
        if (!files.count(parent))
          return false;
        at = files[parent];
      }
    };
    std::multiset<std::string> blobs;
    for (const auto& [id, file] : files) {
      const std::string mime = file.value("mimeType", "");
      if (mime.starts_with("application/vnd.google-apps") || file.value("trashed", false) ||
          !below_top(file) || (!top.empty() && file.value("name", "") == top))
        continue;
      blobs.insert(file.value("name", "") + " " +
                   restore::RawFingerprint(Fake().DriveFileContent(email, id)));
    }
    return blobs;
  }
};

TEST_P(WholeDomainRoundTripTest, EveryApplicationOfAUserComesBackWholeIntoAnother) {
  const std::vector<std::string> users = BackUpNewDomain(UniqueSeed(), {{"users", 2},
                                                                       {"messagesPerUser", 12},
                                                                       {"eventsPerUser", 6},
                                                                       {"contactsPerUser", 5},
                                                                       {"tasksPerUser", 6},
                                                                       {"filesPerUser", 6},
                                                                       {"fileSizeMin", 1000},
                                                                       {"fileSizeMax", 4000}});
  ASSERT_EQ(users.size(), 2u);
  const std::string& from = users[0];
  const std::string& to = users[1];
  const json source = UserData(from);

  {
    SCOPED_TRACE("Gmail");
    const catalogue::RestoreJobDomain task = RestoreAll(GOOGLE_APP::GMAIL, from, to, "Mail back");
    ExpectWhole(task);
    const json target = UserData(to);
    std::string label;
    for (const json& l : target["gmail"]["labels"])
      if (l.value("name", "") == "Mail back")
        label = l.value("id", "");
    ASSERT_FALSE(label.empty());
    std::multiset<std::string> sent, landed;
    for (const json& m : source["gmail"]["messages"])
      sent.insert(m.value("raw", ""));
    size_t count = 0;
    for (const json& m : target["gmail"]["messages"]) {
      if (m["labelIds"] != json::array({label}))
        continue;
      ++count;
      EXPECT_EQ(sent.count(m.value("raw", "")), 1u) << "a message's bytes changed or doubled";
    }
    EXPECT_EQ(count, static_cast<size_t>(task.DoneFiles));
  }
  {
    SCOPED_TRACE("Drive");
    const catalogue::RestoreJobDomain task = RestoreAll(GOOGLE_APP::DRIVES, from, to, "Drive back");
    ExpectWhole(task);
    EXPECT_EQ(DriveBlobs(to, "Drive back"), DriveBlobs(from, ""));
  }
  {
    SCOPED_TRACE("Calendar");
    const catalogue::RestoreJobDomain task =
        RestoreAll(GOOGLE_APP::CALENDARS, from, to, "Calendar back");
    ExpectWhole(task);
    size_t events = 0;
    const json target = UserData(to);
    for (const json& calendar : target["calendars"])
      if (calendar.value("summary", "") == "Calendar back")
        events += calendar["events"].size();
    EXPECT_EQ(events, static_cast<size_t>(task.DoneFiles));
  }
  {
    SCOPED_TRACE("Contacts");
    const catalogue::RestoreJobDomain task =
        RestoreAll(GOOGLE_APP::CONTACTS, from, to, "Contacts back");
    ExpectWhole(task);
    const json target = UserData(to);
    const json& people = target["people"];
    std::string group;
    for (const json& g : people["contactGroups"])
      if (g.value("name", "") == "Contacts back")
        group = g.value("resourceName", "");
    ASSERT_FALSE(group.empty());
    size_t members = 0;
    for (const json& person : people["connections"])
      for (const json& m : person.value("memberships", json::array()))
        if (m.value("/contactGroupMembership/contactGroupResourceName"_json_pointer, "") == group)
          ++members;
    EXPECT_EQ(members, static_cast<size_t>(task.DoneFiles));
  }
  {
    SCOPED_TRACE("Tasks");
    const catalogue::RestoreJobDomain task = RestoreAll(GOOGLE_APP::TASKS, from, to, "Tasks back");
    ExpectWhole(task);
    size_t tasks = 0;
    const json target = UserData(to);
    for (const json& list : target["taskLists"])
      if (list.value("title", "") == "Tasks back")
        tasks += list["tasks"].size();
    EXPECT_EQ(tasks, static_cast<size_t>(task.DoneFiles));
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, WholeDomainRoundTripTest,
                         ::testing::ValuesIn(backup_test::BackupStorageNames()));

}  // namespace
}  // namespace restore_test
