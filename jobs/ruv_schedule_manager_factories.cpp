// The real schedules behind the manager's factories.
#include "jobs/ruv_backup_schedule.h"
#include "jobs/ruv_restore_schedule.h"
#include "jobs/ruv_schedule_manager_core.h"

namespace jobs {

// Each factory is checked separately, so a caller can replace one and keep the other's default.
// The Core constructor stores the result as const, so AddSchedule can call either factory without
// testing for an empty one.
RuvScheduleManager::Options RuvScheduleManager::Core::WithDefaultSchedules(Options options) {
  if (!options.create_backup_schedule) {
    options.create_backup_schedule = [](const ScheduleParameter& parameter) {
      return std::make_unique<RuvBackupSchedule>(parameter);
    };
  }
  if (!options.create_restore_schedule) {
    options.create_restore_schedule = [](const ScheduleParameter& parameter) {
      return std::make_unique<RuvRestoreSchedule>(parameter);
    };
  }
  return options;
}

}  // namespace jobs
