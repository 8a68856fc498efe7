#pragma once
// An in-memory folder tree of Drive snapshot entries. Each node owns its children, which keep the
// order of addition; only folder nodes take child nodes. The tree has no index: every search is a
// depth-first walk (iterative, so a deep tree cannot exhaust the stack).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/backup_file_snapshot.h"

namespace catalogue {

class RuvDriveNode {
 public:
  explicit RuvDriveNode(BackupFileSnapshot value) : Value(std::move(value)) {}
  ~RuvDriveNode();
  RuvDriveNode(const RuvDriveNode&) = delete;
  RuvDriveNode& operator=(const RuvDriveNode&) = delete;

  bool IsFolder() const { return Value.IsFolder; }
  // None for a root and for a node never added.
  RuvDriveNode* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<RuvDriveNode>>& Children() const { return children_; }

  // Only below a folder: throws std::logic_error "Not a folder" and leaves `node` with the
  // caller otherwise. The added node, now owned here.
  RuvDriveNode& AddChild(std::unique_ptr<RuvDriveNode>&& node);
  // Adds a node for `entry` whatever this node's kind.
  RuvDriveNode& AddChild(BackupFileSnapshot entry);
  // Drops the children after the first `count`, with everything below them: undoes additions.
  void TruncateChildren(size_t count);

  // Nodes are the same when their entries' FileIds are (ordinal).
  bool operator==(const RuvDriveNode& other) const { return Value.FileId == other.Value.FileId; }

  BackupFileSnapshot Value;

 private:
  RuvDriveNode* parent_ = nullptr;
  std::vector<std::unique_ptr<RuvDriveNode>> children_;
};

class RuvDriveTree {
 public:
  explicit RuvDriveTree(BackupFileSnapshot top)
      : root_(std::make_unique<RuvDriveNode>(std::move(top))) {}

  RuvDriveNode& Root() const { return *root_; }

  // Adds 1 to `counter` for `node` and for every node below it, files included.
  static void GetNodes(const RuvDriveNode& node, int64_t& counter);
  // Every folder node of the tree, pre-order from Root (a folder before the folders inside it).
  std::vector<RuvDriveNode*> FindAllFolderNodes() const;
  static void CollectFolders(RuvDriveNode& node, std::vector<RuvDriveNode*>& list);
  // The children of `node`, then for each folder child in order the same for that child; `node`
  // itself is not listed. A root with A (holding a1), b, C (holding c1) gives A, b, C, a1, c1.
  static void CollectFolderAndFiles(RuvDriveNode& node, std::vector<RuvDriveNode*>& list);
  // The first node whose FileId equals `id`: the start node (Root when none) itself, else
  // searched depth first through folder children only. None when nothing matches.
  RuvDriveNode* FindNode(std::string_view id, RuvDriveNode* start = nullptr) const;

 private:
  std::unique_ptr<RuvDriveNode> root_;
};

}  // namespace catalogue
