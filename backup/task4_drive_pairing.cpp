// The pairing of a Drive listing with the catalogue. Entries live in one list and the tree's
// nodes name them by position, so that a mark set on an entry reaches every node of it, as when
// nodes share their entries. Every lookup by id is a hash lookup built once.
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "backup/drive_filter_expression.h"
#include "backup/drive_shortcut_target.h"
#include "backup/task4_drive.h"
#include "backup/task4_drive_version.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/ruv_drive_tree.h"
#include "google/google_drive_api.h"
#include "records/drive_file.h"

namespace backup {
namespace {

using catalogue::BackupFileSnapshot;
using catalogue::RuvDriveNode;
using catalogue::RuvDriveTree;

constexpr size_t kNoEntry = static_cast<size_t>(-1);

// The tree of one pairing, with the entry each node stands for.
class PairingTree {
 public:
  PairingTree(std::vector<BackupFileSnapshot>& entries, const std::string& root_folder_id)
      : entries_(entries), tree_(TopEntry()) {
    for (size_t at = 0; at < entries_.size(); ++at)
      groups_[entries_[at].FolderId.value_or("")].push_back(at);
    std::vector<std::string> roots;
    if (!root_folder_id.empty())
      roots.push_back(root_folder_id);
    roots.push_back(Task4Drive::kComputers);
    roots.push_back(Task4Drive::kSharedWithMe);
    for (const std::string& id : roots) {
      BackupFileSnapshot root;
      root.Name = id == root_folder_id           ? "Root folder"
                  : id == Task4Drive::kComputers ? "Computers"
                                                 : "Shared with me";
      root.FileId = id;
      root.IsFolder = true;
      root.IsSharedWithMe = id == Task4Drive::kSharedWithMe;
      RuvDriveNode& node = tree_.Root().AddChild(root);
      AddFolderAndFilesToTree(&node, id, root.IsTrashed, root.IsSharedWithMe);
    }
  }

  // The nodes in the tree's walk order, each with its entry (kNoEntry for the roots).
  std::vector<std::pair<RuvDriveNode*, size_t>> Walk() {
    std::vector<RuvDriveNode*> nodes;
    RuvDriveTree::CollectFolderAndFiles(tree_.Root(), nodes);
    std::vector<std::pair<RuvDriveNode*, size_t>> walk;
    walk.reserve(nodes.size());
    for (RuvDriveNode* node : nodes) {
      auto it = entry_of_.find(node);
      size_t at = it == entry_of_.end() ? kNoEntry : it->second;
      if (at != kNoEntry)
        node->Value = entries_[at];  // the marks set after the node was made
      walk.emplace_back(node, at);
    }
    return walk;
  }

 private:
  static BackupFileSnapshot TopEntry() {
    BackupFileSnapshot top;
    top.Name = "TOP Folder";
    top.FileId = Task4Drive::kTopFolderId;
    top.IsFolder = true;
    return top;
  }

  // One folder whose group is being placed; node is null below an entry left outside the
  // tree, whose subtree only passes the marks on.
  struct Frame {
    RuvDriveNode* node;
    std::string folder_id;
    size_t item;  // the folder's entry; kNoEntry for a root
    bool root_trashed;
    bool root_shared;
    const std::vector<size_t>* group;
    size_t next = 0;
  };

  // Depth first with a stack of its own, so that a deep tree cannot exhaust the thread's stack;
  // a folder already being placed higher up is not placed again below itself.
  void AddFolderAndFilesToTree(RuvDriveNode* root, const std::string& root_id, bool trashed,
                               bool shared) {
    std::vector<Frame> stack;
    std::unordered_set<std::string> on_path;
    auto push = [&](RuvDriveNode* node, const std::string& folder_id, size_t item) {
      auto group = groups_.find(folder_id);
      if (group == groups_.end() || !on_path.insert(folder_id).second)
        return;
      stack.push_back({node, folder_id, item, trashed, shared, &group->second});
    };
    push(root, root_id, kNoEntry);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.group->size()) {
        on_path.erase(frame.folder_id);
        stack.pop_back();
        continue;
      }
      size_t at = (*frame.group)[frame.next++];
      bool item_trashed =
          frame.item == kNoEntry ? frame.root_trashed : entries_[frame.item].IsTrashed;
      bool item_shared =
          frame.item == kNoEntry ? frame.root_shared : entries_[frame.item].IsSharedWithMe;
      BackupFileSnapshot& entry = entries_[at];
      if (item_trashed)
        entry.IsTrashed = true;
      if (item_shared)
        entry.IsSharedWithMe = true;
      RuvDriveNode* placed = frame.node ? Place(*frame.node, at) : nullptr;
      if (entry.IsFolder) {
        std::string id = entry.FileId.value_or("");
        push(placed, id, at);  // `frame` may move: not used after this
      }
    }
  }

