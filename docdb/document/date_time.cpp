/*
 * Converts tick counts to and from calendar fields, local time and ISO text. The calendar work
 * rests on two inverse helpers, DaysFromCivil and CivilFromDays, which see whole days only; the
 * time of day is the remainder of the ticks by a day. Operations leave the object as it is and
 * return a new value through a range-checking constructor. Results outside the range are clamped
 * by zone conversions, refused with an exception by additions and turned into nullopt by
 * TryParseIso.
 */
#include "docdb/document/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Subtracted from seconds since 0001-01-01 to get the Unix seconds that localtime_r takes.
constexpr int64_t kSecondsAtEpoch = DateTime::kUnixEpochTicks / DateTime::kTicksPerSecond;

// Days since 0001-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end, where it shifts no later month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 306 for January.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. The shift by 719468 moves day 0 from 0000-03-01 to
  // 1970-01-01, and 719162 moves it on to 0001-01-01, so 1970-01-01 itself yields 719162.
  return era * 146097 + doe - 719468 + 719162;  // 719162 days from 0001-01-01 to 1970-01-01
}

// Inverse of DaysFromCivil: undoes the shift, then splits the days into era, year of era, day of
// the March-based year and month.
void CivilFromDays(int64_t days, int& y, int& m, int& d) {
  int64_t z = days - 719162 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days, so that dividing by 365 doesn't run into the next year
  // too early.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the previous March-based year, so they get the year
  // back here.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t Clamp(int64_t ticks) {
  if (ticks < 0)
    return 0;
  if (ticks > DateTime::kMaxTicks)
    return DateTime::kMaxTicks;
  return ticks;
}

void Check(int64_t ticks) {
  if (ticks < 0 || ticks > DateTime::kMaxTicks) {
    throw ArgumentOutOfRangeException(
        "ticks",
        "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks. "
        "(Parameter 'ticks')");
  }
}

int64_t AddChecked(int64_t ticks, int64_t delta) {
  int64_t result;
  // The overflow test comes first because delta may be any 64-bit number; the range is then
  // checked on a valid sum.
  if (__builtin_add_overflow(ticks, delta, &result) || result < 0 || result > DateTime::kMaxTicks) {
    throw ArgumentOutOfRangeException(
        "value",
        "The added or subtracted value results in an un-representable DateTime. "
        "(Parameter 'value')");
  }
  return result;
}

// Rounds the amount to whole milliseconds, halves away from zero, before adding: 1.0006 seconds
// becomes 1001 ms, and 0.4 ms adds nothing.
int64_t AddScaled(int64_t ticks, double value, int64_t scale) {
  double millis = value * static_cast<double>(scale) / DateTime::kTicksPerMillisecond;
  millis += millis >= 0 ? 0.5 : -0.5;
  // The limit is the length of the whole DateTime range in milliseconds, so the product below fits
  // in 64 bits. Written as a negated "less than", the test also refuses NaN, which fails every
  // comparison.
  if (!(std::fabs(millis) < 315537897600000.0)) {
    throw ArgumentOutOfRangeException("value",
                                      "Value to add was out of range. (Parameter 'value')");
  }
  return AddChecked(ticks, static_cast<int64_t>(millis) * DateTime::kTicksPerMillisecond);
}

// Reads exactly n digits at pos.
bool Digits(std::string_view s, size_t& pos, int n, int& value) {
  if (pos + n > s.size())
    return false;
  value = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  // The position moves only on success; after a failure value may hold a partial number.
  pos += n;
  return true;
}

// Needs v in 0..99, as a larger value would produce a character that isn't a digit. Callers
// therefore split the year into two halves.
void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

