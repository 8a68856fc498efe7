// How a Drive restore selection becomes a tree: the whole drive, chosen folders, single files by
// key or by id, and the snapshots that would loop or fail half-way.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/drive_restore_tree.h"
#include "catalogue/drive_version_key.h"

namespace catalogue {
namespace {

// These tests pass hand-written snapshot rows and a selection to BuildDriveRestoreTree and compare
// the tree it builds, written out as a short text, with the expected one. Rows are tied together
// only by FolderId naming the parent's FileId, so a row list alone describes a drive. The helpers
// make the rows, the selection and the target folder, and RestoreBuilt runs one build on a fresh
// tree. Tests that look at single nodes, or need nodes in the tree beforehand, create a
// RuvDriveTree themselves. No tree is shared between tests.
BackupFileSnapshot RestoreRow(int32_t uid, const std::string& folder, const std::string& id,
                              int64_t version, bool is_folder = false, bool trashed = false) {
  BackupFileSnapshot row;
  row.UID = uid;
  row.FolderId = folder;
  row.FileId = id;
  row.Version = version;
  row.Name = id;
  row.IsFolder = is_folder;
  row.IsTrashed = trashed;
  return row;
}

// id, with @version for files, and the children in brackets: "R[A[a1@1],b@2]".
std::string RestoreShape(const RuvDriveNode& node) {
  // Children are written in their stored order, so a comparison of two texts checks order and
  // nesting as well as content. Folders carry no version in the text, so a wrong folder version
  // would not show here.
  std::string text = node.Value.FileId.value_or("?");
  if (!node.IsFolder())
    text += "@" + std::to_string(node.Value.Version);
  if (node.Children().empty())
    return text;
  text += "[";
  for (size_t i = 0; i < node.Children().size(); ++i)
    text += (i == 0 ? "" : ",") + RestoreShape(*node.Children()[i]);
  return text + "]";
}

// SnapshotId keeps its initial value, because the builder is handed the rows directly and these
// tests never look a snapshot up.
RestoreSelection RestoreSelect(bool all, std::vector<OptionalText> groups,
                               std::vector<OptionalText> items) {
  RestoreSelection selection;
  selection.IsAll = all;
  selection.Groups = std::move(groups);
  selection.Items = std::move(items);
  return selection;
}

// The id "T" belongs to no sample row, which keeps the node everything hangs under distinct from
// "R", the id that top-level rows name as their parent. IsFolder has to be true, since a build
// that hangs nodes under a file root throws.
BackupFileSnapshot RestoreTarget() {
  BackupFileSnapshot target;
  target.FileId = "T";
  target.IsFolder = true;
  return target;
}

// My Drive "R" holds folder A (a1, sub-folder S with s1, trashed t1) and file b; folder B
// holds b2. The UIDs follow the snapshot order.
std::vector<BackupFileSnapshot> RestoreSampleDrive() {
  // The last row names a folder "X" that has no row of its own. It is in none of the expected
  // shapes, not even that of the whole drive, because no walk from "R" reaches it.
  return {
      RestoreRow(1, "R", "A", 1, true), RestoreRow(2, "A", "a1", 4),
      RestoreRow(3, "R", "b", 2),       RestoreRow(4, "A", "S", 1, true),
      RestoreRow(5, "S", "s1", 6),      RestoreRow(6, "A", "t1", 3, false, true),
      RestoreRow(7, "R", "B", 1, true), RestoreRow(8, "B", "b2", 8),
      RestoreRow(9, "X", "orphan", 1),
  };
}

std::string RestoreBuilt(const std::vector<BackupFileSnapshot>& rows,
                         const RestoreSelection& selection, bool shared_with_me = true,
                         const std::string& root_id = "R") {
  RuvDriveTree tree(RestoreTarget());
  // True means that there were rows to work on, not that a node was added: selections ending in a
  // bare "T" pass this check too.
  EXPECT_TRUE(BuildDriveRestoreTree(rows, root_id, tree, selection, shared_with_me));
  return RestoreShape(tree.Root());
}

TEST(DriveRestoreTreeTest, NoRowsAnswersFalseAndLeavesTheTree) {
  RuvDriveTree tree(RestoreTarget());
  // The selection asks for everything, so the false answer can only come from the empty row list.
  EXPECT_FALSE(BuildDriveRestoreTree({}, "R", tree, RestoreSelect(true, {}, {}), true));
  EXPECT_TRUE(tree.Root().Children().empty());
}

TEST(DriveRestoreTreeTest, SelectionsGiveTheirTrees) {
  const std::string key_a1 = FileVersionKey(std::string("a1"), 4);
  struct Case {
    const char* name;
    const char* root_id;
    RestoreSelection selection;
    const char* shape;
  };
  // The order of the groups decides the nesting. With {"A", "S"}, A is already in the tree when S
  // is placed, so S goes inside it; with {"S", "A"}, S is put under the root first and stays there
  // when A arrives. The order of the items does not count in the same way: "b2" is listed before
  // the key of s1, yet s1@6 comes first in the result.
  const Case cases[] = {
      {"the whole drive, depth first, trashed included", "R",
       RestoreSelect(true, {"ignored"}, {"b2"}), "T[A[a1@4,S[s1@6],t1@3],b@2,B[b2@8]]"},
      {"IsAll without a root id falls back on the groups and items", "",
       RestoreSelect(true, {"A"}, {"b"}), "T[A[a1@4,t1@3],b@2]"},
      {"a folder with its files, not its sub-folders", "R", RestoreSelect(false, {"A"}, {}),
       "T[A[a1@4,t1@3]]"},
      {"the root's files only", "R", RestoreSelect(false, {"R"}, {}), "T[b@2]"},
      {"a sub-folder whose parent is not chosen goes under the root", "R",
       RestoreSelect(false, {"S"}, {}), "T[S[s1@6]]"},
      {"a folder chosen after its parent lands inside it", "R",
       RestoreSelect(false, {"A", "S"}, {}), "T[A[a1@4,t1@3,S[s1@6]]]"},
      {"a folder chosen before its parent stays at the root", "R",
       RestoreSelect(false, {"S", "A"}, {}), "T[S[s1@6],A[a1@4,t1@3]]"},
      {"a folder listed twice is entered once", "R", RestoreSelect(false, {"A", "A", "R", "R"}, {}),
       "T[A[a1@4,t1@3],b@2]"},
      {"an unknown folder adds nothing", "R", RestoreSelect(false, {"nope", std::nullopt}, {}),
       "T"},
      {"a file of a chosen folder, same version, once", "R",
       RestoreSelect(false, {"A"}, {"a1", key_a1}), "T[A[a1@4,t1@3]]"},
      {"items hang under the root, in snapshot order for keys first", "R",
       RestoreSelect(false, {}, {"b2", FileVersionKey(std::string("s1"), 6), "", std::nullopt}),
       "T[s1@6,b2@8]"},
      {"a key of no row adds nothing", "R",
       RestoreSelect(false, {}, {FileVersionKey(std::string("b"), 3)}), "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RestoreBuilt(RestoreSampleDrive(), c.selection, true, c.root_id), c.shape);
  }
}

TEST(DriveRestoreTreeTest, ABareFileIdTakesTheHighestVersionThenTheHighestUid) {
  // Version 5 beats version 3, which leaves UIDs 9 and 7, and 9 wins. The row with UID 7 comes
  // later in the list, so taking the last row of the highest version would give the wrong one.
  std::vector<BackupFileSnapshot> rows = {
      RestoreRow(5, "R", "f", 3),
      RestoreRow(9, "R", "f", 5),
      RestoreRow(7, "Q", "f", 5),
      RestoreRow(2, "R", "g", 1),
  };
  RuvDriveTree tree(RestoreTarget());
  ASSERT_TRUE(BuildDriveRestoreTree(rows, "R", tree, RestoreSelect(false, {}, {"g", "f"}), true));
  ASSERT_EQ(tree.Root().Children().size(), 2u);
  const BackupFileSnapshot& f = tree.Root().Children()[0]->Value;
  EXPECT_EQ(f.FileId, "f") << "ids come in the order of their first row";
  EXPECT_EQ(f.Version, 5);
  EXPECT_EQ(f.UID, 9);
  EXPECT_EQ(tree.Root().Children()[1]->Value.FileId, "g");
}

TEST(DriveRestoreTreeTest, AVersionKeyTakesExactlyThatVersion) {
  std::vector<BackupFileSnapshot> rows = {
      RestoreRow(1, "R", "f", 3),
      RestoreRow(2, "R", "f", 5),
  };
  // A bare "f" would give version 5 here, so the result f@3 shows that the key is not widened to
  // the newest version.
  EXPECT_EQ(RestoreBuilt(rows, RestoreSelect(false, {}, {FileVersionKey(std::string("f"), 3)})),
            "T[f@3]");
  EXPECT_EQ(
      RestoreBuilt(rows, RestoreSelect(false, {}, {"f", FileVersionKey(std::string("f"), 5)})),
      "T[f@5]")
      << "the same version by key and by id is added once";
}

TEST(DriveRestoreTreeTest, AnItemOfAChosenFolderInAnotherVersionComesASecondTime) {
  // No row describes the folder "Old", yet its file can still be chosen by key and then hangs
  // under the root. Duplicates are judged by id and version together, so a1@4 inside A does not
  // keep a1@2 out.
  std::vector<BackupFileSnapshot> rows = {
      RestoreRow(1, "R", "A", 1, true),
      RestoreRow(2, "A", "a1", 4),
      RestoreRow(3, "Old", "a1", 2),
  };
  EXPECT_EQ(RestoreBuilt(rows, RestoreSelect(false, {"A"}, {FileVersionKey(std::string("a1"), 2)})),
            "T[A[a1@4],a1@2]");
}

TEST(DriveRestoreTreeTest, SharedWithMeIsAPseudoFolderOfTheUsersDriveOnly) {
  // The pseudo-folder has no row either, and its file lands directly under the root instead of in
  // a folder node. The sub-folder sf is left out along with its content, as for other chosen
  // folders.
  std::vector<BackupFileSnapshot> rows = {
      RestoreRow(1, "SHAREDWITHME", "s", 1),
      RestoreRow(2, "SHAREDWITHME", "sf", 1, true),
      RestoreRow(3, "sf", "inside", 1),
  };
  EXPECT_EQ(RestoreBuilt(rows, RestoreSelect(false, {"SHAREDWITHME"}, {}), true), "T[s@1]");
  EXPECT_EQ(RestoreBuilt(rows, RestoreSelect(false, {"SHAREDWITHME"}, {}), false), "T")
      << "a shared drive has no such folder";
}

TEST(DriveRestoreTreeTest, CyclesAndFoldersUnderTwoParentsAreEnteredOnce) {
  std::vector<BackupFileSnapshot> rows = {
      RestoreRow(1, "R", "A", 1, true), RestoreRow(2, "A", "B", 1, true),
      RestoreRow(3, "B", "A", 1, true),  // A inside its own child
      RestoreRow(4, "B", "R", 1, true),  // the root inside B
      RestoreRow(5, "A", "a", 1),       RestoreRow(6, "R", "B", 1, true),
  };
  // The walk enters A, then B inside it. There A and R have been entered already, so they become
  // nodes without children, and so does the second B, directly under the root. Without that rule A
  // and B would contain each other endlessly.
  EXPECT_EQ(RestoreBuilt(rows, RestoreSelect(true, {}, {})), "T[A[B[A,R],a@1],B]");
}

TEST(DriveRestoreTreeTest, AFailureRemovesEveryNodeItAdded) {
  std::vector<BackupFileSnapshot> rows = RestoreSampleDrive();
  BackupFileSnapshot file_target = RestoreTarget();
  // The row added below through the node's own AddChild is accepted under this file root; the
  // refusal tested here comes out of the build.
  file_target.IsFolder = false;
  RuvDriveTree tree(file_target);
  tree.Root().AddChild(RestoreRow(0, "R", "A", 1, true));  // a folder node already there
  const std::string before = RestoreShape(tree.Root());
  // S lands inside the existing A before the root's files are refused under a file root.
  try {
    BuildDriveRestoreTree(rows, "R", tree, RestoreSelect(false, {"S", "R"}, {}), true);
    FAIL() << "a file root took children";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Not a folder");
  }
  // Equal texts mean that S and its file are gone from A, while A itself, which the build did not
  // add, is still there.
  EXPECT_EQ(RestoreShape(tree.Root()), before);
  EXPECT_THROW(BuildDriveRestoreTree(rows, "R", tree, RestoreSelect(true, {}, {}), true),
               std::logic_error);
  EXPECT_EQ(RestoreShape(tree.Root()), before);
}

TEST(DriveRestoreTreeTest, AWideAndDeepDriveIsBuiltCompletely) {
  // 2,000 folders in a chain, each with 10 files: every row is placed exactly once.
  std::vector<BackupFileSnapshot> rows;
  int32_t uid = 0;
  std::string parent = "R";
  for (int f = 0; f < 2000; ++f) {
    std::string folder = "d" + std::to_string(f);
    rows.push_back(RestoreRow(++uid, parent, folder, 1, true));
    for (int i = 0; i < 10; ++i)
      rows.push_back(RestoreRow(++uid, folder, folder + "f" + std::to_string(i), i));
    parent = folder;
  }
  RuvDriveTree tree(RestoreTarget());
  ASSERT_TRUE(BuildDriveRestoreTree(rows, "R", tree, RestoreSelect(true, {}, {}), true));
  // The count starts at 0 and includes the root: 2,000 folders with 10 files each make 22,000
  // rows, hence 22,001 nodes.
  int64_t nodes = 0;
  RuvDriveTree::GetNodes(tree.Root(), nodes);
  EXPECT_EQ(nodes, static_cast<int64_t>(rows.size()) + 1);
  // d1999 is the innermost folder, 2,000 levels below the root.
  EXPECT_NE(tree.FindNode("d1999"), nullptr);
}

}  // namespace
}  // namespace catalogue
