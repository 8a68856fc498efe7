#include "catalogue/drive_restore_tree.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalogue/drive_version_key.h"

namespace catalogue {
namespace {

// Items holding this text are version keys; all others are bare file ids.
constexpr std::string_view kDriveRestoreKeyMark = kDriveVersionKeyMarker.substr(0, 14);

class DriveRestoreTreeBuilder {
 public:
  DriveRestoreTreeBuilder(std::vector<BackupFileSnapshot>& rows, RuvDriveTree& tree)
      : rows_(rows), tree_(tree) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      const BackupFileSnapshot& row = rows_[i];
      if (row.FolderId)
        by_folder_[*row.FolderId].push_back(i);
      if (row.IsFolder && row.FileId)
        first_folder_.try_emplace(*row.FileId, i);
    }
  }

  void Build(std::string_view root_id, const RestoreSelection& selection, bool shared_with_me) {
    try {
      if (selection.IsAll && !root_id.empty()) {
        AddFolderContent(tree_.Root(), root_id);
        return;
      }
      // The items are chosen from the rows before the folders take theirs.
      std::vector<PickedRow> picked;
      if (selection.Items && !selection.Items->empty())
        picked = PickItems(*selection.Items);
      if (selection.Groups) {
        for (const OptionalText& group : *selection.Groups) {
          if (!group || !entered_.insert(*group).second)
            continue;  // a folder listed twice is entered once
          if (*group == root_id)
            AddRootFiles(*group);
          else
            AddFolderWithFiles(*group, shared_with_me);
        }
      }
      if (!picked.empty())
        AddItems(picked);
    } catch (...) {
      Undo();
      throw;
    }
  }

 private:
  const std::vector<size_t>& RowsIn(std::string_view folder_id) const {
    static const std::vector<size_t> kNone;
    auto found = by_folder_.find(folder_id);
    return found == by_folder_.end() ? kNone : found->second;
  }

  // Every addition goes through here, and moves the row into its node: no row is placed twice
  // (each folder is entered once, and an item whose key is placed already is skipped), so a row
  // is read only before it is placed. A node that was in the tree before has its child count
  // noted first, so that a failure can cut it back; the nodes made here go with it. Only the
  // folder nodes of chosen folders are looked up in `made_`, the others say they are new.
  RuvDriveNode& Attach(RuvDriveNode& parent, size_t index, bool parent_is_new) {
    if (!parent_is_new && made_.count(&parent) == 0)
      undo_.try_emplace(&parent, parent.Children().size());
    return parent.AddChild(std::make_unique<RuvDriveNode>(std::move(rows_[index])));
  }

  void Undo() {
    for (auto& [node, count] : undo_)
      node->TruncateChildren(count);
  }

