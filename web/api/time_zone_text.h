#pragma once
// How the console names the zone of the dates it shows: the offset from UTC that the zone has
// at `when` and the zone's name, "UTC+01:00 (Europe/Berlin)". Dates are the server's local
// time, so the pages name the server's zone, not the browser's.
#include <chrono>
#include <string>

#include <date/tz.h>

namespace web {

std::string TimeZoneText(const date::time_zone& zone, std::chrono::system_clock::time_point when);

}  // namespace web
