#pragma once
// One user or one shared drive within a backup run. The tasks of one user run in parallel and
// each reports its start: StartAt keeps the earliest, under a reader-writer lock the record makes
// on first use. The totals fall back to the sums of the applications while they are 0. Copies
// are plain copies, the start time read under the source's lock; a copy has a lock of its own.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "catalogue/catalogue_enums.h"
#include "catalogue/stored_values.h"

namespace catalogue {

class BackupHistoryDetail {
 public:
  int32_t UID = 0;         // the key; 0 until stored
  int32_t BID = 0;         // the run
  OptionalText RelatedID;  // the user's id or the shared drive's id
  BackupRelatedType RelatedType = BackupRelatedType::User;
  OptionalText UserEmail;  // the user's primary address or the shared drive's name
  int32_t DriveFileCount = 0;
  int64_t DriveTotalSize = 0;
  int32_t MailCount = 0;
  int64_t MailTotalSize = 0;
  int32_t TaskCount = 0;
  int64_t TaskTotalSize = 0;
  int32_t CalendarCount = 0;
  int64_t CalendarTotalSize = 0;
  int32_t ContactCount = 0;
  int64_t ContactTotalSize = 0;
  int32_t ErrorCount = 0;
  int32_t Duration = 0;  // whole seconds, summed over the tasks
  BackupRestoreStatus Status = BackupRestoreStatus::Pending;
  OptionalText StatusMsg = std::string("Waiting for backup");

  // The smallest date-time until a start is given.
  DateTime StartAt() const { return start_at_.Get(); }
  // Takes value while no start is set (tick 0) or when it is earlier than the one held.
  void SetStartAt(DateTime value) { start_at_.KeepEarliest(value); }

  // The own total when it is not 0, else the sum of the five applications'.
  int32_t TotalCount() const;
  void SetTotalCount(int32_t value) { total_count_ = value; }
  int64_t TotalSize() const;
  void SetTotalSize(int64_t value) { total_size_ = value; }

 private:
  class EarliestTime {
   public:
    EarliestTime() = default;
    EarliestTime(const EarliestTime& other) : value_(other.Get()) {}
    EarliestTime& operator=(const EarliestTime& other);
    ~EarliestTime() { delete lock_.load(std::memory_order_acquire); }

    DateTime Get() const;
    void KeepEarliest(DateTime value);

   private:
    std::shared_mutex& Lock() const;

    DateTime value_;
    mutable std::atomic<std::shared_mutex*> lock_{nullptr};
  };

  EarliestTime start_at_;
  int32_t total_count_ = 0;
  int64_t total_size_ = 0;
};

}  // namespace catalogue
