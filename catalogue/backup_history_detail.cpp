/*
 * Totals a backup's counts and sizes per service unless a non-zero total is already held, and
 * guards its earliest time with a shared mutex made on first use.
 */
#include "catalogue/backup_history_detail.h"

#include <mutex>

namespace catalogue {

int32_t BackupHistoryDetail::TotalCount() const {
  if (total_count_ != 0)
    return total_count_;
  // Widening the first operand makes the whole sum run in 64 bits; only the cast below narrows it.
  int64_t sum = int64_t{DriveFileCount} + MailCount + TaskCount + CalendarCount + ContactCount;
  return static_cast<int32_t>(sum);
}

int64_t BackupHistoryDetail::TotalSize() const {
  if (total_size_ != 0)
    return total_size_;
  return DriveTotalSize + MailTotalSize + TaskTotalSize + CalendarTotalSize + ContactTotalSize;
}

BackupHistoryDetail::EarliestTime& BackupHistoryDetail::EarliestTime::operator=(
    const EarliestTime& other) {
  if (this != &other) {
    DateTime value = other.Get();  // never both locks at once: no order to keep between records
    std::unique_lock lock(Lock());
    value_ = value;
  }
  return *this;
}

DateTime BackupHistoryDetail::EarliestTime::Get() const {
  std::shared_lock lock(Lock());
  return value_;
}

void BackupHistoryDetail::EarliestTime::KeepEarliest(DateTime value) {
  std::unique_lock lock(Lock());
  // Zero ticks stand for no time yet, so the first value replaces them although it is later.
  if (value_.Ticks() == 0 || value < value_)
    value_ = value;
}

std::shared_mutex& BackupHistoryDetail::EarliestTime::Lock() const {
  std::shared_mutex* lock = lock_.load(std::memory_order_acquire);
  if (lock != nullptr)
    return *lock;
  // Whichever thread publishes first wins; the others drop theirs.
  auto* made = new std::shared_mutex();
  if (lock_.compare_exchange_strong(lock, made, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
    return *made;
  delete made;
  // The failed exchange has loaded the winner's mutex into lock, so it is not null here.
  return *lock;
}

}  // namespace catalogue
