// One Drive snapshot file on real files: its folder pages with the Trash view and the keyword
// search, the folder list, the restore counts and trees, and the keys it references.
#include "catalogue/db_user_drive_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/backup_file.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/index_lines.h"

namespace catalogue {
namespace {

// Stores small sets of rows in a snapshot file and compares what the queries hand back, mostly as
// ordered lists of file ids. UserSnapRow uses the id as the name too, so a keyword that matches
// names can be checked by id, and SnapIds turns result rows back into ids. The fixture opens a
// snapshot before each test body and closes it afterwards; a body stores its rows first and then
// reads them. The last test works on a second object that is never opened, to pin down what
// failing calls return and log.
BackupFileSnapshot UserSnapRow(const std::string& folder, const std::string& id,
                               int64_t version = 1, bool is_folder = false, bool trashed = false) {
  BackupFileSnapshot row;
  row.FolderId = folder;
  row.FileId = id;
  row.Version = version;
  row.Name = id;
  row.IsFolder = is_folder;
  row.IsTrashed = trashed;
  return row;
}

std::vector<std::string> SnapIds(const std::vector<BackupFileSnapshot>& rows) {
  std::vector<std::string> ids;
  for (const BackupFileSnapshot& row : rows)
    ids.push_back(row.FileId.value_or("<none>"));
  return ids;
}

// Reaches the inherited Database member to list the file's indexes. The inherited constructors let
// the fixture build it just like the class under test.
class IndexedDriveSnapshot : public DBUserDriveSnapshot {
 public:
  using DBUserDriveSnapshot::DBUserDriveSnapshot;
  std::vector<std::string> StoredIndexes() {
    return fixtures::IndexLinesOf(*Database, "BackupFileSnapshot");
  }
};

class DBUserDriveSnapshotTest : public fixtures::CatalogueTest {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the bodies can use snapshot_
  // without checking it.
  void SetUp() override {
    // The last argument ends up in the file name, as snapshot_1700000000.db9.
    snapshot_ = std::make_unique<IndexedDriveSnapshot>(Root(), "example.com", "u1", "", 1700000000);
    ASSERT_TRUE(snapshot_->OpenDB()) << snapshot_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(snapshot_->CloseDB()) << snapshot_->LastErrorMsg(); }

  // The rows are a copy, so UIDs assigned by the insert don't reach the caller; a test that needs
  // them calls InsertSnapshots on its own vector. The ASSERT only leaves this function: after a
  // failed insert the test is marked failed, but its body goes on.
  void Store(std::vector<BackupFileSnapshot> rows) {
    ASSERT_EQ(snapshot_->InsertSnapshots(rows), static_cast<int32_t>(rows.size()));
  }
  // My Drive "R": folders A (with a1, trashed a2, trashed folder At) and B (with b1); files r1,
  // trashed r2; "k" files with keyword-like names in A.
  void StoreDrive() {
    // Eight rows whose order counts: pages list the last stored first, so the trash gives r2, At,
    // a2 and the live files come as r1, b1, a1.
    Store({UserSnapRow("R", "A", 1, true), UserSnapRow("R", "B", 1, true), UserSnapRow("A", "a1"),
           UserSnapRow("A", "a2", 1, false, true), UserSnapRow("A", "At", 1, true, true),
           UserSnapRow("B", "b1"), UserSnapRow("R", "r1"), UserSnapRow("R", "r2", 1, false, true)});
  }

