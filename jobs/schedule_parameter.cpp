#include "jobs/schedule_parameter.h"

namespace jobs {

std::string RuvMethodName(RuvMethod method) {
  switch (method) {
    case RuvMethod::BackupAddSchedule:
      return "BackupAddSchedule";
    case RuvMethod::BackupUpdateSchedule:
      return "BackupUpdateSchedule";
    case RuvMethod::BackupCancel:
      return "BackupCancel";
    case RuvMethod::BackupRunImmediately:
      return "BackupRunImmediately";
    case RuvMethod::BackupStop:
      return "BackupStop";
    case RuvMethod::RestoreAddSchedule:
      return "RestoreAddSchedule";
    case RuvMethod::RestoreAddTask:
      return "RestoreAddTask";
    case RuvMethod::RestoreCancel:
      return "RestoreCancel";
    case RuvMethod::RestoreStop:
      return "RestoreStop";
    case RuvMethod::StopAllSchedules:
      return "StopAllSchedules";
    case RuvMethod::RestartWebServer:
      return "RestartWebServer";
  }
  return std::to_string(static_cast<int32_t>(method));
}

void ScheduleParameter::SetDomain(std::string_view domain) {
  domain_.assign(domain);
  for (char& c : domain_) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string ScheduleParameter::GetJobName() const {
  return (static_cast<int32_t>(JobType) < 20 ? "Backup " : "Restore ") + domain_;
}

}  // namespace jobs