DateTime::DateTime(int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
  Check(ticks);
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                   DateTimeKind kind)
    : kind_(kind) {
  // The month is tested before DaysInMonth is called, since that would throw its own error for a
  // bad month.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    throw ArgumentOutOfRangeException(
        "year", "Year, Month, and Day parameters describe an un-representable DateTime.");
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    throw ArgumentOutOfRangeException(
        "hour", "Hour, Minute, and Second parameters describe an un-representable DateTime.");
  }
  ticks_ = DaysFromCivil(year, month, day) * kTicksPerDay + hour * kTicksPerHour +
           minute * kTicksPerMinute + second * kTicksPerSecond + millisecond * kTicksPerMillisecond;
}

DateTime DateTime::UtcNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock's nanoseconds since 1970 divided by 100 are ticks.
  int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return DateTime(Clamp(kUnixEpochTicks + ticks), DateTimeKind::Utc);
}

DateTime DateTime::Now() {
  return UtcNow().ToLocalTime();
}

int DateTime::Year() const {
  int y, m, d;
  CivilFromDays(ticks_ / kTicksPerDay, y, m, d);
  return y;
}

int DateTime::Month() const {
  int y, m, d;
  CivilFromDays(ticks_ / kTicksPerDay, y, m, d);
  return m;
}

int DateTime::Day() const {
  int y, m, d;
  CivilFromDays(ticks_ / kTicksPerDay, y, m, d);
  return d;
}

int DateTime::DayOfYear() const {
  int y, m, d;
  CivilFromDays(ticks_ / kTicksPerDay, y, m, d);
  // The day number less that of 1 January, counted from 1: 1 February gives 31 + 1 = 32.
  return static_cast<int>(ticks_ / kTicksPerDay - DaysFromCivil(y, 1, 1)) + 1;
}

