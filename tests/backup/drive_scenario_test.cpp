// Drive and shared-drive backup runs against the fake Google server, on each backup storage: a
// first run over every kind of item, an unchanged rerun that stores nothing, runs after every
// kind of change, files shared with the user on and off, filters. After each run the backup must
// be restorable from the local catalogue and from the storage alone, older snapshots with the
// bytes Google held back then.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "tests/backup/drive_backup_fixture.h"

namespace backup_test {
namespace drive_scenario_test {

using nlohmann::json;

constexpr char kFolder[] = "application/vnd.google-apps.folder";

class DriveScenarioTest : public ::testing::TestWithParam<std::string>, public DriveBackupFixture {
 protected:
  void Begin(bool compress = true) {
    ASSERT_TRUE(Prepare(GetParam(), compress)) << GetParam() << " is not available";
  }
  void TearDown() override { Finish(); }

  // A run of the user's Drive that must succeed, then both checks.
  std::unique_ptr<backup::Task4Drive> DriveRunAndCheck(const std::string& email,
                                                       const std::string& step,
                                                       bool shared_with_me = false,
                                                       const std::vector<std::string>& exps = {},
                                                       int32_t status = 10) {
    auto task = RunDrive(email, shared_with_me, exps);
    EXPECT_EQ(task->Status(), status) << step << ":" << Joined(Messages(*task));
    std::vector<std::string> faults = CheckDrive(email);
    EXPECT_TRUE(faults.empty()) << step << ":" << Joined(faults);
    return task;
  }
  std::unique_ptr<backup::Task4SharedDrive> SharedRunAndCheck(const std::string& drive_id,
                                                              const std::string& step) {
    auto task = RunShared(drive_id);
    EXPECT_EQ(task->Status(), 10) << step << ":" << Joined(Messages(*task));
    std::vector<std::string> faults = CheckShared(drive_id);
    EXPECT_TRUE(faults.empty()) << step << ":" << Joined(faults);
    return task;
  }
  // Every item kind but shortcuts (added once the targets exist), ids made unique by `u`.
  static json EveryKind(const std::string& u) {
    return json::array({
        {{"id", "fold" + u}, {"name", "Folder"}, {"mimeType", kFolder}},
        {{"id", "sub" + u}, {"name", "Sub"}, {"mimeType", kFolder}, {"parents", {"fold" + u}}},
        {{"id", "txt" + u},
         {"name", "notes.txt"},
         {"mimeType", "text/plain"},
         {"content", "hello notes"},
         {"parents", {"sub" + u}}},
        {{"id", "big" + u}, {"name", "big.bin"}, {"contentSize", 300000}},
        {{"id", "two" + u},
         {"name", "two parents.txt"},
         {"content", "in two folders"},
         {"parents", {"fold" + u, "sub" + u}}},
        {{"id", "dup" + u}, {"name", "copy.txt"}, {"content", "hello notes"}},
        {{"id", "doc" + u}, {"name", "Plan"}, {"mimeType", "application/vnd.google-apps.document"}},
        {{"id", "sheet" + u},
         {"name", "Budget"},
         {"mimeType", "application/vnd.google-apps.spreadsheet"}},
        {{"id", "form" + u}, {"name", "Survey"}, {"mimeType", "application/vnd.google-apps.form"}},
        {{"id", "trash" + u}, {"name", "old.txt"}, {"content", "trashed"}, {"trashed", true}},
        {{"id", "star" + u}, {"name", "star.txt"}, {"content", "starred"}, {"starred", true}},
        {{"id", "orph" + u},
         {"name", "lost.txt"},
         {"content", "parent unseen"},
         {"parents", {"noSuchParent" + u}}},
    });
  }
};

TEST_P(DriveScenarioTest, EveryKindOfItemThroughChanges) {
  Begin();
  const std::string u = std::to_string(::getpid()) + GetParam();
  const std::string email = NewDriveUser(EveryKind(u));
  // Short ids, padded in their object names.
  fake_.AddDriveFiles(email, json::array({{{"id", "a"}, {"name", "a.txt"}, {"content", "one"}},
                                          {{"id", "bc"}, {"name", "bc.txt"}, {"content", "two"}},
                                          {{"id", "d-_"}, {"name", "d.txt"}, {"content", "3"}}}));
  const std::string to_notes = fake_.AddShortcut(email, "txt" + u, "to notes");
  const std::string to_folder = fake_.AddShortcut(email, "fold" + u, "to folder", "sub" + u);
  const std::string to_doc = fake_.AddShortcut(email, "doc" + u, "to plan");

  DriveRunAndCheck(email, "first run");
  std::set<std::string> ids = NewestIds(email);
  for (const std::string& id :
       {"txt" + u, "big" + u, "two" + u, "dup" + u, "doc" + u, "sheet" + u, "form" + u, "star" + u,
        "orph" + u, std::string("a"), std::string("bc"), std::string("d-_"), to_notes, to_doc})
    EXPECT_TRUE(ids.count(id)) << id << " is not in the first snapshot";

  DriveRunAndCheck(email, "unchanged rerun");
  EXPECT_TRUE(SavedObjects().empty()) << Joined(SavedObjects());

  fake_.ChangeDriveFile(email, "txt" + u, {{"content", "hello notes, edited"}});
  fake_.ChangeDriveFile(email, "big" + u, {{"name", "big renamed.bin"}});
  fake_.ChangeDriveFile(email, "two" + u, {{"parents", {"fold" + u}}});
  fake_.ChangeDriveFile(email, "star" + u, {{"trashed", true}});
  fake_.ChangeDriveFile(email, "doc" + u, {{"newContent", true}});
  EXPECT_TRUE(fake_.DeleteDriveFile(email, "bc"));
  const std::string late = fake_.AddDriveFile(
      email, {{"name", "late.txt"}, {"content", "late"}, {"parents", {"sub" + u}}});
  const std::string to_late = fake_.AddShortcut(email, late, "to late");
  DriveRunAndCheck(email, "run after changes");
  ids = NewestIds(email);
  EXPECT_FALSE(ids.count("bc")) << "a deleted file stays in the snapshot";
  EXPECT_TRUE(ids.count(late) && ids.count(to_late));

  DriveRunAndCheck(email, "unchanged run after changes");
  EXPECT_TRUE(SavedObjects().empty()) << Joined(SavedObjects());
}

TEST_P(DriveScenarioTest, WithoutCompressionFileSizeIsTheContentLength) {
  Begin(false);
  const std::string u = std::to_string(::getpid()) + GetParam() + "n";
  const std::string email = NewDriveUser(
      json::array({{{"id", "plain" + u}, {"name", "plain.txt"}, {"content", "uncompressed bytes"}},
                   {{"id", "same" + u}, {"name", "same.txt"}, {"content", "uncompressed bytes"}},
                   {{"id", "doc" + u},
                    {"name", "Doc"},
                    {"mimeType", "application/vnd.google-apps.document"}}}));
  DriveRunAndCheck(email, "first run");
  DriveRunAndCheck(email, "unchanged rerun");
  EXPECT_TRUE(SavedObjects().empty()) << Joined(SavedObjects());
}

TEST_P(DriveScenarioTest, FilesSharedWithTheUserOnlyWhenAskedFor) {
  Begin();
  const std::string email = NewDriveUser(json::array({{{"name", "own.txt"}, {"content", "mine"}}}));
  const std::string owner = NewDriveUser();
  const std::string shared = fake_.AddDriveFile(
      owner, {{"name", "theirs.txt"}, {"content", "shared with me"}, {"sharedWith", {email}}});
  DriveRunAndCheck(email, "shared files off");
  EXPECT_FALSE(NewestIds(email).count(shared));
  DriveRunAndCheck(email, "shared files on", true);
  EXPECT_TRUE(NewestIds(email).count(shared));
  DriveRunAndCheck(email, "shared files off again");
  EXPECT_FALSE(NewestIds(email).count(shared));
}

TEST_P(DriveScenarioTest, FilterRulesLeaveFilesOut) {
  Begin();
  const std::string email =
      NewDriveUser(json::array({{{"name", "keep.txt"}, {"content", "kept"}},
                                {{"name", "skip-me.txt"}, {"content", "left out by name"}},
                                {{"name", "huge.bin"}, {"contentSize", 200000}}}));
  const std::vector<std::string> exps = {"Name.Contains('skip')", "Size > 0.1MB"};
  DriveRunAndCheck(email, "filtered run", false, exps);
  std::set<std::string> names;
  const json user = fake_.User(email);
  const std::set<std::string> ids = NewestIds(email);
  for (const json& file : user["drive"]["files"]) {
    if (ids.count(file.value("id", "")))
      names.insert(file.value("name", ""));
  }
  EXPECT_EQ(names, std::set<std::string>{"keep.txt"});
}

TEST_P(DriveScenarioTest, TypeWithoutExportLinkIsAnErrorAndLeavesTheSnapshot) {
  Begin();
  const std::string email =
      NewDriveUser(json::array({{{"name", "fine.txt"}, {"content", "fine"}},
                                {{"id", "fusion" + std::to_string(::getpid()) + GetParam()},
                                 {"name", "Table"},
                                 {"mimeType", "application/vnd.google-apps.fusiontable"}}}));
  const std::string id = "fusion" + std::to_string(::getpid()) + GetParam();
  auto task = RunDrive(email);
  EXPECT_NE(task->Status(), 10) << "a file left unstored is no silent success";
  EXPECT_TRUE(HasMessage(*task, id)) << Joined(Messages(*task));
  EXPECT_FALSE(NewestIds(email).count(id));
  std::vector<std::string> faults = CheckDrive(email);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// A generated Drive (deep trees, documents, shortcuts and the generator's edge cases) through two
// days of changes.
TEST_P(DriveScenarioTest, GeneratedDriveThroughTwoDaysOfChanges) {
  Begin();
  // The changes of a day follow from the seed and the user's address: the two environment
  // variables replay a run whose trace gave them (the prefix is the address before "-1@").
  const char* given_seed = std::getenv("RAROZURID_SCENARIO_SEED");
  const char* given_prefix = std::getenv("RAROZURID_SCENARIO_PREFIX");
  const uint32_t seed = given_seed != nullptr
                            ? static_cast<uint32_t>(std::stoul(given_seed))
                            : static_cast<uint32_t>(::getpid()) * 2 + (GetParam() == "S3" ? 1 : 0);
  SCOPED_TRACE("seed " + std::to_string(seed));
  json options = {{"users", 1},
                  {"messagesPerUser", 0},
                  {"eventsPerUser", 0},
                  {"contactsPerUser", 0},
                  {"tasksPerUser", 0},
                  {"filesPerUser", 40},
                  {"documentsPerUser", 4},
                  {"shortcutsPerUser", 4},
                  {"fileSizeMax", 100000},
                  {"domain", fake_.Domain()}};
  if (given_prefix != nullptr)
    options["prefix"] = given_prefix;
  std::vector<json> users = fake_.GenerateDomain(seed, options);
  ASSERT_EQ(users.size(), 1u);
  const std::string email = users[0]["primaryEmail"];
  SCOPED_TRACE("user " + email);
  DriveRunAndCheck(email, "first run");
  const json changes = {{"drive",
                         {{"content", 4},
                          {"rename", 2},
                          {"move", 2},
                          {"trash", 2},
                          {"deletes", 2},
                          {"shortcuts", 2},
                          {"newFiles", 3}}}};
  fake_.Mutate(seed, email, changes);
  DriveRunAndCheck(email, "first day of changes");
  fake_.Mutate(seed + 1, email, changes);
  DriveRunAndCheck(email, "second day of changes");
  DriveRunAndCheck(email, "unchanged rerun");
  EXPECT_TRUE(SavedObjects().empty()) << Joined(SavedObjects());
}

TEST_P(DriveScenarioTest, SharedDriveThroughChanges) {
  Begin();
  // Drive ids are unique across drives: one set per storage kind.
  const std::string u = std::to_string(::getpid()) + GetParam() + "s";
  const std::string e = GetParam() == "S3" ? "s" : "l";
  const std::string drive = NewSharedDrive(EveryKind(u));
  fake_.AddDriveFiles(drive, json::array({{{"id", e}, {"name", "e.txt"}, {"content", "short"}}}));
  const std::string to_notes = fake_.AddShortcut(drive, "txt" + u, "to notes");
  SharedRunAndCheck(drive, "first run");
  std::set<std::string> ids = NewestSharedIds(drive);
  for (const std::string& id :
       {"txt" + u, "big" + u, "two" + u, "doc" + u, "form" + u, e, to_notes})
    EXPECT_TRUE(ids.count(id)) << id << " is not in the first snapshot";
  SharedRunAndCheck(drive, "unchanged rerun");
  EXPECT_TRUE(SavedObjects().empty()) << Joined(SavedObjects());

  fake_.ChangeDriveFile(drive, "txt" + u, {{"content", "edited in the shared drive"}});
  fake_.ChangeDriveFile(drive, "big" + u, {{"name", "renamed.bin"}, {"parents", {"sub" + u}}});
  EXPECT_TRUE(fake_.DeleteDriveFile(drive, e));
  SharedRunAndCheck(drive, "run after changes");
  EXPECT_FALSE(NewestSharedIds(drive).count(e));
  fake_.MutateSharedDrive(static_cast<uint32_t>(::getpid()), drive,
                          {{"content", 2}, {"rename", 1}, {"deletes", 1}, {"newFiles", 2}});
  SharedRunAndCheck(drive, "run after generated changes");
  SharedRunAndCheck(drive, "unchanged run after changes");
  EXPECT_TRUE(SavedObjects().empty()) << Joined(SavedObjects());
}

INSTANTIATE_TEST_SUITE_P(Storage, DriveScenarioTest, ::testing::ValuesIn(BackupStorageNames()),
                         [](const auto& info) { return info.param; });

}  // namespace drive_scenario_test
}  // namespace backup_test
