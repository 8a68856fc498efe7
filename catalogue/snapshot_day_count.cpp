/*
 * Renders the value as one line of text, the counter in decimal.
 */
#include "catalogue/snapshot_day_count.h"

namespace catalogue {

std::string SnapshotDayCount::ToString() const {
  return "SnapshotDayCount { TimeYMD = " + TimeYMD.value_or("") +
         ", Counter = " + std::to_string(Counter) + " }";
}

}  // namespace catalogue
