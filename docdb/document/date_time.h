#pragma once
// A date-time: 100-nanosecond ticks since 0001-01-01T00:00:00 (0 to kMaxTicks) and a kind. Local
// means the server's time zone; converting an unspecified value to UTC treats it as local. The
// smallest (tick 0) and largest values are kept as they are by every conversion, and conversions
// that would leave the range are clamped to it. Comparison looks at the ticks only.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docdb {

enum class DateTimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

class DateTime {
 public:
  static constexpr int64_t kTicksPerMillisecond = 10'000;
  static constexpr int64_t kTicksPerSecond = 10'000'000;
  static constexpr int64_t kTicksPerMinute = 600'000'000;
  static constexpr int64_t kTicksPerHour = 36'000'000'000;
  static constexpr int64_t kTicksPerDay = 864'000'000'000;
  static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;
  static constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;

  constexpr DateTime() = default;  // the smallest value, unspecified kind
  // ArgumentOutOfRangeException outside 0..kMaxTicks.
  explicit DateTime(int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified);
  // ArgumentOutOfRangeException for fields out of range.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int millisecond = 0, DateTimeKind kind = DateTimeKind::Unspecified);

  static DateTime MinValue() { return DateTime(); }
  static DateTime MaxValue() { return DateTime(kMaxTicks, DateTimeKind::Unspecified); }
  static DateTime UnixEpoch() { return DateTime(kUnixEpochTicks, DateTimeKind::Utc); }
  static DateTime UtcNow();
  static DateTime Now();

  int64_t Ticks() const { return ticks_; }
  DateTimeKind Kind() const { return kind_; }
  bool IsMinValue() const { return ticks_ == 0; }
  bool IsMaxValue() const { return ticks_ == kMaxTicks; }

  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const { return static_cast<int>(ticks_ / kTicksPerHour % 24); }
  int Minute() const { return static_cast<int>(ticks_ / kTicksPerMinute % 60); }
  int Second() const { return static_cast<int>(ticks_ / kTicksPerSecond % 60); }
  int Millisecond() const { return static_cast<int>(ticks_ / kTicksPerMillisecond % 1000); }
  int DayOfWeek() const { return static_cast<int>((ticks_ / kTicksPerDay + 1) % 7); }  // 0 = Sunday
  int DayOfYear() const;
  DateTime Date() const { return DateTime(ticks_ - ticks_ % kTicksPerDay, kind_); }
  int64_t TimeOfDayTicks() const { return ticks_ % kTicksPerDay; }

  static bool IsLeapYear(int year);
  static int DaysInMonth(int year, int month);

  // The same instant in UTC / local time (a UTC value unchanged by ToUniversalTime, a local one by
  // ToLocalTime). The smallest and largest values come back unchanged except for the kind.
  DateTime ToUniversalTime() const;
  DateTime ToLocalTime() const;
  DateTime SpecifyKind(DateTimeKind kind) const { return DateTime(ticks_, kind); }

  // Everything below the millisecond dropped, same kind; the smallest and largest values unchanged.
  DateTime TruncateToMilliseconds() const;

  // ArgumentOutOfRangeException when the result leaves the range.
  DateTime AddTicks(int64_t ticks) const;
  DateTime AddMilliseconds(double ms) const;
  DateTime AddSeconds(double seconds) const;
  DateTime AddMinutes(double minutes) const;
  DateTime AddHours(double hours) const;
  DateTime AddDays(double days) const;
  DateTime AddMonths(int months) const;  // the day is clamped to the new month's length
  DateTime AddYears(int years) const;

  // ISO 8601 / round-trip text: "yyyy-MM-ddTHH:mm:ss" with an optional fraction of up to 7 digits
  // (more are rounded), and "Z", "+hh:mm", "-hh:mm", "+hhmm" or nothing; a date alone; "T" or a
  // blank between date and time; minutes without seconds. A zone gives a UTC value; no zone gives
  // an unspecified value of that clock time. std::nullopt when the text is not such a date.
  static std::optional<DateTime> TryParseIso(std::string_view text);
  // FormatException when TryParseIso fails.
  static DateTime ParseIso(std::string_view text);

  // Round-trip form: yyyy-MM-ddTHH:mm:ss.fffffff then "Z" (UTC), the local offset "+hh:mm"
  // (local) or nothing (unspecified).
  std::string ToRoundTripString() const;

  friend bool operator==(const DateTime& a, const DateTime& b) { return a.ticks_ == b.ticks_; }
  friend auto operator<=>(const DateTime& a, const DateTime& b) { return a.ticks_ <=> b.ticks_; }

  // The local time zone's offset from UTC, in ticks, at a UTC instant.
  static int64_t LocalOffsetTicksAtUtc(int64_t utc_ticks);
  // The offset that applies to a local clock time.
  static int64_t LocalOffsetTicksAtLocal(int64_t local_ticks);

 private:
  int64_t ticks_ = 0;
  DateTimeKind kind_ = DateTimeKind::Unspecified;
};

}  // namespace docdb
