/*
 * Parses a five-field crontab text into bit sets and finds the instants at which it fires in a
 * time zone. Parse splits the text, has a Parser turn each field into bits and rejects expressions
 * whose days cannot occur. Searching has two layers: FirstReading steps through local clock
 * readings and knows nothing of zones, while Next calls it for each stretch of constant UTC offset
 * and handles the clock changes between them. The search is bounded by kSearchYears, after which
 * there is no result.
 */
#include "host/cron_expression.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace host {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Names must be upper case and begin with the one for min, since Parser::Value upper-cases only
// the token and adds the index to min: JAN is 1 + 0.
struct Field {
  const char* name;
  int min, max;
  const char* const* names;  // three-letter names of min, min + 1, ...; or none
  int name_count;
};

const char* const kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kDayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

const Field kFields[] = {
    {"minute", 0, 59, nullptr, 0},       {"hour", 0, 23, nullptr, 0},
    {"day-of-month", 1, 31, nullptr, 0}, {"month", 1, 12, kMonthNames, 12},
    {"day-of-week", 0, 7, kDayNames, 7},  // 7 is Sunday again
};

class Parser {
 public:
  Parser(std::string_view text, const Field& field) : text_(text), field_(field) {}

  // The values a field selects, as bits 0-63.
  std::uint64_t Parse(std::string_view spec) {
    std::uint64_t bits = 0;
    size_t start = 0;
    while (true) {
      size_t comma = spec.find(',', start);
      bits |=
          ParseItem(spec.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos)
        return bits;
      start = comma + 1;
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& detail) const {
    throw CronFormatException("Invalid crontab '" + std::string(text_) + "': " + field_.name +
                              " field: " + detail);
  }

  // Takes *, a value or a range, each with an optional step. A lone value means just itself, but
  // with a step it runs to the field's maximum: minute 5/15 gives 5, 20, 35 and 50, while 5-30/15
  // gives 5 and 20.
  std::uint64_t ParseItem(std::string_view item) {
    if (item.empty())
      Fail("empty list item");
    int low = field_.min, high = field_.max, step = 1;
    size_t slash = item.find('/');
    std::string_view range = item.substr(0, slash);
    if (slash != std::string_view::npos) {
      std::string_view step_text = item.substr(slash + 1);
      step = Number(step_text, "step");
      if (step < 1)
        Fail("step must be at least 1");
    }
    if (range != "*") {
      size_t dash = range.find('-');
      low = Value(range.substr(0, dash));
      if (dash != std::string_view::npos) {
        high = Value(range.substr(dash + 1));
        if (low > high)
          Fail("range " + std::string(range) + " runs backwards");
      } else if (slash == std::string_view::npos) {
        high = low;
      }
    } else if (field_.names == kDayNames) {
      high = 6;  // "*" covers Sunday once
    }
    std::uint64_t bits = 0;
    for (int v = low; v <= high; v += step)
      bits |= std::uint64_t{1} << v;
    return bits;
  }

  int Value(std::string_view token) {
    if (token.empty())
      Fail("missing value");
    if (std::isalpha(static_cast<unsigned char>(token.front()))) {
      for (int i = 0; field_.names != nullptr && i < field_.name_count; ++i) {
        std::string_view name = field_.names[i];
        if (token.size() == name.size() &&
            std::equal(token.begin(), token.end(), name.begin(), [](char a, char b) {
              return std::toupper(static_cast<unsigned char>(a)) == b;
            }))
          return field_.min + i;
      }
      Fail("unknown name '" + std::string(token) + "'");
    }
    int value = Number(token, "value");
    if (value < field_.min || value > field_.max)
      Fail("value " + std::to_string(value) + " is out of range " + std::to_string(field_.min) +
           "-" + std::to_string(field_.max));
    return value;
  }

  // Takes digits only, so a sign is refused. The limit is tested after each digit, which keeps
  // value * 10 from overflowing however long the token is.
  int Number(std::string_view token, const char* what) {
    if (token.empty())
      Fail(std::string("missing ") + what);
    int value = 0;
    for (char c : token) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        Fail(std::string("'") + std::string(token) + "' is not a " + what);
      value = value * 10 + (c - '0');
      if (value > 1000)
        Fail(std::string(what) + " '" + std::string(token) + "' is too large");
    }
    return value;
  }

