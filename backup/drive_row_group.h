#pragma once
// The catalogue rows of a task's stored items, held in memory and committed in groups: a group
// is committed when it reaches its item limit, when its first item is older than its age limit,
// and at Flush (the task's end, its cancellation, before a read of rows it may hold). Callers add
// an item only once its objects are stored, so a crash loses at most the rows of one group and
// the next run stores those items again under the same object names. Before each commit the
// barrier makes the group's objects durable (deferred saves); a failed barrier ends the group's
// items as not committed, without a commit. One mutex: the transfer
// threads hand their rows to one group, and a commit (rows only, never a Google or storage call)
// runs while the others wait. Safe to use from several threads at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/local_index_file.h"

namespace backup {

struct DriveRowItem {
  catalogue::BackupFile Version;
  // The metadata object's row in the local index, when this item stored one.
  std::optional<catalogue::LocalIndexFile> Indexed;
  std::string Tag;  // the transfer's log tag
  // Set by a commit that found the version recorded already (its rows are left as they are).
  bool AlreadyStored = false;
};

class DriveRowGroup {
 public:
  struct Limits {
    size_t MaxItems = 256;
    std::chrono::milliseconds MaxAge{1000};
  };
  // Writes the rows of every item in the task's own transactions; true when all are committed.
  using Commit = std::function<bool(std::vector<DriveRowItem>&)>;
  // Told of each item once its group ended: committed, or not stored.
  using Ended = std::function<void(DriveRowItem&, bool committed)>;
  // Makes the objects stored so far durable; true when it did. None: they are on return.
  using Barrier = std::function<bool()>;

  // The functions run under the group's mutex and must not call back into the group.
  DriveRowGroup(Commit commit, Ended ended, Limits limits, Barrier barrier = {});
  // Ends the age watch; rows still held are not committed (the next run stores them again).
  ~DriveRowGroup();
  DriveRowGroup(const DriveRowGroup&) = delete;
  DriveRowGroup& operator=(const DriveRowGroup&) = delete;

  // Holds the item's rows; commits the group when this item fills it.
  void Add(DriveRowItem item);
  // Commits what is held.
  void Flush();
  // Commits what is held when any held version row satisfies `reads`, so that a read of the
  // catalogue that follows sees it.
  void FlushIfHeld(const std::function<bool(const catalogue::BackupFile&)>& reads);

 private:
  void CommitHeld(std::unique_lock<std::mutex>& lock);
  void WatchAge(std::stop_token stop);

  Commit commit_;
  Ended ended_;
  Limits limits_;
  Barrier barrier_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<DriveRowItem> held_;
  std::chrono::steady_clock::time_point first_at_;
  std::jthread watch_;  // last: it uses every member above
};

}  // namespace backup
