#pragma once
// The bandwidth throttling settings: limits inside and outside the work-hour window. The rates
// are exact decimals in megabits per second (1 Mbps = 125,000 bytes per second).
#include <cstdint>
#include <optional>
#include <vector>

#include "host/exact_decimal.h"

namespace host {

struct ThrottlingSettings {
  bool WorkHoursEnabled = false;
  ExactDecimal WorkHoursMbps = 50;
  bool NonWorkHoursEnabled = false;
  ExactDecimal NonWorkHoursMbps = 300;
  // Sunday 0 ... Saturday 6; absent fails validation.
  std::optional<std::vector<int32_t>> WorkDays = std::vector<int32_t>{1, 2, 3, 4, 5};
  int32_t WorkStartMinutes = 540;
  int32_t WorkEndMinutes = 1020;

  // Throws std::invalid_argument with the administrator's message when the record is unusable.
  void Validate() const;
};

}  // namespace host
