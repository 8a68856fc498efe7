// A shared-drive snapshot snapshot_N.db9 on real files: its place and indexes, the file-by-file
// replacement of an item's rows and its roll-back, the deletes by id and by file id, the folder
// list and pages, the restore counts, keys and tree, and what each operation answers and logs on
// a snapshot that is not open.
#include "catalogue/db_team_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/ruv_drive_tree.h"
#include "docdb/document/bson_expression.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// Each test exercises one group of snapshot operations on a database file that the fixture opens
// beforehand and must be able to close afterwards. Most tests store rows directly with the bulk
// writer, call the operation, then read the rows back or print the restored tree and compare short
// texts. Row ids come from the order of storing, so several expectations depend on the order in
// which a test lists its rows. The last test differs: it builds snapshots that are not opened and
// checks the answers and log lines of a failing call.
constexpr const char* kSnapDriveId = "0AdriveX";
constexpr const char* kSnapRoot = "0Aroot";
constexpr int32_t kSnapNumber = 1700000000;

// UID is left at its default, so tests that need one read the stored row back. The name contains
// the file id, which lets a keyword taken from the id match. Items for InsertSnapshots pass "" as
// the folder, because the parent list supplies it.
BackupFileSnapshot SnapRow(const std::string& folder, const std::string& file, int64_t version = 1,
                           bool is_folder = false, bool trashed = false) {
  BackupFileSnapshot row;
  row.FolderId = folder;
  row.FileId = file;
  row.Version = version;
  row.Name = "name " + file;
  row.IsFolder = is_folder;
  row.IsTrashed = trashed;
  return row;
}

// Keeps the order of the rows, so comparing the result checks sorting as well as content. A row
// with no file id shows as "" instead of being dropped.
std::vector<std::string> SnapFileIds(const std::vector<BackupFileSnapshot>& rows) {
  std::vector<std::string> ids;
  for (const BackupFileSnapshot& row : rows)
    ids.push_back(row.FileId.value_or(""));
  return ids;
}

// The tree below the root as "id[children]" texts, with "@version" for files.
std::string SnapTreeText(const RuvDriveNode& node) {
  // Siblings appear in the order the tree holds them, so the order of insertion is part of what
  // the tests compare. The root itself is not printed, and a folder without children would show as
  // "A[]".
  std::string text;
  for (const auto& child : node.Children()) {
    if (!text.empty())
      text += " ";
    text += child->Value.FileId.value_or("");
    if (child->IsFolder())
      text += "[" + SnapTreeText(*child) + "]";
    else
      text += "@" + std::to_string(child->Value.Version);
  }
  return text;
}

// Passing false makes the root a file, which the failure test uses to get a restore refused.
RuvDriveTree SnapTree(bool folder_root = true) {
  BackupFileSnapshot top = SnapRow("", kSnapRoot, 0, folder_root);
  return RuvDriveTree(top);
}

// The class under test with a bulk writer and an index reader, which the class does not offer.
class FilledTeamSnapshot : public DBTeamSnapshot {
 public:
  using DBTeamSnapshot::DBTeamSnapshot;
  // Adds rows without removing earlier ones of the same file, so a file can have different
  // versions in different folders. The joined text of folder and file must still be unique across
  // the collection, because the index on that pair is unique.
  void Put(std::vector<BackupFileSnapshot> rows) {
    Database->GetCollection<BackupFileSnapshot>().InsertBulk(rows);
  }
  std::vector<std::string> Indexes() {
    std::vector<std::string> lines;
    auto reader = Database->Execute("SELECT $ FROM $indexes WHERE collection = @0",
                                    {docdb::BsonValue("BackupFileSnapshot")});
    while (reader->Read()) {
      const docdb::BsonValue& row = reader->Current();
      lines.push_back(row["name"].AsString() + "|" + row["expression"].AsString() + "|" +
                      (row["unique"].AsBoolean() ? "unique" : "-"));
    }
    return lines;
  }
};

class DBTeamSnapshotTest : public fixtures::CatalogueTest {
 protected:
  // The domain is given in mixed case on purpose: the path test expects it in lower case, while
  // the drive id keeps its capital X.
  void SetUp() override {
    snap_ =
        std::make_unique<FilledTeamSnapshot>(Root(), "Example.COM", kSnapDriveId, "", kSnapNumber);
    ASSERT_TRUE(snap_->OpenDB()) << snap_->LastErrorMsg();
  }
  // The close is checked after each test, so an operation that fails and rolls back must also
  // leave the snapshot in a state that can be closed.
  void TearDown() override { EXPECT_TRUE(snap_->CloseDB()) << snap_->LastErrorMsg(); }

