/*
 * Checks the rates, then the days, then the times, and throws at the first broken rule, so one
 * message is reported even when several fields are wrong. The enabled flags are not consulted: a
 * rate must be valid even while its limit is off.
 */
#include "host/throttling_settings.h"

#include <set>
#include <stdexcept>

namespace host {

void ThrottlingSettings::Validate() const {
  const ExactDecimal low = *ExactDecimal::Parse("0.01");
  const ExactDecimal high = 1000000;
  for (const ExactDecimal& rate : {WorkHoursMbps, NonWorkHoursMbps}) {
    if (rate < low || rate > high) {
      throw std::invalid_argument("Bandwidth must be between 0.01 and 1,000,000 Mbps.");
    }
  }
  if (!WorkHoursMbps.HasAtMostDecimals(2) || !NonWorkHoursMbps.HasAtMostDecimals(2)) {
    throw std::invalid_argument("Bandwidth supports up to two decimal places.");
  }
  bool days_ok = WorkDays.has_value() && WorkDays->size() <= 7;
  if (days_ok) {
    // A repeat makes insert report false: {1, 2, 2} fails at its third value, while an empty list
    // passes.
    std::set<int32_t> seen;
    for (int32_t day : *WorkDays)
      days_ok = days_ok && day >= 0 && day <= 6 && seen.insert(day).second;
  }
  if (!days_ok) {
    throw std::invalid_argument(
        "Work days must contain distinct values from Sunday (0) to Saturday (6).");
  }
  auto in_day = [](int32_t m) { return m >= 0 && m <= 1439; };
  // The end may precede the start: 1320 to 360 passes.
  if (!in_day(WorkStartMinutes) || !in_day(WorkEndMinutes) || WorkStartMinutes == WorkEndMinutes) {
    throw std::invalid_argument("Select different start and end times between 00:00 and 23:59.");
  }
}

}  // namespace host