  std::string_view text_;
  const Field& field_;
};

// Runs of spaces and tabs separate fields and are ignored at either end, so no field is empty;
// Parse relies on that when it calls front(). The views point into text.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos)
      return fields;
    size_t end = text.find_first_of(" \t", pos);
    fields.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos)
      return fields;
    pos = end;
  }
}

unsigned DaysInMonth(unsigned month) {
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1];
}

date::local_seconds Local(date::sys_seconds instant, seconds offset) {
  return date::local_seconds{instant.time_since_epoch() + offset};
}

date::sys_seconds Instant(date::local_seconds reading, seconds offset) {
  return date::sys_seconds{reading.time_since_epoch() - offset};
}

}  // namespace

CronExpression CronExpression::Parse(std::string_view text) {
  std::vector<std::string_view> fields = SplitFields(text);
  if (fields.size() != 5)
    throw CronFormatException("Invalid crontab '" + std::string(text) +
                              "': it needs five fields (minute, hour, day-of-month, month, "
                              "day-of-week), it has " +
                              std::to_string(fields.size()));
  std::uint64_t bits[5];
  for (int i = 0; i < 5; ++i)
    bits[i] = Parser(text, kFields[i]).Parse(fields[i]);
  // Bit 7 is folded into bit 0, because weekdays are looked up as 0-6. For 5-7 the bits are 0xE0;
  // with | 1 and & 0x7F they become 0x61, which is Sunday, Friday and Saturday.
  if (bits[4] & (std::uint64_t{1} << 7))
    bits[4] = (bits[4] | 1) & 0x7F;

  CronExpression cron;
  cron.text_ = std::string(text);
  cron.minutes_ = bits[0];
  cron.hours_ = bits[1];
  cron.days_of_month_ = bits[2];
  cron.months_ = bits[3];
  cron.days_of_week_ = bits[4];
  cron.day_of_month_star_ = fields[2].front() == '*';
  cron.day_of_week_star_ = fields[4].front() == '*';

  // With a "*" day field the day of month must exist in a selected month (29 February counts).
  if (cron.day_of_month_star_ || cron.day_of_week_star_) {
    bool possible = false;
    for (unsigned month = 1; month <= 12 && !possible; ++month)
      for (unsigned day = 1; day <= DaysInMonth(month) && !possible; ++day)
        possible = cron.months_[month] && cron.days_of_month_[day];
    if (!possible)
      throw CronFormatException("Invalid crontab '" + cron.text_ +
                                "': none of its months has any of its days of month");
  }
  return cron;
}

// Two restricted day fields are alternatives: 0 0 13 * 5 fires on each 13th and on each Friday.
// When either starts with a star both must match, and a plain * then adds no limit.
bool CronExpression::DayMatches(date::year_month_day ymd) const {
  bool day_of_month = days_of_month_[static_cast<unsigned>(ymd.day())];
  bool day_of_week = days_of_week_[date::weekday{ymd}.c_encoding()];
  if (day_of_month_star_ || day_of_week_star_)
    return day_of_month && day_of_week;
  return day_of_month || day_of_week;
}