  // Filters in memory and not through a query under test. The folders are sorted, so callers don't
  // depend on storage order, and duplicates stay visible because there is one entry per row.
  std::vector<std::string> RowsOf(const std::string& file_id) {
    std::vector<std::string> pairs;
    for (const BackupFileSnapshot& row : snap_->GetAllFiles())
      if (row.FileId == file_id)
        pairs.push_back(row.FolderId.value_or(""));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }

  // A small drive: root holds folder A (file a1, folder B holding b1) and file r1; a trashed
  // file t1 lies in A; file v has versions 3, 5 and 5 in three folders.
  void PutSmallDrive() {
    // The order matters: the row of v in B is the eighth, which the key test reads as rows[7], and
    // the tree tests expect siblings in this order. Adding a row also changes the counts of 9, 4
    // and 6 in the restore count test.
    snap_->Put({SnapRow(kSnapRoot, "A", 0, true), SnapRow("A", "a1", 1), SnapRow("A", "B", 0, true),
                SnapRow("B", "b1", 2), SnapRow(kSnapRoot, "r1", 4),
                SnapRow("A", "t1", 1, false, true), SnapRow("A", "v", 3), SnapRow("B", "v", 5),
                SnapRow(kSnapRoot, "v", 5)});
  }

  bool Restore(RuvDriveTree& tree, bool all, std::vector<OptionalText> groups,
               std::vector<OptionalText> items) {
    RestoreSelection selection;
    selection.IsAll = all;
    selection.Groups = std::move(groups);
    selection.Items = std::move(items);
    return snap_->GetRestoreFiles(kSnapRoot, tree, selection);
  }

  std::unique_ptr<FilledTeamSnapshot> snap_;
};

// Passes the expected expression through the engine's own parser, so the index test compares
// normalized texts and doesn't depend on spacing.
std::string SnapSource(const char* text) {
  return docdb::BsonExpression::Create(text)->Source();
}

TEST_F(DBTeamSnapshotTest, FileLiesInTheDriveFolderWithItsIndexes) {
  EXPECT_EQ(snap_->DBFileNameBase(), "example.com/teamdrives/0AdriveX/snapshot_1700000000.db9");
  EXPECT_EQ(snap_->DBType(), RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOT);
  // The list is compared in order. Only _id and the folder and file pair are unique; a unique
  // index on FileId alone would forbid filing one file in several folders.
  EXPECT_EQ(snap_->Indexes(),
            (std::vector<std::string>{
                "_id|$._id|unique",
                "Snapshot_index|" + SnapSource("$.FolderId + $.FileId") + "|unique",
                "Snapshot_file_index|" + SnapSource("$.FileId") + "|-",
                "Snapshot_folder_index|" + SnapSource("$.FolderId") + "|-",
                "Snapshot_isfolder_index|" + SnapSource("$.IsFolder") + "|-",
                "Snapshot_name_index|" + SnapSource("$.Name") + "|-",
            }));
}

