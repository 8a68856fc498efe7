/*
 * Joins run times with commas in the order given; an empty list gives an empty text.
 */
#include "catalogue/snapshot_log_rows.h"

namespace catalogue::snapshot_log_rows {

std::string JoinRunTimes(const std::vector<int32_t>& run_times) {
  std::string text;
  for (int32_t id : run_times) {
    if (!text.empty())
      text += ",";
    text += std::to_string(id);
  }
  return text;
}

}  // namespace catalogue::snapshot_log_rows