// Finds the first matching reading at or after from and before end. The start is rounded up to a
// minute: 10:17:30 becomes 10:18, start_minute 618, hence hour 10 and minute 18. That start
// applies to the first day only, so each move to another day resets it to 0.
std::optional<date::local_seconds> CronExpression::FirstReading(date::local_seconds from,
                                                                date::local_seconds end) const {
  auto first = std::chrono::ceil<minutes>(from);
  date::local_days day = std::chrono::floor<days>(first);
  int start_minute = static_cast<int>((first - day) / minutes(1));
  while (day < end) {
    date::year_month_day ymd{day};
    if (!months_[static_cast<unsigned>(ymd.month())]) {
      // Jumps to the first of the next month, so unselected months are not searched day by day.
      day = date::local_days{(ymd.year() / ymd.month() + date::months(1)) / 1};
      start_minute = 0;
      continue;
    }
    if (DayMatches(ymd)) {
      for (int hour = start_minute / 60; hour < 24; ++hour) {
        if (!hours_[hour])
          continue;
        int minute = hour == start_minute / 60 ? start_minute % 60 : 0;
        for (; minute < 60; ++minute) {
          if (!minutes_[minute])
            continue;
          date::local_seconds reading = day + hours(hour) + minutes(minute);
          if (reading >= end)
            return std::nullopt;
          return reading;
        }
      }
    }
    day += days(1);
    start_minute = 0;
  }
  return std::nullopt;
}

// The result is strictly later than the argument: both 12:00:00 and 12:00:30 start the search at
// 12:01.
std::optional<date::local_seconds> CronExpression::NextReading(date::local_seconds after) const {
  return FirstReading(std::chrono::floor<minutes>(after) + minutes(1),
                      after + days(366 * kSearchYears));
}

std::optional<date::sys_seconds> CronExpression::Next(date::sys_seconds after,
                                                      const date::time_zone& zone) const {
  using namespace date::literals;
  const date::sys_seconds horizon = after + days(366 * kSearchYears);
  const bool every_hour = hours_.all();
  // Walk the periods of constant offset; within one, readings and instants map one to one.
  for (date::sys_seconds from = after + seconds(1); from < horizon;) {
    date::sys_info period = zone.get_info(from);
    const seconds offset = period.offset;
    const date::sys_seconds end = std::min(period.end, horizon);
    std::optional<seconds> before;  // the offset of the previous period
    // A period that starts at the far lower end of the calendar has no predecessor to look up.
    if (period.begin > date::sys_days{1_y / 1 / 1})
      before = zone.get_info(period.begin - seconds(1)).offset;

    std::optional<date::sys_seconds> best;
    date::local_seconds start = Local(from, offset);
    // When clocks go back, a span of readings is shown twice. From +2h to +1h at 01:00 UTC,
    // 02:00-03:00 repeats; the start moves to 03:00, so a job at 02:30 fires only the first time.
    // An expression selecting every hour keeps firing, as a half-hourly job would otherwise pause
    // for an hour.
    if (before && *before > offset && !every_hour)  // skip readings shown before the change
      start = std::max(start, Local(period.begin, *before));
    if (auto reading = FirstReading(start, Local(end, offset)))
      best = Instant(*reading, offset);
    // When clocks go forward, from +1h to +2h at 01:00 UTC, 02:00-03:00 is never shown; 02:30
    // under the old offset is 01:30 UTC, shown as 03:30. Searching onward from the current start
    // keeps a fired instant from being found again. The earlier of this and the regular match
    // wins, so two that coincide give one.
    if (before && *before < offset) {
      // Readings the change skipped land where the clock would have been without it.
      if (auto reading = FirstReading(Local(from, *before), Local(period.begin, offset))) {
        date::sys_seconds instant = Instant(*reading, *before);
        if (!best || instant < *best)
          best = instant;
      }
    }
    if (best)
      return best;
    from = end;
  }
  return std::nullopt;
}

// Both ends are excluded: Next looks strictly after from, and the loop stops at to. Each result
// seeds the next search, so the list ascends without duplicates; it also ends when Next finds
// nothing within its horizon.
std::vector<date::sys_seconds> CronExpression::Occurrences(date::sys_seconds from,
                                                           date::sys_seconds to,
                                                           const date::time_zone& zone) const {
  std::vector<date::sys_seconds> instants;
  for (auto next = Next(from, zone); next && *next < to; next = Next(*next, zone))
    instants.push_back(*next);
  return instants;
}

}  // namespace host
