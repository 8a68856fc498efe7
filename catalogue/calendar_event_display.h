#pragma once
// What the web console shows of one stored event: six texts, each ready to be placed in the page
// as markup (every value from the event HTML-encoded; the only markup is the "<br>" of a line
// break in the description). A value record, equal when all six texts are.
#include <string>

namespace catalogue {

struct CalendarEventDisplay {
  std::string CreatedTime;
  std::string Summary;
  std::string StartTime;
  std::string EndTime;
  std::string Recurrence;
  std::string Description;

  bool operator==(const CalendarEventDisplay&) const = default;
};

}  // namespace catalogue