  std::unique_ptr<IndexedDriveSnapshot> snapshot_;
};

TEST_F(DBUserDriveSnapshotTest, TheFileAndItsIndexes) {
  EXPECT_EQ(snapshot_->DBFileNameBase(), "example.com/u1/drives/snapshot_1700000000.db9");
  EXPECT_EQ(snapshot_->DBType(), RarOzurid_DB_TYPE::USER_DRIVE_SNAPSHOT);
  EXPECT_EQ(snapshot_->SharedWithMeFolderId(), "SHAREDWITHME");
  // A unique index would have "unique" at the end of its line. None has it here, so one file id
  // can be stored under several folders.
  EXPECT_EQ(snapshot_->StoredIndexes(), (std::vector<std::string>{
                                            "Snapshot_index $.FolderId+$.FileId",
                                            "Snapshot_file_index $.FileId",
                                            "Snapshot_folder_index $.FolderId",
                                            "Snapshot_isfolder_index $.IsFolder",
                                            "Snapshot_name_index $.Name",
                                        }));
}

TEST_F(DBUserDriveSnapshotTest, FolderPagesTheTrashViewAndTheWholeSnapshot) {
  StoreDrive();
  struct Case {
    const char* folder;
    const char* keyword;
    std::vector<std::string> ids;
  };
  // The folder id picks the view: "0" is the trash of all folders and an empty id all live files.
  // Live folders are on no page, but trashed ones are in the trash. Keyword "2" drops At because
  // its name has no 2. The keyword with a quote in it has to be matched as plain text: it finds
  // nothing, where a condition built from it could match every row.
  const Case cases[] = {
      {"A", "", {"a1"}},
      {"R", "", {"r1"}},
      {"0", "", {"r2", "At", "a2"}},   // trashed files and folders, newest first
      {"", "", {"r1", "b1", "a1"}},    // every non-trashed file
      {"R", "1", {"r1", "b1", "a1"}},  // a search from the root searches everything
      {"A", "1", {"a1"}},              // from another folder it stays there
      {"0", "2", {"r2", "a2"}},
      {"A", "x\" OR 1=1", {}},
      {"nope", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.keyword);
    EXPECT_EQ(SnapIds(snapshot_->GetFiles(c.folder, c.keyword, 1, "R")), c.ids);
    EXPECT_EQ(snapshot_->GetFilePages(c.folder, c.keyword, "R"), 1);
  }
  // With an empty root id "R" is an ordinary folder, so the keyword search isn't widened. Only r1
  // lies directly in it and isn't trashed; a1 and b1 are in sub-folders.
  EXPECT_EQ(SnapIds(snapshot_->GetFiles("R", "1", 1, "")), (std::vector<std::string>{"r1"}))
      << "without a root id the folder holds";
}

TEST_F(DBUserDriveSnapshotTest, PagesHoldFifteenRowsAndPageZeroIsRefused) {
  EXPECT_EQ(snapshot_->GetFilePages("F", "", "R"), 1) << "no rows still make one page";
  std::vector<BackupFileSnapshot> rows;
  // One row more than a page holds. Newest first, page 1 takes f15 down to f1 and page 2 is left
  // with f0, the first one stored.
  for (int i = 0; i < 16; ++i)
    rows.push_back(UserSnapRow("F", "f" + std::to_string(i)));
  Store(rows);
  EXPECT_EQ(snapshot_->GetFilePages("F", "", "R"), 2);
  EXPECT_EQ(snapshot_->GetFiles("F", "", 1, "R").size(), 15u);
  EXPECT_EQ(SnapIds(snapshot_->GetFiles("F", "", 2, "R")), (std::vector<std::string>{"f0"}));
  // Page numbers start at 1. The capture begins just before the call with page 0, which must
  // answer with an empty list and log its input.
  fixtures::SysLogCapture log;
  EXPECT_TRUE(snapshot_->GetFiles("F", "k", 0, "R").empty());
  EXPECT_NE(log.Text().find("trace|GetFiles: folderid =F, keyword  =k pageIndex = 0\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(DBUserDriveSnapshotTest, FoldersByNameWithoutTrashedOnes) {
  // B lies inside c and c is stored first, so the order a, B, c can come neither from storage
  // order nor from the folder level. Comparing bytes would put B (66) before a (97).
  Store({UserSnapRow("R", "c", 1, true), UserSnapRow("R", "a", 1, true),
         UserSnapRow("R", "t", 1, true, true), UserSnapRow("R", "file"),
         UserSnapRow("c", "B", 1, true)});
  std::optional<std::vector<BackupFileSnapshot>> folders = snapshot_->GetAllFolders();
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(SnapIds(*folders), (std::vector<std::string>{"a", "B", "c"}))
      << "the file's collation ignores case";
}

TEST_F(DBUserDriveSnapshotTest, AtMostTwoThousandFolders) {
  std::vector<BackupFileSnapshot> rows;
  // Counting from 10000 gives all names five digits, so text order is number order. The names run
  // from d10000 to d12000; a limit of 2000 ends at d11999 and drops d12000.
  for (int i = 0; i < 2001; ++i)
    rows.push_back(UserSnapRow("R", "d" + std::to_string(10000 + i), 1, true));
  Store(rows);
  std::optional<std::vector<BackupFileSnapshot>> folders = snapshot_->GetAllFolders();
  ASSERT_TRUE(folders.has_value());
  ASSERT_EQ(folders->size(), 2000u);
  EXPECT_EQ(folders->back().FileId, "d11999");
}

TEST_F(DBUserDriveSnapshotTest, CountsDeletesAndAllRows) {
  StoreDrive();
  // An empty list of folders means the whole snapshot, not nothing.
  EXPECT_EQ(snapshot_->GetRestoreFileCount({}), 8);
  EXPECT_EQ(snapshot_->GetRestoreFileCount({"A"}), 3) << "folders and trashed rows count";
  // A holds a1, a2 and At, B holds b1, and the entry without a value adds nothing: 3 + 1 = 4.
  EXPECT_EQ(snapshot_->GetRestoreFileCount({"A", "B", std::nullopt}), 4);
  EXPECT_EQ(snapshot_->GetRestoreFileCount({"R"}), 4) << "sub-folders' contents do not";
  Store({UserSnapRow("B", "a1")});  // a1 filed under a second folder
  // The delete goes by file id alone, so the rows under A and B both go. 8 + 1 - 2 leaves the 7
  // rows counted below.
  EXPECT_EQ(snapshot_->DeleteFileById("a1"), 2);
  EXPECT_EQ(snapshot_->DeleteFileById("a1"), 0);
  EXPECT_EQ(snapshot_->GetAllFiles().size(), 7u);
}

TEST_F(DBUserDriveSnapshotTest, RestoreTreesFromTheStoredRows) {
  BackupFileSnapshot target;
  target.FileId = "target";
  target.IsFolder = true;
  RestoreSelection all;
  all.IsAll = true;
  {
    RuvDriveTree tree(target);
    // False also stands for "nothing to restore", so the return value alone doesn't tell an empty
    // snapshot from a failure.
    EXPECT_FALSE(snapshot_->GetRestoreFiles("R", tree, all)) << "an empty snapshot";
    EXPECT_TRUE(tree.Root().Children().empty());
  }
  StoreDrive();
  Store({UserSnapRow("SHAREDWITHME", "s1")});
  RuvDriveTree tree(target);
  ASSERT_TRUE(snapshot_->GetRestoreFiles("R", tree, all));
  int64_t nodes = 0;
  RuvDriveTree::GetNodes(tree.Root(), nodes);
  // The target node itself plus the eight rows of StoreDrive. With s1 it would be 10.
  EXPECT_EQ(nodes, 9) << "the whole drive, trashed items included, nothing shared";

  RestoreSelection chosen;
  // Groups name folders and Items single files. Group R brings its direct files, the trashed r2
  // too, but the list has neither the folders A and B nor a1; b1 is there only because it was
  // chosen by itself.
  chosen.Groups = std::vector<OptionalText>{"SHAREDWITHME", "R"};
  chosen.Items = std::vector<OptionalText>{"b1"};
  RuvDriveTree picked(target);
  ASSERT_TRUE(snapshot_->GetRestoreFiles("R", picked, chosen));
  std::vector<RuvDriveNode*> listed;
  RuvDriveTree::CollectFolderAndFiles(picked.Root(), listed);
  std::vector<std::string> ids;
  for (RuvDriveNode* node : listed)
    ids.push_back(node->Value.FileId.value_or(""));
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "r1", "r2", "b1"}));
}

TEST_F(DBUserDriveSnapshotTest, AFailedRestoreTreeAnswersFalseAndKeepsTheTree) {
  StoreDrive();
  // IsFolder is left unset, unlike in the targets of the test above, and that alone makes the call
  // fail.
  BackupFileSnapshot file_target;
  file_target.FileId = "target";
  RuvDriveTree tree(file_target);
  RestoreSelection all;
  all.IsAll = true;
  fixtures::SysLogCapture log;
  EXPECT_FALSE(snapshot_->GetRestoreFiles("R", tree, all));
  EXPECT_TRUE(tree.Root().Children().empty());
  EXPECT_NE(log.Text().find("error|Not a folder\n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("trace|GetRestoreFiles: RestoreSelection(IsAll=true, Groups=0, "
                            "Items=0)\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(DBUserDriveSnapshotTest, OneKeyPerVersionWithTheFirstRowsUid) {
  // Version 3 of f lies in two folders, so three rows hold two versions, and the key must carry
  // the UID of the row in A, which is stored first.
  std::vector<BackupFileSnapshot> rows = {UserSnapRow("A", "f", 3), UserSnapRow("B", "f", 3),
                                          UserSnapRow("A", "g", 1)};
  ASSERT_EQ(snapshot_->InsertSnapshots(rows), 3);
  std::unordered_map<std::string, std::string> keys = snapshot_->GetAllDataKeys();
  // Checked before the look-ups below, because operator[] adds an entry for a key that is missing
  // and would change the size.
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[FileVersionKey(std::string("f"), 3)], std::to_string(rows[0].UID));
  EXPECT_EQ(keys[FileVersionKey(std::string("g"), 1)], std::to_string(rows[2].UID));
}

TEST_F(DBUserDriveSnapshotTest, FailuresAnswerTheirDefaultsAndLogTheirInput) {
  IndexedDriveSnapshot closed(Root(), "example.com", "u2", "", 1700000001);
  std::vector<BackupFileSnapshot> rows = {UserSnapRow("A", "f")};
  BackupFileSnapshot target;
  target.IsFolder = true;
  RuvDriveTree tree(target);
  RestoreSelection selection;
  selection.Groups = std::vector<OptionalText>{"A", "B"};
  struct Case {
    const char* trace;  // empty: no extra line
    std::function<bool()> answers_default;
  };
  // Each lambda returns true when its call gave the default for a failure: 0, false, an empty list
  // or no value. They hold references to the locals above.
  const Case cases[] = {
      {"InsertSnapshots: vector(Count=1)", [&] { return closed.InsertSnapshots(rows) == 0; }},
      {"DeleteFileById: f", [&] { return closed.DeleteFileById("f") == 0; }},
      {"GetFiles: folderid =A, keyword  =k pageIndex = 2",
       [&] { return closed.GetFiles("A", "k", 2, "R").empty(); }},
      {"GetFilePages: folderid =A, keyword  =k",
       [&] { return closed.GetFilePages("A", "k", "R") == 0; }},
      {"", [&] { return !closed.GetAllFolders().has_value(); }},
      {"GetRestoreFileCount: vector(Count=2)",
       [&] {
         return closed.GetRestoreFileCount({"A", "B"}) == 0;
       }},
      {"", [&] { return closed.GetAllFiles().empty(); }},
      {"GetRestoreFiles: RestoreSelection(IsAll=false, Groups=2, Items=0)",
       [&] { return !closed.GetRestoreFiles("R", tree, selection); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // A new capture for each case, so the text starts with this call's own error line; rfind from
    // position 0 tests just that start.
    fixtures::SysLogCapture log;
    EXPECT_TRUE(c.answers_default());
    const std::string text = log.Text();
    EXPECT_EQ(text.rfind("error|The Drive snapshot is not open: ", 0), 0u) << text;
    // Without an expected line, one trace line at most may follow the error. If there is none, the
    // inner find gives npos, npos + 1 wraps round to 0, and the search from the start finds
    // nothing either, so the check still holds.
    if (*c.trace != '\0')
      EXPECT_NE(text.find(std::string("\ntrace|") + c.trace + "\n"), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("\ntrace|", text.find("\ntrace|") + 1), std::string::npos) << text;
  }
  // Has to be read before GetAllDataKeys, which sets the message.
  EXPECT_EQ(closed.LastErrorMsg(), "") << "only the keys keep the message";
  EXPECT_TRUE(closed.GetAllDataKeys().empty());
  EXPECT_EQ(closed.LastErrorMsg().rfind("The Drive snapshot is not open: ", 0), 0u);
}

}  // namespace
}  // namespace catalogue