TEST_F(DBTeamSnapshotTest, InsertSnapshotsReplacesTheFilesRowsInEveryFolder) {
  snap_->Put({SnapRow("C", "x"), SnapRow("D", "x"), SnapRow("C", "other")});
  // The old rows in C and D must go even though neither folder is among the new parents:
  // replacement goes by file id, not by folder and file pair.
  EXPECT_EQ(snap_->InsertSnapshots({"A", "B"}, SnapRow("", "x", 2)), 2);
  EXPECT_EQ(RowsOf("x"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(RowsOf("other"), (std::vector<std::string>{"C"}));
  for (const BackupFileSnapshot& row : snap_->GetAllFiles()) {
    if (row.FileId == "x") {
      EXPECT_EQ(row.Version, 2);
    }
  }

  // The answer counts rows inserted, not rows removed: the two rows of x disappear here and the
  // result is still 0.
  EXPECT_EQ(snap_->InsertSnapshots({}, SnapRow("", "x", 3)), 0);
  EXPECT_TRUE(RowsOf("x").empty()) << "no parent: the file leaves the snapshot";
  EXPECT_EQ(RowsOf("other"), (std::vector<std::string>{"C"}));
}

TEST_F(DBTeamSnapshotTest, InsertSnapshotsNamingAFolderTwiceChangesNothing) {
  snap_->Put({SnapRow("C", "x"), SnapRow("D", "x")});
  fixtures::SysLogCapture log;
  // The second "A" would repeat the pair of A and x, which the unique index refuses. The answer 0
  // is also what an empty parent list gives, so only the log line and the surviving rows show that
  // this was a failure.
  EXPECT_EQ(snap_->InsertSnapshots({"A", "B", "A"}, SnapRow("", "x", 2)), 0);
  EXPECT_NE(log.Text().find("trace|InsertSnapshots: BackupFileSnapshot"), std::string::npos)
      << log.Text();
  EXPECT_EQ(RowsOf("x"), (std::vector<std::string>{"C", "D"})) << "rolled back whole";
  EXPECT_EQ(snap_->InsertSnapshots({"A"}, SnapRow("", "x", 2)), 1) << "the file is usable after";
}

// A group gives the rows that its items' calls would, in turn (a file named twice ends as its
// last item says); one refused item leaves every file's rows as they were.
TEST_F(DBTeamSnapshotTest, InsertSnapshotGroupIsItsItemsInOneTransaction) {
  snap_->Put({SnapRow("C", "x"), SnapRow("D", "x"), SnapRow("C", "other"), SnapRow("C", "y")});
  // The counts follow the items, not the final rows: "new" reports 1 twice, although its fourth
  // item replaces the row in A with one in E. The third item has no parents, so y is removed and
  // reports 0.
  std::optional<std::vector<int32_t>> inserted = snap_->InsertSnapshotGroup({
      {{"A", "B"}, SnapRow("", "x", 2)},
      {{"A"}, SnapRow("", "new", 1)},
      {{}, SnapRow("", "y", 2)},
      {{"E"}, SnapRow("", "new", 2)},
  });
  ASSERT_TRUE(inserted);
  EXPECT_EQ(*inserted, (std::vector<int32_t>{2, 1, 0, 1}));
  EXPECT_EQ(RowsOf("x"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(RowsOf("new"), (std::vector<std::string>{"E"}));
  EXPECT_TRUE(RowsOf("y").empty());
  EXPECT_EQ(RowsOf("other"), (std::vector<std::string>{"C"}));
  // An empty group succeeds with an empty list, which keeps it distinct from the missing value
  // that reports a failure.
  EXPECT_EQ(snap_->InsertSnapshotGroup({}), std::vector<int32_t>{});

  fixtures::SysLogCapture log;
  // The first item is valid by itself and would move x to F. Finding x still in A and B shows that
  // the refusal of the second item undoes work done before it.
  EXPECT_FALSE(snap_->InsertSnapshotGroup({
      {{"F"}, SnapRow("", "x", 3)},
      {{"A", "B", "A"}, SnapRow("", "other", 2)},
  }));
  EXPECT_NE(log.Text().find("trace|InsertSnapshotGroup: 2 items"), std::string::npos) << log.Text();
  EXPECT_EQ(RowsOf("x"), (std::vector<std::string>{"A", "B"})) << "rolled back whole";
  EXPECT_EQ(RowsOf("other"), (std::vector<std::string>{"C"}));
}

TEST_F(DBTeamSnapshotTest, SnapshotItemIsTheExactFolderAndFilePair) {
  // The last row is there for its joined text: "ab" and "c" give "abc", the same as "a" and "bc".
  // A lookup that used only the joined index would wrongly return it for the second pair.
  snap_->Put({SnapRow("F", "X"), SnapRow("G", "X"), SnapRow("ab", "c")});
  fixtures::SysLogCapture log;
  EXPECT_FALSE(snap_->GetSnapshotItem("", "X"));
  std::optional<BackupFileSnapshot> item = snap_->GetSnapshotItem("F", "X");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->FolderId, "F");
  EXPECT_FALSE(snap_->GetSnapshotItem("H", "X"));
  EXPECT_FALSE(snap_->GetSnapshotItem("a", "bc")) << "the joined text alone is not the pair";
  EXPECT_FALSE(snap_->GetSnapshotItem("f", "x")) << "ids match exactly";
  EXPECT_FALSE(snap_->GetSnapshotItem("F", "X\" OR 1=1 OR \""));
  // Finding nothing is an ordinary answer: none of the misses above may log an error.
  EXPECT_EQ(log.Text().find("error|"), std::string::npos);
}

TEST_F(DBTeamSnapshotTest, RemoveFilesDeletesTheMapsFilesInOneGo) {
  snap_->Put({SnapRow("A", "x"), SnapRow("B", "x"), SnapRow("A", "y"), SnapRow("A", "z")});
  EXPECT_EQ(snap_->RemoveFiles(std::map<std::string, int>{}), 0);
  EXPECT_EQ(snap_->RemoveFiles(std::map<std::string, int>{{"z\" OR 1=1 OR \"", 0}}), 0);
  // The result counts rows, not files: two for x, one for y and none for the unknown id make 3.
  EXPECT_EQ(snap_->RemoveFiles(std::map<std::string, int>{{"x", 0}, {"y", 0}, {"gone", 0}}), 3);
  EXPECT_EQ(SnapFileIds(snap_->GetAllFiles()), (std::vector<std::string>{"z"}));
}

TEST_F(DBTeamSnapshotTest, BatchDeleteFileByIDsDeletesTheGivenRows) {
  snap_->Put({SnapRow("A", "x"), SnapRow("A", "y"), SnapRow("A", "z")});
  // UIDs are assigned on storing, so they have to be read back. Adding 10 to the last one gives an
  // id that no row has; such ids are skipped and don't fail the batch.
  std::vector<BackupFileSnapshot> rows = snap_->GetAllFiles();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(snap_->BatchDeleteFileByIDs({}), 0);
  EXPECT_EQ(snap_->BatchDeleteFileByIDs({rows[2].UID + 10}), 0);
  EXPECT_EQ(snap_->BatchDeleteFileByIDs({rows[0].UID, rows[2].UID, rows[2].UID + 10}), 2);
  EXPECT_EQ(SnapFileIds(snap_->GetAllFiles()), (std::vector<std::string>{"y"}));
}

TEST_F(DBTeamSnapshotTest, AllFoldersAreTheFirst1200ByIdThenByName) {
  std::vector<BackupFileSnapshot> rows;
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    // Names run against the storing order, so the two possible ways of choosing 1200 differ: the
    // first stored are d0 to d1199, named "folder 1499" down to "folder 0300", while the first by
    // name would be d300 to d1499. Zero padding makes text order equal to number order.
    std::snprintf(name, sizeof(name), "folder %04d", 1499 - i);
    BackupFileSnapshot folder = SnapRow(kSnapRoot, "d" + std::to_string(i), 0, true);
    folder.Name = name;
    rows.push_back(folder);
    // Puts 15 files and 15 trashed folders among the folders. They must neither be returned nor
    // use up places in the limit of 1200.
    if (i % 100 == 0) {
      rows.push_back(SnapRow(kSnapRoot, "f" + std::to_string(i)));
      rows.push_back(SnapRow(kSnapRoot, "t" + std::to_string(i), 0, true, true));
    }
  }
  snap_->Put(rows);
  std::vector<BackupFileSnapshot> folders = snap_->GetAllFolders();
  ASSERT_EQ(folders.size(), 1200u);
  for (size_t i = 1; i < folders.size(); ++i)
    ASSERT_LT(*folders[i - 1].Name, *folders[i].Name) << i;
  std::set<std::string> ids;
  for (const BackupFileSnapshot& folder : folders) {
    EXPECT_TRUE(folder.IsFolder && !folder.IsTrashed);
    ids.insert(*folder.FileId);
  }
  for (int i = 0; i < 1200; ++i)
    ASSERT_TRUE(ids.count("d" + std::to_string(i))) << "the first 1200 stored: d" << i;
  EXPECT_EQ(SnapFileIds(snap_->GetAllFolders()), SnapFileIds(folders)) << "the same every time";
}

struct SnapPageCase {
  const char* name;
  // A missing folder and an empty one are tried separately and must give the same rows. The value
  // "0" selects the trash view.
  OptionalText folder;
  OptionalText keyword;
  std::vector<std::string> expected;  // newest row first
};

TEST_F(DBTeamSnapshotTest, FilePagesFollowFolderTrashAndKeyword) {
  // Folder A is stored to show that live folders are left out of the pages, while tb, a trashed
  // folder, does appear in the trash view. The trash view also spans folders: ta lies in A and tb
  // in B.
  snap_->Put({SnapRow(kSnapRoot, "A", 0, true), SnapRow(kSnapRoot, "r1"), SnapRow("A", "a1"),
              SnapRow("A", "a2"), SnapRow("A", "ta", 1, false, true),
              SnapRow("B", "tb", 1, true, true), SnapRow("B", "report-b")});
  // A keyword given at the root searches the whole drive, so "report" finds report-b in B. Given
  // in another folder it searches only there, so the same keyword finds nothing in A.
  const std::vector<SnapPageCase> cases = {
      {"trash view", std::string("0"), std::nullopt, {"tb", "ta"}},
      {"trash view with keyword", std::string("0"), std::string("tb"), {"tb"}},
      {"no folder", std::nullopt, std::nullopt, {"report-b", "a2", "a1", "r1"}},
      {"empty folder", std::string(), std::nullopt, {"report-b", "a2", "a1", "r1"}},
      {"folder", std::string("A"), std::nullopt, {"a2", "a1"}},
      {"keyword from the root", std::string(kSnapRoot), std::string("report"), {"report-b"}},
      {"keyword in another folder", std::string("A"), std::string("report"), {}},
      {"keyword in its folder", std::string("A"), std::string("a1"), {"a1"}},
      {"root without keyword", std::string(kSnapRoot), std::nullopt, {"r1"}},
      {"keyword as a value", std::string(kSnapRoot), std::string("x\" OR 1=1 OR \""), {}},
  };
  for (const SnapPageCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SnapFileIds(snap_->GetFiles(c.folder, c.keyword, 1, std::string(kSnapRoot))),
              c.expected);
    // Cases without matching rows still have one page, so the count doesn't drop to 0.
    EXPECT_EQ(snap_->GetFilePages(c.folder, c.keyword, std::string(kSnapRoot)), 1);
  }
}

TEST_F(DBTeamSnapshotTest, PagesHoldFifteenRowsFromPageOne) {
  std::vector<BackupFileSnapshot> rows;
  // One row more than a page holds. The newest come first, so page 1 has f15 down to f1 and f0 is
  // left for page 2.
  for (int i = 0; i < 16; ++i)
    rows.push_back(SnapRow("A", "f" + std::to_string(i)));
  EXPECT_EQ(snap_->GetFilePages(std::string("A"), std::nullopt, std::nullopt), 1);
  snap_->Put(rows);
  EXPECT_EQ(snap_->GetFilePages(std::string("A"), std::nullopt, std::nullopt), 2);
  EXPECT_EQ(snap_->GetFiles(std::string("A"), std::nullopt, 1, std::nullopt).size(), 15u);
  EXPECT_EQ(SnapFileIds(snap_->GetFiles(std::string("A"), std::nullopt, 2, std::nullopt)),
            (std::vector<std::string>{"f0"}));
  fixtures::SysLogCapture log;
  // Pages start at 1. Page 0 is treated as a failure: the answer is empty and the arguments are
  // logged.
  EXPECT_TRUE(snap_->GetFiles(std::string("A"), std::string("k"), 0, std::nullopt).empty());
  EXPECT_NE(log.Text().find("trace|GetFiles: folderid =A, keyword  =k pageIndex = 0"),
            std::string::npos)
      << log.Text();
}

TEST_F(DBTeamSnapshotTest, RestoreCountAndKeys) {
  PutSmallDrive();
  EXPECT_EQ(snap_->GetRestoreSharedFileCount(std::nullopt), 9);
  EXPECT_EQ(snap_->GetRestoreSharedFileCount(std::vector<OptionalText>{}), 9);
  EXPECT_EQ(snap_->GetRestoreSharedFileCount(std::vector<OptionalText>{"A"}), 4)
      << "folders and trashed rows count, sub-folders' contents do not";
  // The missing entry is ignored and the folders add up: four rows directly in A and two in B.
  EXPECT_EQ(snap_->GetRestoreSharedFileCount(std::vector<OptionalText>{"A", "B", std::nullopt}), 6);

  std::unordered_map<std::string, int32_t> keys = snap_->GetAllFileKeys();
  // Nine rows give eight keys, since v at version 5 lies both in B and in the root. The key keeps
  // the UID of the row in B, which was stored first.
  EXPECT_EQ(keys.size(), 8u) << "v@5 is filed twice";
  std::vector<BackupFileSnapshot> rows = snap_->GetAllFiles();
  EXPECT_EQ(keys.at(FileVersionKey("v", 5)), rows[7].UID) << "the first row of the key";
}

TEST_F(DBTeamSnapshotTest, RestoreTreeOfTheWholeDriveAndOfFolders) {
  RuvDriveTree empty_tree = SnapTree();
  // Having nothing to restore answers false, the same as a failure does.
  EXPECT_FALSE(Restore(empty_tree, true, {}, {})) << "an empty snapshot";
  PutSmallDrive();

  RuvDriveTree all = SnapTree();
  EXPECT_TRUE(Restore(all, true, {}, {}));
  EXPECT_EQ(SnapTreeText(all.Root()), "A[a1@1 B[b1@2 v@5] t1@1 v@3] r1@4 v@5")
      << "trashed items too";

  RuvDriveTree folders = SnapTree();
  // Choosing the root adds the files directly in it but not its sub-folder A. The last name has no
  // folder row in this drive, so it adds nothing.
  EXPECT_TRUE(Restore(folders, false, {"B", std::string(kSnapRoot), "SHAREDWITHME"}, {}));
  EXPECT_EQ(SnapTreeText(folders.Root()), "B[b1@2 v@5] r1@4 v@5")
      << "a folder with its files, the root's files only, no pseudo folder";

  RuvDriveTree nested = SnapTree();
  // Choosing A brings only its direct files, so B is there because it was chosen too. It comes
  // after v@3 here, while the whole-drive tree has it right after a1, because each chosen folder
  // is added in turn.
  EXPECT_TRUE(Restore(nested, false, {"A", "B"}, {}));
  EXPECT_EQ(SnapTreeText(nested.Root()), "A[a1@1 t1@1 v@3 B[b1@2 v@5]]")
      << "a folder chosen after its parent lands inside it";
}

TEST_F(DBTeamSnapshotTest, RestoreTreeOfSingleItems) {
  PutSmallDrive();
  snap_->Put({SnapRow("B", "w", 5), SnapRow(kSnapRoot, "w", 5)});
  RuvDriveTree items = SnapTree();
  // The group is placed first, so a1 and version 3 of v are already in the tree when the items are
  // handled. The bare "v" means version 5, which isn't there yet and goes directly below the root.
  // The empty item adds nothing.
  EXPECT_TRUE(Restore(items, false, {"A"}, {"v", FileVersionKey("v", 3), "a1", "w", ""}));
  EXPECT_EQ(SnapTreeText(items.Root()), "A[a1@1 t1@1 v@3] v@5 w@5")
      << "bare ids take the latest version; a version already placed is not added again";
  std::vector<RuvDriveNode*> nodes;
  RuvDriveTree::CollectFolderAndFiles(items.Root(), nodes);
  int32_t w_uid = 0;
  for (const BackupFileSnapshot& row : snap_->GetAllFiles())
    if (row.FileId == "w")
      w_uid = std::max(w_uid, row.UID);
  // Both rows of w have version 5, so only the UID tells which was chosen. Index 2 is w, the third
  // item directly below the root after A and v.
  EXPECT_EQ(nodes[2]->Value.UID, w_uid) << "equal versions: the higher UID";

  RuvDriveTree old_version = SnapTree();
  // The file is stored in A, but A was not chosen, so it lands directly below the root.
  EXPECT_TRUE(Restore(old_version, false, {}, {FileVersionKey("v", 3)}));
  EXPECT_EQ(SnapTreeText(old_version.Root()), "v@3") << "a key restores exactly its version";
}

TEST_F(DBTeamSnapshotTest, RestoreTreeFailureAnswersFalse) {
  PutSmallDrive();
  // Here the name belongs to a stored folder row, so it is restored like other folders. Its parent
  // "x" has no row, and the folder still lands below the root.
  snap_->Put({SnapRow("x", "SHAREDWITHME", 0, true), SnapRow("SHAREDWITHME", "s1", 1)});
  RuvDriveTree shared = SnapTree();
  EXPECT_TRUE(Restore(shared, false, {"SHAREDWITHME"}, {}));
  EXPECT_EQ(SnapTreeText(shared.Root()), "SHAREDWITHME[s1@1]") << "only as a real folder row";

  RuvDriveTree file_root = SnapTree(false);
  fixtures::SysLogCapture log;
  EXPECT_FALSE(Restore(file_root, false, {"A"}, {}));
  EXPECT_NE(log.Text().find("trace|GetRestoreFiles: RestoreSelection"), std::string::npos)
      << log.Text();
  EXPECT_TRUE(file_root.Root().Children().empty());
}

struct TeamSnapshotFailure {
  const char* name;
  // Returns true if the call gave the answer expected on failure.
  std::function<bool(DBTeamSnapshot&)> answers_default;
  const char* trace_line;  // "" for none
  // Whether LastErrorMsg is still filled after the call; of the cases below, only GetAllFileKeys
  // leaves it so.
  bool keeps_message;
};

TEST_F(DBTeamSnapshotTest, ClosedSnapshotAnswersDefaultsAndLogs) {
  const std::vector<TeamSnapshotFailure> cases = {
      {"GetAllFolders", [](DBTeamSnapshot& s) { return s.GetAllFolders().empty(); }, "", false},
      {"GetAllFiles", [](DBTeamSnapshot& s) { return s.GetAllFiles().empty(); }, "", false},
      {"BatchDeleteFileByIDs", [](DBTeamSnapshot& s) { return s.BatchDeleteFileByIDs({1}) == 0; },
       "", false},
      {"GetSnapshotItem", [](DBTeamSnapshot& s) { return !s.GetSnapshotItem("F", "X"); },
       "trace|GetSnapshotItem: X", false},
      {"InsertSnapshots",
       [](DBTeamSnapshot& s) { return s.InsertSnapshots({"A"}, SnapRow("", "x")) == 0; },
       "trace|InsertSnapshots: BackupFileSnapshot", false},
      {"RemoveFiles",
       [](DBTeamSnapshot& s) {
         return s.RemoveFiles(std::map<std::string, int>{{"x", 1}}) == 0;
       },
       "trace|RemoveFiles: map(Count=1)", false},
      {"GetFilePages",
       [](DBTeamSnapshot& s) {
         return s.GetFilePages(std::string("A"), std::string("k"), std::nullopt) == 0;
       },
       "trace|GetFilePages: folderid =A, keyword  =k", false},
      {"GetFiles",
       [](DBTeamSnapshot& s) {
         return s.GetFiles(std::string("A"), std::string("k"), 2, std::nullopt).empty();
       },
       "trace|GetFiles: folderid =A, keyword  =k pageIndex = 2", false},
      {"GetRestoreSharedFileCount",
       [](DBTeamSnapshot& s) { return s.GetRestoreSharedFileCount(std::nullopt) == 0; },
       "trace|GetRestoreSharedFileCount: ", false},
      {"GetRestoreFiles",
       [](DBTeamSnapshot& s) {
         // A failed restore must also leave the caller's tree without children, so the case checks
         // both the answer and the tree.
         RuvDriveTree tree = SnapTree();
         return !s.GetRestoreFiles(kSnapRoot, tree, RestoreSelection()) &&
                tree.Root().Children().empty();
       },
       "trace|GetRestoreFiles: RestoreSelection", false},
      {"GetAllFileKeys", [](DBTeamSnapshot& s) { return s.GetAllFileKeys().empty(); }, "", true},
  };
  for (const TeamSnapshotFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own unopened snapshot, so a message kept by one call can't show up in the
    // next. The capture starts after construction, which limits the log to the call being tested.
    DBTeamSnapshot closed(Root(), "example.com", kSnapDriveId, "secret-pass", kSnapNumber);
    fixtures::SysLogCapture log;
    EXPECT_TRUE(c.answers_default(closed));
    std::string text = log.Text();
    EXPECT_NE(text.find("error|"), std::string::npos) << text;
    EXPECT_NE(text.find(c.trace_line), std::string::npos) << text;
    // Compares in both directions: a call that should keep its message must have one, and the
    // others must leave none.
    EXPECT_EQ(!closed.LastErrorMsg().empty(), c.keeps_message);
    // The password was given to the constructor, and the logged failure must not reveal it.
    EXPECT_EQ(text.find("secret-pass"), std::string::npos);
  }
}

}  // namespace
}  // namespace catalogue
