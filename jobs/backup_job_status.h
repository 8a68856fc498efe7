#pragma once
// The finished users and shared drives of a run, one status each, from which the run's status
// comes. Thread-safe: one monitor around every operation.
#include <mutex>
#include <string>
#include <unordered_map>

#include "catalogue/catalogue_enums.h"

namespace jobs {

struct BackupDetailStatusSnapshot {
  std::string RelatedID;  // the user's or the shared drive's id
  std::string StatusMsg;
  catalogue::BackupRestoreStatus Status = catalogue::BackupRestoreStatus::Pending;
};

class BackupJobStatus {
 public:
  // Keeps an entry already held for the same related id.
  void Add(BackupDetailStatusSnapshot snapshot);
  // The run's status and text by the status rule over every entry (10 "Success" without any);
  // the related id is empty.
  BackupDetailStatusSnapshot GetStatusResult() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, BackupDetailStatusSnapshot> snapshots_;
};

}  // namespace jobs