  // Adds the entry below the folder node unless a child of the same id stays; the node that now
  // stands for the entry, or null when it stays outside the tree.
  RuvDriveNode* Place(RuvDriveNode& folder, size_t at) {
    const BackupFileSnapshot& entry = entries_[at];
    auto& children = children_of_[&folder];
    std::string id = entry.FileId.value_or("");
    auto existing = children.find(id);
    if (existing == children.end()) {
      RuvDriveNode& node = folder.AddChild(entry);
      children.emplace(std::move(id), &node);
      entry_of_[&node] = at;
      return &node;
    }
    RuvDriveNode& child = *existing->second;
    if (entries_[entry_of_.at(&child)].Version >= entry.Version)
      return nullptr;
    // The newer entry takes the child's place; what was placed below the older one goes.
    Forget(child);
    child.TruncateChildren(0);
    child.Value = entry;
    entry_of_[&child] = at;
    return &child;
  }

  void Forget(RuvDriveNode& node) {
    std::vector<RuvDriveNode*> below;
    RuvDriveTree::CollectFolderAndFiles(node, below);
    children_of_.erase(&node);
    for (RuvDriveNode* gone : below) {
      entry_of_.erase(gone);
      children_of_.erase(gone);
    }
  }

  std::vector<BackupFileSnapshot>& entries_;
  RuvDriveTree tree_;
  std::unordered_map<std::string, std::vector<size_t>> groups_;
  std::unordered_map<const RuvDriveNode*, size_t> entry_of_;
  std::unordered_map<const RuvDriveNode*, std::unordered_map<std::string, RuvDriveNode*>>
      children_of_;
};

bool IsPairingRootId(const std::string& id, const std::string& root_folder_id) {
  return id == Task4Drive::kTopFolderId || id == root_folder_id || id == Task4Drive::kComputers ||
         id == Task4Drive::kSharedWithMe;
}

}  // namespace

std::string Task4Drive::GetItemParent(const records::DriveFile& file, bool shared) {
  if (file.Parents && !file.Parents->empty())
    return file.Parents->front();
  std::string parent = shared ? kSharedWithMe : kComputers;
  LogTrace("Update #" + file.Id.value_or("") + " " + file.Name.value_or("") +
           "'s parent folder to " + parent);
  return parent;
}

std::vector<BackupFileSnapshot> Task4Drive::CreateInitialSnapshots(
    std::vector<records::DriveFile>& files) {
  std::vector<BackupFileSnapshot> entries;
  entries.reserve(files.size());
  for (records::DriveFile& file : files) {
    bool shared = file.OwnedByMe.has_value() && !*file.OwnedByMe && BackupSharedWithMe;
    std::string parent = GetItemParent(file, shared);
    if (!file.Parents || file.Parents->empty())
      file.Parents = std::vector<std::string>{parent};
    BackupFileSnapshot entry;
    entry.Name = file.Name;
    entry.IsFolder = file.MimeType == google::kFolderMimeType;
    entry.FileId = file.Id;
    entry.FolderId = parent;
    entry.Version = file.Version.value_or(0);
    entry.IsTrashed = file.Trashed.value_or(false);
    entry.IsStarred = file.Starred.value_or(false);
    entry.IsSharedWithMe = shared;
    entries.push_back(std::move(entry));
  }
  // An item whose parent folder the listing lacks (a file shared out of a folder that is not)
  // would be reached by no walk: it is placed like an item without parent.
  std::unordered_set<std::string> folders = {kComputers, kSharedWithMe};
  if (!RootFolderId.empty())
    folders.insert(RootFolderId);
  for (const BackupFileSnapshot& entry : entries) {
    if (entry.IsFolder)
      folders.insert(entry.FileId.value_or(""));
  }
  for (size_t at = 0; at < entries.size(); ++at) {
    BackupFileSnapshot& entry = entries[at];
    if (folders.contains(entry.FolderId.value_or("")))
      continue;
    const records::DriveFile& file = files[at];
    bool shared = file.OwnedByMe.has_value() && !*file.OwnedByMe && BackupSharedWithMe;
    std::string parent = shared ? kSharedWithMe : kComputers;
    LogDebug("Parent folder #" + entry.FolderId.value_or("") + " of #" + file.Id.value_or("") +
             " " + file.Name.value_or("") + " is not listed; placed under " + parent);
    entry.FolderId = parent;
    entry.IsSharedWithMe = shared;
  }
  return entries;
}

