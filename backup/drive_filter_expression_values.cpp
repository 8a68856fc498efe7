#include <chrono>
#include <stdexcept>

#include "backup/drive_filter_expression.h"
#include "backup/drive_filter_expression_text.h"
#include "host/date_time.h"
#include "records/date_time_offset.h"
#include "records/drive_file.h"

namespace backup {
namespace {

using DriveFilterValue = DriveFilterExpression::FilterValue;

// 100-ns ticks from 0001-01-01 to 1970-01-01.
constexpr int64_t kFilterTicksTo1970 = 621'355'968'000'000'000;

// A file's RFC 3339 time as the local wall-clock reading of the server; Null when absent or no
// such text.
DriveFilterValue FilterLocalTime(const std::optional<std::string>& text) {
  if (!text)
    return DriveFilterValue::Null();
  const auto parsed = records::TryParseRfc3339(*text);
  if (!parsed)
    return DriveFilterValue::Null();
  const auto instant = std::chrono::floor<host::DateTime::Ticks>(parsed->UtcDateTime);
  int64_t reading = instant.time_since_epoch().count();
  try {
    reading = host::DateTime::FromInstant(host::DateTime::Instant{instant.time_since_epoch()},
                                          host::LocalTimeZone())
                  .clock.time_since_epoch()
                  .count();
  } catch (const std::exception&) {
    // No time-zone database at all: the reading of UTC, as the C library falls back to.
  }
  return DriveFilterValue::FromDateTime(reading + kFilterTicksTo1970);
}

DriveFilterValue FilterBoolean(const std::optional<bool>& value) {
  return value ? DriveFilterValue::FromBoolean(*value) : DriveFilterValue::Null();
}

int FilterOrder(bool less, bool greater) {
  return less ? -1 : greater ? 1 : 0;
}

}  // namespace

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
      return FilterOrder(!a.BooleanValue && b.BooleanValue, a.BooleanValue && !b.BooleanValue);
    case ValueKind::DateTime:
      return FilterOrder(a.DateValue<b.DateValue, a.DateValue> b.DateValue);
  }
  return std::nullopt;
}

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

bool DriveFilterExpression::ValuesEqual(const FilterValue& a, const FilterValue& b) {
  if (a.Type == ValueKind::Null || b.Type == ValueKind::Null)
    return a.Type == b.Type;
  return TryCompare(a, b) == 0;
}

std::string DriveFilterExpression::PropertyName(Property property) {
  static constexpr const char* kNames[] = {"Name",         "Size",        "MimeType",
                                           "ModifiedTime", "CreatedTime", "FileExtension",
                                           "Starred",      "Trashed"};
  const auto index = static_cast<int>(property);
  return index >= 0 && index < 8 ? kNames[index] : std::to_string(index);
}

std::string DriveFilterExpression::ValueKindName(ValueKind kind) {
  static constexpr const char* kNames[] = {"Null", "String", "Number", "Boolean", "DateTime"};
  const auto index = static_cast<int>(kind);
  return index >= 0 && index < 5 ? kNames[index] : std::to_string(index);
}

}  // namespace backup
