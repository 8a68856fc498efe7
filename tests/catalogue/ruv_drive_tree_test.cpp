// The in-memory Drive folder tree: who takes children, the search through folders only, and the
// orders of its walks.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/ruv_drive_tree.h"

namespace catalogue {
namespace {

BackupFileSnapshot TreeEntry(const std::string& id, bool folder) {
  BackupFileSnapshot entry;
  entry.FileId = id;
  entry.Name = id;
  entry.IsFolder = folder;
  return entry;
}

std::vector<std::string> TreeIds(const std::vector<RuvDriveNode*>& nodes) {
  std::vector<std::string> ids;
  // An entry without a file id shows up as a visible mark in a failed comparison instead of
  // throwing.
  for (const RuvDriveNode* node : nodes)
    ids.push_back(node->Value.FileId.value_or("<none>"));
  return ids;
}

TEST(RuvDriveTreeTest, OnlyAFolderTakesANodeButAnyNodeTakesAnEntry) {
  RuvDriveNode file(TreeEntry("f", false));
  auto child = std::make_unique<RuvDriveNode>(TreeEntry("c", false));
  try {
    file.AddChild(std::move(child));
    FAIL() << "a file node took a child node";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Not a folder");
  }
  // AddChild has to check the node's kind before it takes the pointer. std::move only permits the
  // move, so a refused child is still owned here; a parameter taken by value would have destroyed
  // it.
  ASSERT_NE(child, nullptr) << "the refused node stays with the caller";
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_TRUE(file.Children().empty());

  // The overload that takes an entry makes no folder check, so a file node can have children. The
  // walks below depend on this to build such trees.
  RuvDriveNode& added = file.AddChild(TreeEntry("e", false));
  EXPECT_EQ(added.Parent(), &file);
  ASSERT_EQ(file.Children().size(), 1u);

  RuvDriveNode folder(TreeEntry("d", true));
  RuvDriveNode& moved = folder.AddChild(std::move(child));
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(moved.Parent(), &folder);
  EXPECT_EQ(moved.Value.FileId, "c");
}

TEST(RuvDriveTreeTest, NodesAreTheSameByFileIdOnly) {
  RuvDriveNode a(TreeEntry("x", true));
  RuvDriveNode b(TreeEntry("x", false));
  // Kind and version both differ between `a` and `b`, and neither counts for equality.
  b.Value.Version = 9;
  RuvDriveNode c(TreeEntry("X", true));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c) << "ordinal, case-sensitive";
}

TEST(RuvDriveTreeTest, FindNodeComparesTheStartNodeAndFoldersOnly) {
  RuvDriveTree tree(TreeEntry("root", false));  // the root's own kind does not matter
  RuvDriveNode& root = tree.Root();
  root.AddChild(TreeEntry("file", false));
  RuvDriveNode& first = root.AddChild(TreeEntry("dup", true));
  // A second node with the same id, which the search must not return while the first one is there.
  root.AddChild(TreeEntry("dup", true));
  RuvDriveNode& inner = first.AddChild(TreeEntry("inner", true));
  RuvDriveNode& deep_file = inner.AddChild(TreeEntry("deepfile", false));
  deep_file.AddChild(TreeEntry("underfile", true));  // below a file: never searched

  EXPECT_EQ(tree.FindNode("root"), &root);
  EXPECT_EQ(tree.FindNode("file"), nullptr);
  EXPECT_EQ(tree.FindNode("deepfile"), nullptr);
  EXPECT_EQ(tree.FindNode("underfile"), nullptr);
  EXPECT_EQ(tree.FindNode("dup"), &first) << "the first in child order";
  EXPECT_EQ(tree.FindNode("inner"), &inner);
  // The start node is compared whatever its kind, so a file can be found only by starting at it.
  EXPECT_EQ(tree.FindNode("deepfile", &deep_file), &deep_file) << "the start node itself";
  EXPECT_EQ(tree.FindNode("inner", &inner), &inner);
  // The search goes down from the start node and does not climb to its parent.
  EXPECT_EQ(tree.FindNode("root", &inner), nullptr);
  EXPECT_EQ(tree.FindNode("ROOT"), nullptr);
}

TEST(RuvDriveTreeTest, CountsEveryNodeFilesIncluded) {
  RuvDriveTree tree(TreeEntry("root", true));
  // GetNodes adds to the caller's counter rather than resetting it: 5 + 1 = 6. That is why the
  // later counts set it to 0 first.
  int64_t counter = 5;
  RuvDriveTree::GetNodes(tree.Root(), counter);
  EXPECT_EQ(counter, 6) << "a lone root counts once";

  RuvDriveNode& folder = tree.Root().AddChild(TreeEntry("d", true));
  RuvDriveNode& file = folder.AddChild(TreeEntry("f", false));
  file.AddChild(TreeEntry("g", false));
  counter = 0;
  RuvDriveTree::GetNodes(tree.Root(), counter);
  // root, d, f and g: the node below a file counts here, though FindNode would not reach it.
  EXPECT_EQ(counter, 4);
  counter = 0;
  RuvDriveTree::GetNodes(folder, counter);
  EXPECT_EQ(counter, 3);
}

TEST(RuvDriveTreeTest, WalksListFoldersPreOrderAndContentsFolderByFolder) {
  RuvDriveTree tree(TreeEntry("root", false));
  RuvDriveNode& root = tree.Root();
  RuvDriveNode& a = root.AddChild(TreeEntry("A", true));
  root.AddChild(TreeEntry("b", false));
  RuvDriveNode& c = root.AddChild(TreeEntry("C", true));
  a.AddChild(TreeEntry("a1", false));
  RuvDriveNode& a2 = a.AddChild(TreeEntry("A2", true));
  a2.AddChild(TreeEntry("x", false));
  c.AddChild(TreeEntry("c1", false));

  std::vector<RuvDriveNode*> listed;
  RuvDriveTree::CollectFolderAndFiles(root, listed);
  // Lists all children of a folder, then goes into its subfolders one by one; the start node is
  // left out. After A, b, C come A's a1 and A2, then A2's x, and only then C's c1. A plain
  // breadth-first walk would put c1 before x.
  EXPECT_EQ(TreeIds(listed), (std::vector<std::string>{"A", "b", "C", "a1", "A2", "x", "c1"}));

  // Here each folder comes right before its own subfolders, so A2 precedes C.
  EXPECT_EQ(TreeIds(tree.FindAllFolderNodes()), (std::vector<std::string>{"A", "A2", "C"}))
      << "a file root is not a folder";
  // The kind is read at the time of the walk, so changing it on a built tree changes the result.
  tree.Root().Value.IsFolder = true;
  EXPECT_EQ(TreeIds(tree.FindAllFolderNodes()), (std::vector<std::string>{"root", "A", "A2", "C"}));
}

TEST(RuvDriveTreeTest, TruncatingDropsOnlyTheLaterChildren) {
  RuvDriveTree tree(TreeEntry("root", true));
  tree.Root().AddChild(TreeEntry("keep", false));
  RuvDriveNode& later = tree.Root().AddChild(TreeEntry("later", true));
  later.AddChild(TreeEntry("below", false));
  // The argument is how many children to keep; more than there are changes nothing.
  tree.Root().TruncateChildren(5);
  EXPECT_EQ(tree.Root().Children().size(), 2u);
  // Frees "later" along with its subtree, so references to those nodes dangle from here on.
  tree.Root().TruncateChildren(1);
  ASSERT_EQ(tree.Root().Children().size(), 1u);
  EXPECT_EQ(tree.Root().Children()[0]->Value.FileId, "keep");
}

// With 100,000 levels, a walk or a destructor that used one stack frame per level could exhaust
// the stack, so each operation is run once on the chain.
TEST(RuvDriveTreeTest, AVeryDeepChainIsWalkedAndFreedWithoutRecursion) {
  constexpr int kDepth = 100000;
  auto tree = std::make_unique<RuvDriveTree>(TreeEntry("root", true));
  RuvDriveNode* node = &tree->Root();
  for (int i = 0; i < kDepth; ++i)
    node = &node->AddChild(TreeEntry("d" + std::to_string(i), true));
  int64_t counter = 0;
  RuvDriveTree::GetNodes(tree->Root(), counter);
  EXPECT_EQ(counter, kDepth + 1);
  EXPECT_EQ(tree->FindNode("d" + std::to_string(kDepth - 1)), node);
  std::vector<RuvDriveNode*> listed;
  RuvDriveTree::CollectFolderAndFiles(tree->Root(), listed);
  // One less than the count above, since the root is not listed.
  EXPECT_EQ(listed.size(), static_cast<size_t>(kDepth));
  // Frees the chain as a step of its own; `node` and `listed` point to freed nodes afterwards.
  tree.reset();
}

}  // namespace
}  // namespace catalogue
