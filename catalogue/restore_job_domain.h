#pragma once
// One restore job of a domain. Parallel restore workers count errors and uploaded bytes on the
// same record, so those two are atomic; every other member is plain data. Copies take the
// counters' values at the moment of the copy.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/catalogue_enums.h"
#include "catalogue/copyable_atomic.h"
#include "catalogue/restore_task.h"
#include "catalogue/stored_values.h"
#include "google/google_app.h"

namespace catalogue {

class RestoreJobDomain {
 public:
  int32_t TID = 0;  // the key; 0 until stored
  OptionalText Summary = std::string();
  google::GOOGLE_APP App = google::GOOGLE_APP::CALENDARS;
  std::optional<RestoreTask> TaskJson;  // stored as an embedded document
  DateTime CreatedAt;
  DateTime StartAt;
  int32_t Duration = 0;
  BackupRestoreStatus Status = BackupRestoreStatus::Pending;
  int32_t TotalFiles = 0;
  int32_t DoneFiles = 0;

  int32_t TotalError() const { return total_error_.Load(); }
  void SetTotalError(int32_t value) { total_error_.Store(value); }
  void IncrementTotalError() { total_error_.FetchAdd(1); }

  int64_t UploadSize() const { return upload_size_.Load(); }
  void SetUploadSize(int64_t value) { upload_size_.Exchange(value); }
  void AddUploadSize(int64_t bytes) { upload_size_.FetchAdd(bytes); }

 private:
  CopyableAtomic<int32_t> total_error_;
  CopyableAtomic<int64_t> upload_size_;
};

}  // namespace catalogue
