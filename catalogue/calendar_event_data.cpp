/*
 * Joins the stored texts into the event's key and hands its JSON to iCalendarWriter, as an empty
 * string when Data is absent.
 */
#include "catalogue/calendar_event_data.h"

namespace catalogue {

std::string CalendarEventData::UniqueIndexed() const {
  // The field order matches the expressions in CalendarKeyIs and CalendarKeyIn; change them
  // together.
  return ParentId.value_or(std::string()) + Id.value_or(std::string()) +
         Etag.value_or(std::string());
}

std::string CalendarEventData::ToExport() const {
  return iCalendarWriter::JsonEvent2iCalendar(Data.value_or(std::string()));
}

std::string CalendarEventData::ToExport(const iCalendarWriter::Clock& now) const {
  return iCalendarWriter::JsonEvent2iCalendar(Data.value_or(std::string()), now);
}

}  // namespace catalogue
