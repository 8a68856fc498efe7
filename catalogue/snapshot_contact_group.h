#pragma once
// A contact group of a contact snapshot. Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class SnapshotContactGroup {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText ResourceName;
  OptionalText Name;
  OptionalText FormattedName;
  OptionalText GroupType;
};

}  // namespace catalogue
