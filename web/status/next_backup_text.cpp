/*
 * Phrases the time until a crontab's next run in whole hours and minutes, and trims such texts.
 */
#include "web/status/next_backup_text.h"

#include <algorithm>
#include <stdexcept>

#include "host/cron_expression.h"
#include "host/date_time.h"
#include "host/ruv_utilities.h"
#include "jobs/engine_clock.h"

namespace web {

std::string NextBackupText(const std::string& crontab) {
  try {
    // The next-run helper takes an unreadable text for "now", which would read "1 minute(s)".
    host::CronExpression::Parse(crontab);
  } catch (const std::exception&) {
    return {};
  }
  const auto now = jobs::EngineClock::Now();
  const date::time_zone& zone = host::LocalTimeZone();
  const host::DateTime next = host::RuvUtilities::GetNextRunTime(crontab, now, zone);
  // Rounds up, so 61 seconds read as 2 minutes, and a run due now reads as 1.
  const int64_t minutes = std::max<int64_t>(
      std::chrono::ceil<std::chrono::minutes>(next.ToInstant(zone) - now).count(), 1);
  const std::string prefix = "Next backup will start in ";
  // 59 gives "59 minute(s)", 120 gives "2 hour(s)" and 135 gives "2 hour(s) 15 minute(s)".
  if (minutes < 60)
    return prefix + std::to_string(minutes) + " minute(s)";
  if (minutes % 60 == 0)
    return prefix + std::to_string(minutes / 60) + " hour(s)";
  return prefix + std::to_string(minutes / 60) + " hour(s) " + std::to_string(minutes % 60) +
         " minute(s)";
}

std::string TrimmedRemainText(std::string text) {
  // The leading space matters: "2 hour(s) 0 minute(s)" loses its tail, while "10 minute(s)" does
  // not match.
  static const std::string kZeroMinutes = " 0 minute(s)";
  if (text.size() > 11 && text.ends_with(kZeroMinutes))
    text.resize(text.size() - kZeroMinutes.size());
  return text;
}

}  // namespace web