std::vector<records::DriveFile> Task4Drive::PrePairFileList(
    std::vector<records::DriveFile>& files) {
  std::vector<records::DriveFile> downloads;
  if (files.empty()) {
    SnapshotChanged = PreviousSnapshotId == 0 || !PreviousSnapshotKeys.empty();
    LogInfo("No files to process");
    return downloads;
  }
  listed_versions_ = ListedVersions(files, 0);
  std::vector<BackupFileSnapshot> entries = CreateInitialSnapshots(files);
  PairingTree tree(entries, RootFolderId);

  std::vector<BackupFileSnapshot> snapshot;
  std::vector<catalogue::BackupFile> folder_versions;
  std::unordered_set<size_t> taken;           // entries reached twice give one row
  std::unordered_set<std::string> new_keys;   // a folder version is written once
  std::unordered_set<std::string> new_files;  // an item goes once per run
  // The stored versions read once; should that fail, each key is asked for.
  std::optional<std::unordered_set<std::string>> stored = DrivesDb->StoredVersionKeys();
  versions_at_start_ = !stored || !stored->empty();
  auto is_stored = [&](const std::string& key) {
    return stored ? stored->contains(key) : DrivesDb->BackupFileExists(key);
  };
  std::vector<std::pair<RuvDriveNode*, size_t>> walk = tree.Walk();
  // A file listed under two folders with two versions (moved while the listing was paged) keeps
  // only its newest: one version goes per run, and no entry may name a version left unstored.
  std::unordered_map<std::string, int64_t> newest;
  for (const auto& [node, at] : walk) {
    if (at != kNoEntry && !node->Value.IsFolder) {
      auto [it, added] = newest.try_emplace(node->Value.FileId.value_or(""), node->Value.Version);
      if (!added && it->second < node->Value.Version)
        it->second = node->Value.Version;
    }
  }
  for (auto& [node, at] : walk) {
    const BackupFileSnapshot& e = node->Value;
    std::string id = e.FileId.value_or("");
    if (at == kNoEntry || IsPairingRootId(id, RootFolderId) || !taken.insert(at).second)
      continue;
    if (!e.IsFolder && e.Version < newest[id]) {
      LogDebug("Older version listed again: #" + id + " | " + e.Name.value_or("") +
               " | Ver.: " + std::to_string(e.Version) + " | ");
      continue;
    }
    // The entry's own listing item: the first of its id unless the tree kept a later, higher
    // version, whose version the snapshot then names.
    const records::DriveFile& f = files[at];
    if (!e.IsFolder && IsDriveFileFiltered(f)) {
      ++FilteredCount;
      continue;
    }
    snapshot.push_back(e);
    std::string key = e.UniqueIndexed();
    LogTrace("Saving to snapshot: #" + id + " | " + e.Name.value_or("") +
             " | Ver.: " + std::to_string(e.Version) + " ");
    if (is_stored(key))
      continue;
    if (e.IsFolder) {
      if (!new_keys.insert(key).second)
        continue;
      catalogue::BackupFile version = DriveVersionRecord(f);
      version.FileId = e.FileId;
      version.Version = e.Version;
      version.Name = e.Name;
      version.md5Checksum = std::string();
      folder_versions.push_back(std::move(version));
      LogDebug("Backing up folder: #" + id + " | " + e.Name.value_or("") +
               " | Ver.: " + std::to_string(e.Version) + " | ");
    } else if (new_files.insert(id).second) {
      downloads.push_back(f);
      LogDebug("File to be backed up: #" + id + " | " + e.Name.value_or("") +
               " | Ver.: " + std::to_string(e.Version) + " | ");
    }
  }

  if (PreviousSnapshotId == 0) {
    SnapshotChanged = true;
  } else {
    std::unordered_set<std::string> keys;
    for (const BackupFileSnapshot& e : snapshot)
      keys.insert(e.UniqueIndexed());
    SnapshotChanged = keys != PreviousSnapshotKeys;
  }

  // SaveChangesToDatabase.
  if (!snapshot.empty()) {
    int32_t saved = SnapshotDb->InsertSnapshots(snapshot);
    if (saved != static_cast<int32_t>(snapshot.size()))
      throw std::runtime_error("Save to snapshot failed: " + SnapshotDb->LastErrorMsg());
    SnapshotItemCount = saved;
    LogInfo(std::to_string(saved) + " item(s) saved to snapshot");
  }
  if (!folder_versions.empty()) {
    int32_t stored = DrivesDb->InsertBackupFiles(folder_versions);
    if (stored != static_cast<int32_t>(folder_versions.size()))
      throw std::runtime_error("Save folder versions failed: " + DrivesDb->LastErrorMsg());
    StoredVersionCount = stored;
    if (stored > 0)
      SnapshotChanged = true;
    LogInfo(std::to_string(stored) + " folder(s) backed up");
  }
  LogInfo(std::to_string(downloads.size()) + " file(s) to be backed up");
  return downloads;
}

bool Task4Drive::FilterFile(const records::DriveFile& file) const {
  for (const DriveFilterExpression& expression : FilterExpressions) {
    if (expression.Evaluate(file))
      return true;
  }
  return false;
}

bool Task4Drive::IsDriveFileFiltered(const records::DriveFile& file) {
  std::string id = file.Id.value_or("");
  std::string name = file.Name.value_or("");
  std::string mime = file.MimeType.value_or("");
  std::string warning;
  for (const std::string& unsupported : UnsupportedMimeTypes) {
    if (file.MimeType && mime == unsupported)
      warning = "Ignored unsupport mime type: #" + id + " " + name + " | " + mime;
  }
  if (FilterFile(file))
    warning = "Ignored by filter rules: #" + id + " " + name;
  bool owned = file.OwnedByMe.value_or(false);
  if (!owned && (!file.OwnedByMe.has_value() || !BackupSharedWithMe))
    warning = "Ignored shared file: #" + id + " " + name;
  if (warning.empty())
    return false;
  LogWarn(warning);
  return true;
}

}  // namespace backup
