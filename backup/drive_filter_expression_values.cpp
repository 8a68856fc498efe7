/*
 * Turns the properties of a Drive file into typed filter values and compares such values.
 * GetPropertyValue reads one property, with absent data becoming Null, while GetPropertyKind gives
 * the kind without needing a file, which lets the parser refuse a rule early. Their two switches
 * have to agree, because values of different kinds do not compare. Times go from text to UTC
 * ticks, then to the local wall clock, then to ticks counted from year 1. TryCompare holds the
 * ordering rules, and Compare and ValuesEqual build on it.
 */
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "backup/drive_filter_expression.h"
#include "backup/drive_filter_expression_text.h"
#include "host/date_time.h"
#include "records/drive_file.h"
#include "records/fixed_digits.h"

namespace backup {
namespace {

using DriveFilterValue = DriveFilterExpression::FilterValue;

// 100-ns ticks from 0001-01-01 to 1970-01-01.
constexpr int64_t kFilterTicksTo1970 = 621'355'968'000'000'000;

// One second is 10,000,000 steps of 100 ns.
constexpr int64_t kFilterTicksPerSecond = 10'000'000;

// Google's RFC 3339 text ("2024-06-03T10:00:00.123+02:00", "...Z", or without zone for UTC) as
// 100-ns ticks of UTC from 1970, over the whole range of four-digit years (the system clock's
// nanoseconds would overflow outside 1678 to 2261). Fractions beyond ticks are cut off.
std::optional<int64_t> FilterRfc3339Ticks(std::string_view text) {
  // Each read below continues at pos, and the final test demands that pos has reached the end, so
  // the text must match as a whole.
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!records::ReadFixedDigits(text, pos, 4, year) || !records::ReadExpectedChar(text, pos, '-') ||
      !records::ReadFixedDigits(text, pos, 2, month) ||
      !records::ReadExpectedChar(text, pos, '-') || !records::ReadFixedDigits(text, pos, 2, day))
    return std::nullopt;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
    return std::nullopt;
  ++pos;
  if (!records::ReadFixedDigits(text, pos, 2, hour) || !records::ReadExpectedChar(text, pos, ':') ||
      !records::ReadFixedDigits(text, pos, 2, minute) ||
      !records::ReadExpectedChar(text, pos, ':') || !records::ReadFixedDigits(text, pos, 2, second))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // The calendar check knows month lengths and leap years, so February 30 is refused. Second 60 is
  // let through for leap seconds and rolls over: 23:59:60 gives the same ticks as 00:00:00 of the
  // next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    // The scale shrinks tenfold with each digit: ".123" adds 1,000,000, 200,000 and 30,000, which
    // is 1,230,000 ticks. From the eighth digit on the scale is 0, so a fraction of any length
    // cannot overflow.
    int64_t scale = kFilterTicksPerSecond;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      scale /= 10;
      fraction += (text[pos] - '0') * scale;
    }
    // A point must be followed by at least one digit.
    if (pos == start)
      return std::nullopt;
  }
  int offset_minutes = 0;
  if (pos < text.size()) {
    const char sign = text[pos++];
    if (sign == '+' || sign == '-') {
      int zone_hours, zone_minutes;
      if (!records::ReadFixedDigits(text, pos, 2, zone_hours) ||
          !records::ReadExpectedChar(text, pos, ':') ||
          !records::ReadFixedDigits(text, pos, 2, zone_minutes) || zone_hours > 23 ||
          zone_minutes > 59)
        return std::nullopt;
      // "-05:30" becomes -330 minutes. The sign covers hours and minutes together.
      offset_minutes = (zone_hours * 60 + zone_minutes) * (sign == '-' ? -1 : 1);
    } else if (sign != 'Z' && sign != 'z') {
      return std::nullopt;
    }
  }
  // Refuses text after the zone, such as a second offset.
  if (pos != text.size())
    return std::nullopt;
  // Days before 1970 are negative. The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00
  // UTC.
  const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const int64_t seconds =
      days * 86400 + hour * 3600 + minute * 60 + second - int64_t{offset_minutes} * 60;
  // The fraction is added even before 1970, because the seconds are already counted down to the
  // whole second below: 1969-12-31T23:59:59.5Z is -10,000,000 + 5,000,000 = -5,000,000.
  return seconds * kFilterTicksPerSecond + fraction;
}

// A file's time as the local wall-clock reading of the server; Null when absent or no such
// text.
DriveFilterValue FilterLocalTime(const std::optional<std::string>& text) {
  if (!text)
    return DriveFilterValue::Null();
  const auto utc = FilterRfc3339Ticks(*text);
  if (!utc)
    return DriveFilterValue::Null();
  // Starts out as UTC so that a throw from the conversion leaves a usable value.
  int64_t reading = *utc;
  try {
    reading = host::DateTime::FromInstant(host::DateTime::Instant{host::DateTime::Ticks{*utc}},
                                          host::LocalTimeZone())
                  .clock.time_since_epoch()
                  .count();
  } catch (const std::exception&) {
    // No time-zone database at all: the reading of UTC, as the C library falls back to.
  }
  // Moves the origin from 1970 to year 1. Date values compare as plain integers, so each of them
  // has to count from this same origin.
  return DriveFilterValue::FromDateTime(reading + kFilterTicksTo1970);
}

// An absent flag stays Null and is not taken for false; ValuesEqual finds it equal to neither true
// nor false.
DriveFilterValue FilterBoolean(const std::optional<bool>& value) {
  return value ? DriveFilterValue::FromBoolean(*value) : DriveFilterValue::Null();
}