  // The folder's entries in snapshot order, each folder's content before the next entry,
  // trashed ones included. A folder met again (a cycle, or a folder under two parents) gets its
  // node but is not entered again.
  void AddFolderContent(RuvDriveNode& top, std::string_view folder_id) {
    struct Frame {
      RuvDriveNode* node;
      const std::vector<size_t>* rows;
      size_t next;
      bool is_new;
    };
    entered_.emplace(folder_id);
    std::vector<Frame> stack = {{&top, &RowsIn(folder_id), 0, false}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.rows->size()) {
        stack.pop_back();
        continue;
      }
      RuvDriveNode& node = Attach(*frame.node, (*frame.rows)[frame.next++], frame.is_new);
      const BackupFileSnapshot& row = node.Value;
      if (row.IsFolder && row.FileId && entered_.insert(*row.FileId).second)
        stack.push_back({&node, &RowsIn(*row.FileId), 0, true});
    }
  }

  void AddRootFiles(std::string_view folder_id) {
    for (size_t index : RowsIn(folder_id)) {
      if (!rows_[index].IsFolder)
        Attach(tree_.Root(), index, false);
    }
  }

  // The folder's node, under its parent's node when that is in the tree already (else under the
  // root), with the folder's files but not its sub-folders.
  void AddFolderWithFiles(const std::string& folder_id, bool shared_with_me) {
    if (shared_with_me && folder_id == kSharedWithMeFolderId) {
      AddRootFiles(folder_id);
      return;
    }
    auto found = first_folder_.find(folder_id);
    if (found == first_folder_.end())
      return;
    IndexFolderNodes();
    const OptionalText& parent_id = rows_[found->second].FolderId;
    RuvDriveNode* parent = parent_id ? FindFolderNode(*parent_id) : nullptr;
    RuvDriveNode& node = Attach(parent != nullptr ? *parent : tree_.Root(), found->second, false);
    made_.insert(&node);
    if (node.Value.FileId)
      folder_nodes_.try_emplace(*node.Value.FileId, &node);
    for (size_t index : RowsIn(folder_id)) {
      if (!rows_[index].IsFolder)
        Attach(node, index, true);
    }
  }

  // The tree's search for a folder node (the root, then folders through folders, first of an id
  // kept), answered from a map of the nodes present at the first call and those added since.
  RuvDriveNode* FindFolderNode(const std::string& id) {
    auto found = folder_nodes_.find(id);
    return found == folder_nodes_.end() ? nullptr : found->second;
  }

  void IndexFolderNodes() {
    if (folder_nodes_indexed_)
      return;
    folder_nodes_indexed_ = true;
    std::vector<RuvDriveNode*> pending = {&tree_.Root()};
    while (!pending.empty()) {
      RuvDriveNode* node = pending.back();
      pending.pop_back();
      if (node->Value.FileId)
        folder_nodes_.try_emplace(*node->Value.FileId, node);
      const auto& children = node->Children();
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if ((*child)->IsFolder())
          pending.push_back(child->get());
      }
    }
  }

  struct PickedRow {
    size_t index;
    std::string key;
  };

  // The rows of the version keys in snapshot order, then the latest row of each bare file id,
  // each key once.
  std::vector<PickedRow> PickItems(const std::vector<OptionalText>& items) const {
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> file_ids;
    for (const OptionalText& item : items) {
      if (!item || item->empty())
        continue;
      if (item->find(kDriveRestoreKeyMark) != std::string::npos)
        keys.insert(*item);
      else
        file_ids.insert(*item);
    }
    std::vector<size_t> rows;
    if (!keys.empty()) {
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (keys.count(rows_[i].UniqueIndexed()) != 0)
          rows.push_back(i);
      }
    }
    if (!file_ids.empty())
      AddLatestVersions(file_ids, rows);
    std::vector<PickedRow> picked;
    std::unordered_set<std::string> seen;
    for (size_t index : rows) {
      std::string key = rows_[index].UniqueIndexed();
      if (seen.insert(key).second)
        picked.push_back({index, std::move(key)});
    }
    return picked;
  }

  // Under the root, each picked row whose key no node of the tree carries yet. A picked row
  // that a folder placed (and so moved into its node) is among those keys.
  void AddItems(const std::vector<PickedRow>& picked) {
    std::unordered_set<std::string> placed;
    std::vector<RuvDriveNode*> nodes;
    RuvDriveTree::CollectFolderAndFiles(tree_.Root(), nodes);
    for (RuvDriveNode* node : nodes)
      placed.insert(node->Value.UniqueIndexed());
    for (const PickedRow& row : picked) {
      if (placed.insert(row.key).second)
        Attach(tree_.Root(), row.index, false);
    }
  }

  // For each file id, in the order of its first row, the row of the highest version (of the
  // highest UID among equal versions).
  void AddLatestVersions(const std::unordered_set<std::string>& file_ids,
                         std::vector<size_t>& picked) const {
    std::unordered_map<std::string_view, size_t> best_of;
    std::vector<std::string_view> order;
    for (size_t i = 0; i < rows_.size(); ++i) {
      const BackupFileSnapshot& row = rows_[i];
      if (!row.FileId || file_ids.count(*row.FileId) == 0)
        continue;
      auto [best, first] = best_of.try_emplace(*row.FileId, i);
      if (first) {
        order.push_back(*row.FileId);
        continue;
      }
      const BackupFileSnapshot& held = rows_[best->second];
      if (row.Version > held.Version || (row.Version == held.Version && row.UID > held.UID))
        best->second = i;
    }
    for (std::string_view id : order)
      picked.push_back(best_of.at(id));
  }

  // Transparent lookups, so that views of the rows' texts need no copies.
  struct DriveRestoreTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, DriveRestoreTextHash, std::equal_to<>>;

  std::vector<BackupFileSnapshot>& rows_;
  RuvDriveTree& tree_;
  TextMap<std::vector<size_t>> by_folder_;
  TextMap<size_t> first_folder_;
  std::unordered_set<std::string, DriveRestoreTextHash, std::equal_to<>> entered_;
  TextMap<RuvDriveNode*> folder_nodes_;
  bool folder_nodes_indexed_ = false;
  std::unordered_map<RuvDriveNode*, size_t> undo_;
  std::unordered_set<RuvDriveNode*> made_;
};

}  // namespace

bool BuildDriveRestoreTree(std::vector<BackupFileSnapshot> rows, std::string_view root_folder_id,
                           RuvDriveTree& tree, const RestoreSelection& selection,
                           bool shared_with_me) {
  if (rows.empty())
    return false;
  DriveRestoreTreeBuilder builder(rows, tree);
  builder.Build(root_folder_id, selection, shared_with_me);
  return true;
}

}  // namespace catalogue
