#include "catalogue/i_calendar_time.h"

#include <date/tz.h>

#include <cstdio>
#include <stdexcept>

namespace catalogue {
namespace {

bool IcalReadCalendarDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The digits of a reading counted in seconds from 1970-01-01 00:00, whatever its clock.
std::string IcalFormatReading(std::chrono::seconds since_epoch) {
  const date::sys_seconds reading{since_epoch};
  const auto day = date::floor<date::days>(reading);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{reading - day};
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02d%02d%02d", int{ymd.year()},
                unsigned{ymd.month()}, unsigned{ymd.day()}, static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

}  // namespace

std::string ICalendarTime::DateDigits(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      !IcalReadCalendarDigits(text, 0, 4, year) || !IcalReadCalendarDigits(text, 5, 2, month) ||
      !IcalReadCalendarDigits(text, 8, 2, day) ||
      !date::year_month_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                            date::day{static_cast<unsigned>(day)}}
           .ok() ||
      year == 0) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a date");
  }
  return std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
         std::string(text.substr(8, 2));
}

std::string ICalendarTime::UtcDigits(records::DateTime instant) {
  return IcalFormatReading(std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch())) +
         "Z";
}

std::string ICalendarTime::ZoneDigits(records::DateTime instant, const date::time_zone& zone) {
  const auto local = zone.to_local(
      date::sys_seconds{std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch())});
  return IcalFormatReading(local.time_since_epoch());
}

const date::time_zone* ICalendarTime::FindZone(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace catalogue