// The callers pass two conditions that cannot both hold; when neither does, the values are equal
// and the result is 0.
int FilterOrder(bool less, bool greater) {
  return less ? -1 : greater ? 1 : 0;
}

}  // namespace

// Only an absent text becomes Null. An empty one remains a String value, so the two stay distinct
// in comparisons.
DriveFilterValue DriveFilterValue::FromString(std::optional<std::string> text) {
  if (!text)
    return Null();
  FilterValue value;
  value.Type = ValueKind::String;
  value.TextValue = std::move(*text);
  return value;
}

DriveFilterValue DriveFilterValue::FromNumber(DriveFilterDecimal number) {
  FilterValue value;
  value.Type = ValueKind::Number;
  value.NumberValue = number;
  return value;
}

DriveFilterValue DriveFilterValue::FromBoolean(bool boolean) {
  FilterValue value;
  value.Type = ValueKind::Boolean;
  value.BooleanValue = boolean;
  return value;
}

// Expects local wall-clock ticks from year 1, not from 1970. As in the other factories, Type tells
// which single value field counts.
DriveFilterValue DriveFilterValue::FromDateTime(int64_t ticks) {
  FilterValue value;
  value.Type = ValueKind::DateTime;
  value.DateValue = ticks;
  return value;
}

DriveFilterValue DriveFilterExpression::GetPropertyValue(const records::DriveFile& file,
                                                         Property property) {
  switch (property) {
    case Property::Name:
      return FilterValue::FromString(file.Name);
    case Property::Size:
      // The size is checked first because an absent one must become Null rather than a number such
      // as 0.
      return file.Size ? FilterValue::FromNumber(DriveFilterDecimal::FromInteger(*file.Size))
                       : FilterValue::Null();
    case Property::MimeType:
      return FilterValue::FromString(file.MimeType);
    case Property::ModifiedTime:
      return FilterLocalTime(file.ModifiedTimeRaw);
    case Property::CreatedTime:
      return FilterLocalTime(file.CreatedTimeRaw);
    case Property::FileExtension:
      return FilterValue::FromString(file.FileExtension);
    case Property::Starred:
      return FilterBoolean(file.Starred);
    case Property::Trashed:
      return FilterBoolean(file.Trashed);
  }
  throw std::logic_error("Unknown Drive file property.");
}

DriveFilterExpression::ValueKind DriveFilterExpression::GetPropertyKind(Property property) {
  switch (property) {
    case Property::Name:
    case Property::MimeType:
    case Property::FileExtension:
      return ValueKind::String;
    case Property::Size:
      return ValueKind::Number;
    case Property::ModifiedTime:
    case Property::CreatedTime:
      return ValueKind::DateTime;
    case Property::Starred:
    case Property::Trashed:
      return ValueKind::Boolean;
  }
  throw std::logic_error("Unknown Drive file property.");
}

// Gives nullopt when the kinds differ instead of throwing, and otherwise a negative, zero or
// positive order. Callers should use only the sign, as the text comparison promises no particular
// magnitude.
std::optional<int> DriveFilterExpression::TryCompare(const FilterValue& a, const FilterValue& b) {
  if (a.Type != b.Type)
    return std::nullopt;
  switch (a.Type) {
    case ValueKind::Null:
      return 0;
    case ValueKind::String:
      return drive_filter_text::CompareOrdinal(a.TextValue, b.TextValue);
    case ValueKind::Number:
      return DriveFilterDecimal::Compare(a.NumberValue, b.NumberValue);
    case ValueKind::Boolean:
      // Orders false before true.
      return FilterOrder(!a.BooleanValue && b.BooleanValue, a.BooleanValue && !b.BooleanValue);
    case ValueKind::DateTime:
      return FilterOrder(a.DateValue<b.DateValue, a.DateValue> b.DateValue);
  }
  return std::nullopt;
}

// The strict form, for callers that have already made sure of the kinds: a mismatch throws, for
// example "Cannot compare String with Number."
int DriveFilterExpression::Compare(const FilterValue& a, const FilterValue& b) {
  if (a.Type != b.Type) {
    throw std::logic_error(std::string("Cannot compare ")
                               .append(ValueKindName(a.Type))
                               .append(" with ")
                               .append(ValueKindName(b.Type))
                               .append("."));
  }
  if (const auto order = TryCompare(a, b))
    return *order;
  throw std::logic_error("Unknown filter value kind.");
}

// Null equals only Null. For differing kinds TryCompare gives nullopt, which does not equal 0, so
// the answer is false and nothing is thrown.
bool DriveFilterExpression::ValuesEqual(const FilterValue& a, const FilterValue& b) {
  if (a.Type == ValueKind::Null || b.Type == ValueKind::Null)
    return a.Type == b.Type;
  return TryCompare(a, b) == 0;
}

// The table is indexed by the enum's number, so its order and the bound 8 have to follow Property.
// A number outside the table is returned as digits.
std::string DriveFilterExpression::PropertyName(Property property) {
  static constexpr const char* kNames[] = {"Name",         "Size",        "MimeType",
                                           "ModifiedTime", "CreatedTime", "FileExtension",
                                           "Starred",      "Trashed"};
  const auto index = static_cast<int>(property);
  return index >= 0 && index < 8 ? kNames[index] : std::to_string(index);
}

// Tied to the order of ValueKind in the same way, with 5 as its bound.
std::string DriveFilterExpression::ValueKindName(ValueKind kind) {
  static constexpr const char* kNames[] = {"Null", "String", "Number", "Boolean", "DateTime"};
  const auto index = static_cast<int>(kind);
  return index >= 0 && index < 5 ? kNames[index] : std::to_string(index);
}

}  // namespace backup
