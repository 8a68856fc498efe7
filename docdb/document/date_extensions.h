#pragma once
// Calendar differences between two date-times, as the date-difference function counts them.
#include <cstdint>

#include "docdb/document/date_time.h"

namespace docdb {

struct DateExtensions {
  // Whole months from start to end: the calendar months between them plus the day difference as
  // a fraction of the month that follows end, truncated toward zero.
  static int32_t MonthDifference(const DateTime& start, const DateTime& end);
  // Whole years from start to end (one fewer when end's month and day come before start's).
  static int32_t YearDifference(const DateTime& start, const DateTime& end);
};

}  // namespace docdb
