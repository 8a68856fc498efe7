/*
 * Counts whole months and years from calendar fields; the time of day has no influence.
 */
#include "docdb/document/date_extensions.h"

namespace docdb {

int32_t DateExtensions::MonthDifference(const DateTime& start, const DateTime& end) {
  int months = (end.Year() * 12 + end.Month()) - (start.Year() * 12 + start.Month());
  double days_in_month =
      static_cast<double>(end.AddMonths(1).Ticks() - end.Ticks()) / DateTime::kTicksPerDay;
  // 31 January to 28 February gives 1 + (28 - 31) / 28 = 0.89, which truncates to 0.
  double difference = months + (end.Day() - start.Day()) / days_in_month;
  return static_cast<int32_t>(difference);
}

int32_t DateExtensions::YearDifference(const DateTime& start, const DateTime& end) {
  int years = end.Year() - start.Year();
  if (end.Month() < start.Month() || (end.Month() == start.Month() && end.Day() < start.Day())) {
    --years;
  }
  return years;
}

}  // namespace docdb
