#pragma once
// The number of snapshots taken on one day, as the console's calendar shows them. A value:
// equal when both members are equal (the day compared ordinally).
#include <cstdint>
#include <string>
#include <utility>

#include "catalogue/stored_values.h"

namespace catalogue {

struct SnapshotDayCount {
  OptionalText TimeYMD;
  int32_t Counter = 0;

  SnapshotDayCount(OptionalText time_ymd, int32_t counter)
      : TimeYMD(std::move(time_ymd)), Counter(counter) {}

  // "SnapshotDayCount { TimeYMD = <day>, Counter = <n> }"; an absent day shows as nothing.
  std::string ToString() const;

  friend bool operator==(const SnapshotDayCount&, const SnapshotDayCount&) = default;
};

}  // namespace catalogue