bool DateTime::IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DateTime::DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12)
    throw ArgumentOutOfRangeException("month");
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t DateTime::LocalOffsetTicksAtUtc(int64_t utc_ticks) {
  time_t seconds = static_cast<time_t>(utc_ticks / kTicksPerSecond - kSecondsAtEpoch);
  struct tm local;
  // When the system can't convert the time, local time is taken to equal UTC.
  if (localtime_r(&seconds, &local) == nullptr)
    return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

// The offset depends on the UTC instant, which isn't known yet, so the clock time is first read as
// if it were UTC and the guess is then refined. Take a zone going from +1 to +2 at 01:00 UTC: for
// 01:30 local the first guess is +2, the second, at 23:30 UTC, is +1, and the third confirms +1.
int64_t DateTime::LocalOffsetTicksAtLocal(int64_t local_ticks) {
  int64_t offset = LocalOffsetTicksAtUtc(local_ticks);
  int64_t second = LocalOffsetTicksAtUtc(local_ticks - offset);
  if (second == offset)
    return offset;
  // Near a transition: prefer the offset that maps back onto the same clock time.
  int64_t third = LocalOffsetTicksAtUtc(local_ticks - second);
  // A clock time skipped by the transition has no offset that maps back; 02:30 in the same example
  // gives +2, +1, +2 and keeps the first guess.
  return third == second ? second : offset;
}

DateTime DateTime::ToUniversalTime() const {
  if (kind_ == DateTimeKind::Utc)
    return *this;
  // Shifted by a zone behind UTC, tick 0 would become an ordinary time and IsMinValue would no
  // longer hold.
  if (IsMinValue() || IsMaxValue())
    return DateTime(ticks_, DateTimeKind::Utc);
  return DateTime(Clamp(ticks_ - LocalOffsetTicksAtLocal(ticks_)), DateTimeKind::Utc);
}

// An unspecified value is read as UTC here, whereas ToUniversalTime reads it as local; converting
// it there and back can therefore change its ticks.
DateTime DateTime::ToLocalTime() const {
  if (kind_ == DateTimeKind::Local)
    return *this;
  if (IsMinValue() || IsMaxValue())
    return DateTime(ticks_, DateTimeKind::Local);
  return DateTime(Clamp(ticks_ + LocalOffsetTicksAtUtc(ticks_)), DateTimeKind::Local);
}

DateTime DateTime::TruncateToMilliseconds() const {
  // The largest value ends in 9999 ticks below the millisecond; cutting them would make IsMaxValue
  // false.
  if (IsMinValue() || IsMaxValue())
    return *this;
  return DateTime(ticks_ - ticks_ % kTicksPerMillisecond, kind_);
}

DateTime DateTime::AddTicks(int64_t ticks) const {
  return DateTime(AddChecked(ticks_, ticks), kind_);
}
DateTime DateTime::AddMilliseconds(double v) const {
  return DateTime(AddScaled(ticks_, v, kTicksPerMillisecond), kind_);
}
DateTime DateTime::AddSeconds(double v) const {
  return DateTime(AddScaled(ticks_, v, kTicksPerSecond), kind_);
}
DateTime DateTime::AddMinutes(double v) const {
  return DateTime(AddScaled(ticks_, v, kTicksPerMinute), kind_);
}
DateTime DateTime::AddHours(double v) const {
  return DateTime(AddScaled(ticks_, v, kTicksPerHour), kind_);
}
DateTime DateTime::AddDays(double v) const {
  return DateTime(AddScaled(ticks_, v, kTicksPerDay), kind_);
}

DateTime DateTime::AddMonths(int months) const {
  if (months < -120000 || months > 120000) {
    throw ArgumentOutOfRangeException(
        "months", "Months value must be between +/-120000. (Parameter 'months')");
  }
  int y, m, d;
  CivilFromDays(ticks_ / kTicksPerDay, y, m, d);
  // Months are counted from 0 at January of the current year, so a negative index lies in an
  // earlier year.
  int index = m - 1 + months;
  if (index >= 0) {
    m = index % 12 + 1;
    y += index / 12;
  } else {
    // Integer division truncates toward zero, so negative indexes need their own formula. January
    // minus one month has index -1: month 12 + 0 = 12, year + (-12) / 12 = one less.
    m = 12 + (index + 1) % 12;
    y += (index - 11) / 12;
  }
  if (y < 1 || y > 9999) {
    throw ArgumentOutOfRangeException("months",
                                      "The added or subtracted value results in an "
                                      "un-representable DateTime. (Parameter 'months')");
  }
  // The year must already be in range here. 31 January plus one month becomes 28 or 29 February,
  // and the time of day is carried over unchanged.
  d = std::min(d, DaysInMonth(y, m));
  return DateTime(DaysFromCivil(y, m, d) * kTicksPerDay + ticks_ % kTicksPerDay, kind_);
}

DateTime DateTime::AddYears(int years) const {
  if (years < -10000 || years > 10000) {
    throw ArgumentOutOfRangeException("years",
                                      "The added or subtracted value results in an "
                                      "un-representable DateTime. (Parameter 'years')");
  }
  // The limit above keeps the product within the ±120000 that AddMonths accepts. 29 February moves
  // to the 28th in a common year.
  return AddMonths(years * 12);
}

std::optional<DateTime> DateTime::TryParseIso(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size() && s[pos] == ' ')
    ++pos;
  // For text of blanks alone this leaves pos beyond the end, which Digits then refuses.
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  int year, month, day, hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;
  // Each bounds test must precede its s[pos++], which both checks and consumes the separator.
  if (!Digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-' || !Digits(s, pos, 2, month) ||
      pos >= s.size() || s[pos++] != '-' || !Digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  bool has_zone = false;
  int64_t offset_ticks = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
    ++pos;
    if (!Digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':' ||
        !Digits(s, pos, 2, minute)) {
      return std::nullopt;
    }
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!Digits(s, pos, 2, second))
        return std::nullopt;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int count = 0;
        bool round_up = false;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          // Seven digits are exactly one tick; the eighth decides the rounding and later ones are
          // only skipped.
          if (count < 7) {
            fraction = fraction * 10 + (s[pos] - '0');
          } else if (count == 7) {
            round_up = s[pos] >= '5';
          }
          ++count;
          ++pos;
        }
        if (count == 0)
          return std::nullopt;
        // Shorter fractions are padded to ticks: ".5" becomes 5000000.
        for (int i = count; i < 7; ++i)
          fraction *= 10;
        // Rounding can reach a full second; the tick sum below carries it into the next second, or
        // even the next day.
        if (round_up)
          ++fraction;
      }
    }
    if (hour > 23 || minute > 59 || second > 59)
      return std::nullopt;
  }
  // A zone may also follow a date without a time, which then counts as midnight.
  if (pos < s.size()) {
    char c = s[pos];
    if (c == 'Z' || c == 'z') {
      has_zone = true;
      ++pos;
    } else if (c == '+' || c == '-') {
      ++pos;
      int oh, om = 0;
      if (!Digits(s, pos, 2, oh))
        return std::nullopt;
      if (pos < s.size() && s[pos] == ':')
        ++pos;
      if (pos < s.size() && !Digits(s, pos, 2, om))
        return std::nullopt;
      if (oh > 14 || om > 59)
        return std::nullopt;
      // Offset minutes are optional, so "+02" means two hours.
      offset_ticks = (oh * kTicksPerHour + om * kTicksPerMinute) * (c == '-' ? -1 : 1);
      has_zone = true;
    }
  }
  // Leftover characters make the whole text invalid.
  if (pos != s.size())
    return std::nullopt;
  int64_t ticks = DaysFromCivil(year, month, day) * kTicksPerDay + hour * kTicksPerHour +
                  minute * kTicksPerMinute + second * kTicksPerSecond + fraction;
  if (!has_zone) {
    // Checked before constructing, because the constructor would throw where the caller expects
    // nullopt; rounding up the last tick of year 9999 gets here.
    if (ticks > kMaxTicks)
      return std::nullopt;
    return DateTime(ticks, DateTimeKind::Unspecified);
  }
  // The clock time is ahead of UTC by the offset, so 12:00+02:00 is stored as 10:00.
  ticks -= offset_ticks;
  if (ticks < 0 || ticks > kMaxTicks)
    return std::nullopt;
  return DateTime(ticks, DateTimeKind::Utc);
}

