/*
 * Turns a date-time into a short text whose form depends on how far it lies behind now. The
 * overloads without now read the clock once and pass that reading on, so one text is built from a
 * single moment. The others compare the age, and mostly the calendar fields too, with fixed
 * limits, and the first test that holds picks the form.
 */
#include "host/date_time_extensions.h"

#include <cstdio>

namespace host {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;

struct Fields {
  int year;
  unsigned month, day;
  int hour, minute;
  days date;  // days since the epoch, to compare calendar dates
};

Fields FieldsOf(const DateTime& d) {
  // Floor rather than a cast, so a reading before the epoch stays on its own date: 1969-12-31
  // 23:00 gives that date and hour 23, not 1970-01-01 and hour -1.
  auto date = std::chrono::floor<days>(d.clock);
  date::year_month_day ymd{date};
  date::hh_mm_ss time{std::chrono::floor<minutes>(d.clock - date)};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          date.time_since_epoch()};
}

// Negative when d lies ahead of now; such an age passes the upper limits tested below.
DateTime::Ticks Age(const DateTime& d, const DateTime& now) {
  return now.clock - d.clock;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// At most a day old and on today's date.
bool IsToday(const Fields& d, const Fields& now, DateTime::Ticks age) {
  return age <= hours(24) && d.date == now.date;
}

const char* MonthShortName(unsigned month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

}  // namespace

std::string DateTimeExtensions::SepKey(const DateTime& d) {
  return SepKey(d, DateTime::Now());
}

std::string DateTimeExtensions::SepKey(const DateTime& d, const DateTime& now) {
  Fields f = FieldsOf(d), n = FieldsOf(now);
  DateTime::Ticks age = Age(d, now);
  if (IsToday(f, n, age))
    return "Today";
  // The age limit keeps the same month of an earlier year out: on 15 March 2024, 3 March 2024
  // gives "Mar", while 15 March 2023, 366 days back, gives "2023".
  if (age < days(32) && f.month == n.month)
    return MonthShortName(f.month);
  return std::to_string(f.year);
}

std::string DateTimeExtensions::ToPrettyDateTime(const DateTime& d) {
  return ToPrettyDateTime(d, DateTime::Now());
}

std::string DateTimeExtensions::ToPrettyDateTime(const DateTime& d, const DateTime& now) {
  if (d.clock == DateTime::MinValue().clock)
    return " - ";
  auto age_minutes = std::chrono::duration_cast<minutes>(Age(d, now)).count();  // toward zero
  // 59 min 59 s was cut to 59 and still reads as minutes; a full 60 switches to the date. A
  // reading ahead of now gives zero or less and ends as "A minute ago".
  if (age_minutes >= 60) {
    Fields f = FieldsOf(d);
    return Format("%02u-%02u %02d:%02d", f.month, f.day, f.hour, f.minute);
  }
  if (age_minutes < 2)
    return "A minute ago";
  return std::to_string(age_minutes) + " minutes ago";
}

std::string DateTimeExtensions::ReadableTime(const DateTime& d) {
  return ReadableTime(d, DateTime::Now());
}

std::string DateTimeExtensions::ReadableTime(const DateTime& d, const DateTime& now) {
  Fields f = FieldsOf(d), n = FieldsOf(now);
  DateTime::Ticks age = Age(d, now);
  if (IsToday(f, n, age))
    return Format("%02d:%02d", f.hour, f.minute);
  // In a leap year the age can fail although the year matches: at noon on 31 December 2024, noon
  // on 1 January is exactly 365 days old and gets the form with the year.
  if (age < days(365) && f.year == n.year)
    return Format("%s %02u %02d:%02d", MonthShortName(f.month), f.day, f.hour, f.minute);
  return Format("%s %02u, %04d", MonthShortName(f.month), f.day, f.year);
}

std::string DateTimeExtensions::ReadableTimeEx(const DateTime& d) {
  return ReadableTimeEx(d, DateTime::Now());
}

std::string DateTimeExtensions::ReadableTimeEx(const DateTime& d, const DateTime& now) {
  Fields f = FieldsOf(d), n = FieldsOf(now);
  DateTime::Ticks age = Age(d, now);
  if (IsToday(f, n, age)) {
    // The 12-hour clock: midnight's hour is 12 AM and noon's is 12 PM.
    int hour = f.hour % 12 == 0 ? 12 : f.hour % 12;
    return Format("%02d:%02d %s", hour, f.minute, f.hour < 12 ? "AM" : "PM");
  }
  if (age < days(60) && f.year == n.year)
    return Format("%s %u", MonthShortName(f.month), f.day);
  return Format("%u/%u/%02d", f.month, f.day, f.year % 100);
}

}  // namespace host
