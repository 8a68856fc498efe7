// The restore-tree row: a whole snapshot of 200,000 rows, 20,000 of them folders ten to a
// parent below the drive's root, chosen with IsAll; timed from opening the snapshot to the
// finished tree, which must hold every row.
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/app_catalogues_bench/app_catalogues_sides.h"
#include "bench/docdb_bench_support.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/ruv_drive_tree.h"

namespace app_catalogues_bench {
namespace {

constexpr int32_t kTreeRows = 200000;
constexpr int32_t kTreeFolders = 20000;
constexpr int32_t kSnapshotNumber = 1700000000;
constexpr const char* kRootId = "root-folder";

std::string FolderIdOf(int32_t f) {
  return f < 0 ? kRootId : "folder" + std::to_string(f);
}

std::vector<catalogue::BackupFileSnapshot> TreeRows() {
  std::vector<catalogue::BackupFileSnapshot> rows(kTreeRows);
  for (int32_t i = 0; i < kTreeRows; ++i) {
    catalogue::BackupFileSnapshot& row = rows[i];
    if (i < kTreeFolders) {
      row.FileId = FolderIdOf(i);
      row.FolderId = FolderIdOf(i == 0 ? -1 : (i - 1) / 10);
      row.IsFolder = true;
      row.Name = "Folder " + std::to_string(i);
    } else {
      row.FileId = "file" + std::to_string(i);
      row.FolderId = FolderIdOf(i % kTreeFolders);
      row.Version = 1 + i % 7;
      row.Name = "Document " + std::to_string(i) + ".pdf";
    }
  }
  return rows;
}

}  // namespace

double DriveRestoreTreeMilliseconds(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  const std::string domain = "bench.example.com", user = "100000000000000001";
  {
    catalogue::DBUserDriveSnapshot snapshot(root.string(), domain, user, "", kSnapshotNumber);
    std::vector<catalogue::BackupFileSnapshot> rows = TreeRows();
    if (!snapshot.OpenDB() || snapshot.InsertSnapshots(rows) != kTreeRows)
      throw std::runtime_error("the snapshot was not written");
    snapshot.CloseDB();
  }
  int64_t nodes = 0;
  double elapsed = docdb_bench::Milliseconds([&] {
    catalogue::DBUserDriveSnapshot snapshot(root.string(), domain, user, "", kSnapshotNumber);
    catalogue::BackupFileSnapshot top;
    top.FileId = kRootId;
    top.IsFolder = true;
    catalogue::RuvDriveTree tree(top);
    catalogue::RestoreSelection selection;
    selection.IsAll = true;
    if (!snapshot.OpenDB() || !snapshot.GetRestoreFiles(kRootId, tree, selection))
      throw std::runtime_error("GetRestoreFiles failed");
    snapshot.CloseDB();
    catalogue::RuvDriveTree::GetNodes(tree.Root(), nodes);
  });
  if (nodes != kTreeRows + 1)
    throw std::runtime_error("the tree holds " + std::to_string(nodes) + " nodes");
  return elapsed;
}

}  // namespace app_catalogues_bench
