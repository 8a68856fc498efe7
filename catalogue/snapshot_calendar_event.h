#pragma once
// An event of a calendar snapshot. Plain data; its key (calendar, event id and etag run
// together) names one version of the event, in snapshots and in restore selections.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

class SnapshotCalendarEvent {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText ParentId;
  OptionalText Id;
  OptionalText Etag;
  OptionalText Summary;
  OptionalText TimeRange;
  DateTime CreatedAt;

  // ParentId + Id + Etag without separator; absent texts count as empty.
  std::string UniqueIndexed() const;
};

}  // namespace catalogue
