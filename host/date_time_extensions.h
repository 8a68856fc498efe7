#pragma once
// Short date-time texts for the console's lists, relative to now. They compare the readings of
// the given date-time and of now, whatever their kinds, and use fixed English month names: the
// machine's locale never shows. The overloads without `now` read the current local time.
#include <string>

#include "host/date_time.h"

namespace host {

class DateTimeExtensions {
 public:
  // "Today", a month's short name or the year: the section a snapshot is listed under.
  static std::string SepKey(const DateTime& d);
  static std::string SepKey(const DateTime& d, const DateTime& now);

  // " - " for no value, "A minute ago", "<m> minutes ago" or "MM-dd HH:mm".
  static std::string ToPrettyDateTime(const DateTime& d);
  static std::string ToPrettyDateTime(const DateTime& d, const DateTime& now);

  // "HH:mm" today, "MMM dd HH:mm" this year, else "MMM dd, yyyy".
  static std::string ReadableTime(const DateTime& d);
  static std::string ReadableTime(const DateTime& d, const DateTime& now);

  // "hh:mm AM/PM" today, "MMM d" this year, else "M/d/yy".
  static std::string ReadableTimeEx(const DateTime& d);
  static std::string ReadableTimeEx(const DateTime& d, const DateTime& now);
};

}  // namespace host
