/*
 * Converts between DateTimeOffset and the two date texts. Both parsers read fields at fixed
 * columns through Number and let Compose check the calendar and build the time point; malformed
 * text ends in an empty optional, not an exception. Utc holds the instant itself, so the offset is
 * added when formatting and subtracted when parsing.
 */
#include "storage/date_text.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace storage {
namespace {

using namespace std::chrono;

// Succeeds only if the number fills the whole slice: with count 2, "07" gives 7 while "7:" fails.
bool Number(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size())
    return false;
  auto result = std::from_chars(text.data() + pos, text.data() + pos + count, out);
  return result.ec == std::errc() && result.ptr == text.data() + pos + count;
}

// ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and rolls
// over, so 23:59:60 becomes 00:00:00 of the next day.
std::optional<system_clock::time_point> Compose(int y, int mo, int d, int h, int mi, int s) {
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace

std::string FormatIso8601(const DateTimeOffset& value) {
  auto local = value.Utc + minutes(value.OffsetMinutes);
  // floor rounds towards the past, so the time of day stays non-negative even before 1970.
  auto day_point = floor<days>(local);
  year_month_day ymd(day_point);
  hh_mm_ss<nanoseconds> time(duration_cast<nanoseconds>(local - day_point));
  // Seven digits count units of 100 ns: 123 ms is 123000000 ns, or 1230000 units, printed as
  // ".1230000".
  long ticks = static_cast<long>(time.subseconds().count() / 100);
  // The sign is printed separately; dividing -90 itself would give -1 and -30 instead of "-01:30".
  int offset = value.OffsetMinutes < 0 ? -value.OffsetMinutes : value.OffsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%07ld%c%02d:%02d",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), ticks,
                value.OffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::optional<DateTimeOffset> ParseIso8601(std::string_view text) {
  int y, mo, d, h, mi, s;
  // The length check comes first, as it makes the fixed indexes after it valid.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (!Number(text, 0, 4, y) || !Number(text, 5, 2, mo) || !Number(text, 8, 2, d) ||
      !Number(text, 11, 2, h) || !Number(text, 14, 2, mi) || !Number(text, 17, 2, s))
    return std::nullopt;
  auto point = Compose(y, mo, d, h, mi, s);
  if (!point)
    return std::nullopt;
  size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // The first digit is worth 100000000 ns. After nine digits the scale is 0, so further ones are
    // accepted but add nothing.
    long long scale = 100000000;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start)
      return std::nullopt;
  }
  int offset = 0;
  if (pos == text.size()) {
    offset = 0;  // no designator: taken as UTC
  } else if (text[pos] == 'Z' && pos + 1 == text.size()) {
    offset = 0;
  } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size() &&
             text[pos + 3] == ':') {
    int oh, om;
    if (!Number(text, pos + 1, 2, oh) || !Number(text, pos + 4, 2, om))
      return std::nullopt;
    // "-05:30" gives -(5 * 60 + 30) = -330.
    offset = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  DateTimeOffset result;
  // The text holds local time, so 10:15 at +02:00 is stored as 08:15 UTC, with 120 kept beside it.
  result.Utc = time_point_cast<system_clock::duration>(*point + fraction - minutes(offset));
  result.OffsetMinutes = offset;
  return result;
}

std::optional<DateTimeOffset> ParseHttpDate(std::string_view text) {
  // "Sat, 01 Jun 2024 10:15:30 GMT"
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // 29 characters cover every column read below.
  if (text.size() < 29 || text[3] != ',')
    return std::nullopt;
  int d, y, h, mi, s;
  if (!Number(text, 5, 2, d) || !Number(text, 12, 4, y) || !Number(text, 17, 2, h) ||
      !Number(text, 20, 2, mi) || !Number(text, 23, 2, s))
    return std::nullopt;
  // Stays 0 when no month name matches; the comparison is case-sensitive.
  int mo = 0;
  for (size_t i = 0; i < months.size(); ++i) {
    if (text.substr(8, 3) == months[i])
      mo = static_cast<int>(i) + 1;
  }
  if (mo == 0)
    return std::nullopt;
  auto point = Compose(y, mo, d, h, mi, s);
  if (!point)
    return std::nullopt;
  return DateTimeOffset{time_point_cast<system_clock::duration>(*point), 0};
}

}  // namespace storage
