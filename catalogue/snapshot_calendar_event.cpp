/*
 * Runs the three texts together: cal, ev1 and e7 give calev1e7.
 */
#include "catalogue/snapshot_calendar_event.h"

namespace catalogue {

std::string SnapshotCalendarEvent::UniqueIndexed() const {
  return ParentId.value_or(std::string()) + Id.value_or(std::string()) +
         Etag.value_or(std::string());
}

}  // namespace catalogue
