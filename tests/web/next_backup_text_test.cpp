// The status channel's remaining-time texts: whole minutes rounded up, whole hours without
// minutes, at least one minute, an unreadable crontab giving nothing, and the trim of
// " 0 minute(s)".
#include <gtest/gtest.h>

#include "host/date_time.h"
#include "jobs/engine_clock.h"
#include "tests/jobs/virtual_clock.h"
#include "web/status/next_backup_text.h"

namespace web::next_backup_text_test {
namespace {

// Builds an instant on 12 June 2024 from a wall-clock time in the host's own zone, so that "30 11
// * * *" means 11:30 on the same clock whichever zone the machine runs in.
std::chrono::system_clock::time_point LocalInstant(int hour, int minute, int second) {
  host::DateTime at;
  at.clock = date::local_days{date::year{2024} / 6 / 12} + std::chrono::hours(hour) +
             std::chrono::minutes(minute) + std::chrono::seconds(second);
  at.kind = host::DateTimeKind::Local;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      at.ToInstant(host::LocalTimeZone()));
}

// Pins the rounding and the choice of run. From 9:59:55 to 11:30 is 1 h 30 min 5 s, which rounds
// up to 91 minutes and reads "1 hour(s) 31 minute(s)". At exactly 11:30:00 the run of that minute
// no longer counts, so the text gives the full 24 hours to tomorrow's.
TEST(NextBackupTextTest, CountsWholeMinutesUpToTheNextRun) {
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point now;
    const char* crontab;
    const char* text;
  };
  const Case cases[] = {
      {"90 minutes and a few seconds", LocalInstant(9, 59, 55), "30 11 * * *",
       "Next backup will start in 1 hour(s) 31 minute(s)"},
      {"exactly 120 minutes", LocalInstant(9, 30, 0), "30 11 * * *",
       "Next backup will start in 2 hour(s)"},
      {"under a minute", LocalInstant(11, 29, 30), "30 11 * * *",
       "Next backup will start in 1 minute(s)"},
      {"59 minutes", LocalInstant(10, 31, 0), "30 11 * * *",
       "Next backup will start in 59 minute(s)"},
      {"past today's run: tomorrow's", LocalInstant(11, 30, 0), "30 11 * * *",
       "Next backup will start in 24 hour(s)"},
      {"not a crontab", LocalInstant(10, 0, 0), "every night", ""},
      {"a day that never comes", LocalInstant(10, 0, 0), "0 0 31 2 *", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text takes no time argument, so each case has to install its own fixed clock before the
    // call.
    jobs::EngineClock::Set(std::make_shared<jobs_test::VirtualClock>(c.now));
    EXPECT_EQ(NextBackupText(c.crontab), c.text);
  }
  // The clock is set through a static call and would outlast this test. The checks above are
  // EXPECT, which carry on after a failure, so this line is still reached.
  jobs::EngineClock::Set(nullptr);
}

// The cut needs the leading space: "10 minute(s)" also ends in "0 minute(s)" but must stay whole.
TEST(NextBackupTextTest, TrimsOnlyATrailingZeroMinutes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Next backup will start in 2 hour(s) 0 minute(s)", "Next backup will start in 2 hour(s)"},
      {"Next backup will start in 1 hour(s) 10 minute(s)",
       "Next backup will start in 1 hour(s) 10 minute(s)"},
      {"Next backup will start in 10 minute(s)", "Next backup will start in 10 minute(s)"},
      {" 0 minute(s)", ""},
      {"x 0 minute(s)", "x"},
      {" - ", " - "},
  };
  for (const auto& [text, trimmed] : cases)
    EXPECT_EQ(TrimmedRemainText(text), trimmed) << text;
}

}  // namespace
}  // namespace web::next_backup_text_test
