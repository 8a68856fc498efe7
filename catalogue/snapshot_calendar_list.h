#pragma once
// A calendar of a calendar snapshot. Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class SnapshotCalendarList {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText Id;
  OptionalText Summary;
  DateTime Updated;
};

}  // namespace catalogue
