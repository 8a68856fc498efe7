/*
 * Keeps two maps of values under one mutex, with a background thread that purges expired entries.
 * Reads and writes check the disposed flag under the lock before touching a map. Raw-key reads try
 * the expiring map first and fall back to the permanent one. Disposal sets the flag, empties both
 * maps, wakes the thread and joins it.
 */
#include "catalogue/ruv_key_val_storage.h"

#include <vector>

namespace catalogue {
namespace {

const char* CategoryName(RuvVariables category) {
  switch (category) {
    case RuvVariables::NextBackupTimes:
      return "NextBackupTimes";
    case RuvVariables::AllDomains:
      return "AllDomains";
    case RuvVariables::AllUsers:
      return "AllUsers";
    case RuvVariables::LowDiskSpaceWarning:
      return "LowDiskSpaceWarning";
  }
  return "";
}

}  // namespace

RuvKeyValStorage& RuvKeyValStorage::Instance() {
  static RuvKeyValStorage instance;  // initialised once, also under concurrent first use
  return instance;
}

// The thread uses the mutex, the maps and the flag as soon as it starts, so it must stay the last
// member declared.
RuvKeyValStorage::RuvKeyValStorage(Clock now, std::chrono::milliseconds purge_every)
    : now_(std::move(now)), purge_thread_([this, purge_every] { RunPurge(purge_every); }) {}

RuvKeyValStorage::~RuvKeyValStorage() {
  Dispose();
}

// AllUsers with sub-key x gives AllUsers:x, a raw key under which GetRaw and Del also reach the
// permanent entry.
std::string RuvKeyValStorage::BuildKey(RuvVariables category, const std::string& sub_key) {
  return std::string(CategoryName(category)) + ":" + sub_key;
}

void RuvKeyValStorage::CheckDisposed() const {
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
}

void RuvKeyValStorage::SetAny(RuvVariables category, const std::string& sub_key, std::any value) {
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
  permanent_[BuildKey(category, sub_key)] = std::move(value);
}

std::optional<std::any> RuvKeyValStorage::GetAny(RuvVariables category,
                                                 const std::string& sub_key) const {
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
  auto it = permanent_.find(BuildKey(category, sub_key));
  if (it == permanent_.end())
    return std::nullopt;
  return it->second;
}

bool RuvKeyValStorage::Exists(RuvVariables category, const std::string& sub_key) const {
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
  return permanent_.count(BuildKey(category, sub_key)) != 0;
}

void RuvKeyValStorage::SetExAny(const std::string& key, std::any value, int32_t lifetime_seconds) {
  // The clock is supplied by the caller, so it is read before locking; one that used this store
  // would otherwise deadlock.
  auto expires = now_() + std::chrono::seconds(lifetime_seconds);
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
  expiring_[key] = CacheItem{std::move(value), expires};
}

std::optional<std::any> RuvKeyValStorage::GetRaw(const std::string& key) {
  auto now = now_();
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
  if (key.empty())
    return std::nullopt;
  if (auto it = expiring_.find(key); it != expiring_.end()) {
    // An entry is still live at the exact moment of expiry: stored at 12:00:00 for 60 seconds, it
    // is returned at 12:01:00 and dropped by a later read.
    if (!(it->second.ExpiresAt < now))
      return it->second.Value;
    expiring_.erase(it);
  }
  if (auto it = permanent_.find(key); it != permanent_.end())
    return it->second;
  return std::nullopt;
}

bool RuvKeyValStorage::Del(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (disposed_)
    throw ObjectDisposedException("RuvKeyValStorage");
  if (key.empty())
    return false;
  bool removed = expiring_.erase(key) != 0;
  // The erase stands left of the || so that it runs even when the expiring half held the key.
  removed = permanent_.erase(key) != 0 || removed;
  return removed;
}

void RuvKeyValStorage::CleanupExpiredItems() {
  auto now = now_();
  std::lock_guard lock(mutex_);
  // Returns quietly instead of throwing, as an exception leaving the purge thread would end the
  // process.
  if (disposed_)
    return;
  for (auto it = expiring_.begin(); it != expiring_.end();) {
    it = it->second.ExpiresAt < now ? expiring_.erase(it) : std::next(it);
  }
}

void RuvKeyValStorage::RunPurge(std::chrono::milliseconds every) {
  std::unique_lock lock(mutex_);
  while (!disposed_) {
    if (purge_wake_.wait_for(lock, every, [&] { return disposed_; }))
      break;
    // CleanupExpiredItems takes the same non-recursive mutex, so keeping it here would deadlock.
    lock.unlock();
    CleanupExpiredItems();
    lock.lock();
  }
}

void RuvKeyValStorage::Dispose() {
  {
    std::lock_guard lock(mutex_);
    if (disposed_)
      return;
    disposed_ = true;
    permanent_.clear();
    expiring_.clear();
  }
  purge_wake_.notify_all();
  // Joined outside the lock, because the purge thread needs the mutex to see the flag and leave; a
  // thread cannot join itself.
  if (purge_thread_.joinable() && purge_thread_.get_id() != std::this_thread::get_id()) {
    purge_thread_.join();
  }
}

}  // namespace catalogue
