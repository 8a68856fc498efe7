#include "backup/drive_row_group.h"

#include <algorithm>
#include <utility>

namespace backup {

DriveRowGroup::DriveRowGroup(Commit commit, Ended ended, Limits limits, Barrier barrier)
    : commit_(std::move(commit)),
      ended_(std::move(ended)),
      limits_(limits),
      barrier_(std::move(barrier)),
      watch_([this](std::stop_token stop) { WatchAge(stop); }) {}

DriveRowGroup::~DriveRowGroup() {
  watch_.request_stop();
  if (watch_.joinable())
    watch_.join();
}

void DriveRowGroup::Add(DriveRowItem item) {
  std::unique_lock lock(mutex_);
  if (held_.empty()) {
    first_at_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }
  held_.push_back(std::move(item));
  if (held_.size() >= limits_.MaxItems)
    CommitHeld(lock);
}

void DriveRowGroup::Flush() {
  std::unique_lock lock(mutex_);
  CommitHeld(lock);
}

void DriveRowGroup::FlushIfHeld(const std::function<bool(const catalogue::BackupFile&)>& reads) {
  std::unique_lock lock(mutex_);
  if (std::any_of(held_.begin(), held_.end(),
                  [&](const DriveRowItem& item) { return reads(item.Version); }))
    CommitHeld(lock);
}

void DriveRowGroup::CommitHeld(std::unique_lock<std::mutex>&) {
  if (held_.empty())
    return;
  std::vector<DriveRowItem> group = std::move(held_);
  held_.clear();
  bool committed = false;
  try {
    committed = (!barrier_ || barrier_()) && commit_(group);
  } catch (const std::exception&) {
    // The commit functions log their own failures; the items are not stored either way.
  }
  for (DriveRowItem& item : group)
    ended_(item, committed);
}

void DriveRowGroup::WatchAge(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (held_.empty()) {
      changed_.wait(lock, stop, [&] { return !held_.empty(); });
      continue;
    }
    const auto due = first_at_ + limits_.MaxAge;
    // A group committed and begun again meanwhile has a later due time: wait for that one.
    changed_.wait_until(lock, stop, due, [&] { return first_at_ + limits_.MaxAge != due; });
    if (!stop.stop_requested() && !held_.empty() &&
        std::chrono::steady_clock::now() >= first_at_ + limits_.MaxAge)
      CommitHeld(lock);
  }
}

}  // namespace backup
