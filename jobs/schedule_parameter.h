#pragma once
// One command of the job engine's queue: what to do (RuvMethod), for which domain, with its
// cron text, restore job JSON or reason. Plain data, copied freely.
#include <cstdint>
#include <string>
#include <string_view>

namespace jobs {

enum class RuvMethod : int32_t {
  BackupAddSchedule = 10,
  BackupUpdateSchedule = 12,
  BackupCancel = 14,
  BackupRunImmediately = 16,
  BackupStop = 18,
  RestoreAddSchedule = 20,
  RestoreAddTask = 24,
  RestoreCancel = 26,
  RestoreStop = 28,
  StopAllSchedules = 30,
  RestartWebServer = 200,
};

// The member name ("BackupCancel"); the number as text for a code outside the enumeration.
std::string RuvMethodName(RuvMethod method);

class ScheduleParameter {
 public:
  const std::string& Domain() const { return domain_; }
  // Stored lower-cased with culture-invariant (ASCII) rules.
  void SetDomain(std::string_view domain);

  std::string Parameters;  // cron text, restore job JSON, or empty
  std::string Reason;
  RuvMethod JobType = RuvMethod::BackupAddSchedule;
  int32_t Id = 0;  // a stamp of the producer; never acted on

  // "Backup <domain>" for codes below 20, otherwise "Restore <domain>".
  std::string GetJobName() const;

 private:
  std::string domain_;
};

}  // namespace jobs
