/*
 * Writes a zone as its UTC offset and name, such as "UTC+05:30 (Asia/Kolkata)".
 */
#include "web/api/time_zone_text.h"

#include <cstdlib>

namespace web {
namespace {

std::string TwoDigits(long value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string TimeZoneText(const date::time_zone& zone, std::chrono::system_clock::time_point when) {
  // The offset at the given moment, so daylight saving time is included.
  const long offset_minutes = static_cast<long>(zone.get_info(when).offset.count() / 60);
  // The sign is written separately: -210 minutes becomes "-03:30".
  const long magnitude = std::labs(offset_minutes);
  return std::string("UTC") + (offset_minutes < 0 ? "-" : "+") + TwoDigits(magnitude / 60) + ":" +
         TwoDigits(magnitude % 60) + " (" + zone.name() + ")";
}

}  // namespace web