DateTime DateTime::ParseIso(std::string_view text) {
  auto value = TryParseIso(text);
  if (!value) {
    throw FormatException("String '" + std::string(text) +
                          "' was not recognized as a valid DateTime.");
  }
  return *value;
}

std::string DateTime::ToRoundTripString() const {
  int y, m, d;
  CivilFromDays(ticks_ / kTicksPerDay, y, m, d);
  std::string out;
  // Longest form: 19 characters of date and time, 8 of fraction and 6 of offset.
  out.reserve(33);
  Append2(out, y / 100);
  Append2(out, y % 100);
  out.push_back('-');
  Append2(out, m);
  out.push_back('-');
  Append2(out, d);
  out.push_back('T');
  Append2(out, Hour());
  out.push_back(':');
  Append2(out, Minute());
  out.push_back(':');
  Append2(out, Second());
  out.push_back('.');
  int64_t fraction = ticks_ % kTicksPerSecond;
  std::string digits = std::to_string(fraction);
  // Leading zeros matter in a fraction: 50000 ticks must read "0050000", not "50000".
  out.append(7 - digits.size(), '0');
  out += digits;
  if (kind_ == DateTimeKind::Utc) {
    out.push_back('Z');
  } else if (kind_ == DateTimeKind::Local) {
    int64_t offset = LocalOffsetTicksAtLocal(ticks_) / kTicksPerMinute;
    out.push_back(offset < 0 ? '-' : '+');
    // The sign is already written, and Append2 can't take negative numbers: -210 minutes gives
    // "-03:30".
    offset = offset < 0 ? -offset : offset;
    Append2(out, static_cast<int>(offset / 60));
    out.push_back(':');
    Append2(out, static_cast<int>(offset % 60));
  }
  return out;
}

}  // namespace docdb
