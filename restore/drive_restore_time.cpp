#include "restore/drive_restore_time.h"

#include <chrono>

#include "host/date_time.h"
#include "records/date_time_offset.h"

namespace restore {
namespace {

// A zone is "Z" or a signed offset after the time of day.
bool NamesZone(const std::string& text) {
  const size_t time = text.find_first_of("Tt ");
  if (time == std::string::npos)
    return false;
  return text.find_first_of("Zz+-", time) != std::string::npos;
}

}  // namespace

std::optional<std::string> RestoredDriveTime(const std::optional<std::string>& stored) {
  if (!stored)
    return std::nullopt;
  std::optional<records::DateTimeOffset> parsed = records::TryParseRfc3339(*stored);
  if (!parsed)
    return std::nullopt;
  const date::time_zone& zone = host::LocalTimeZone();
  if (NamesZone(*stored)) {
    const auto offset = zone.get_info(parsed->UtcDateTime).offset;
    return records::FormatRfc3339(
        {parsed->UtcDateTime, std::chrono::duration_cast<std::chrono::minutes>(offset)});
  }
  // Parsed as a UTC reading: the same reading on the local clock is the instant meant.
  const auto reading =
      date::local_time<std::chrono::system_clock::duration>(parsed->UtcDateTime.time_since_epoch());
  return records::FormatRfc3339Utc(zone.to_sys(reading, date::choose::earliest));
}

}  // namespace restore
