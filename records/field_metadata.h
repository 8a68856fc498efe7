#pragma once
// The metadata records of a stored People API v1 person: the metadata of one field value, the
// source of a person's or field's data, and the profile behind a source. Every member may be
// absent; the update time is Google's RFC 3339 text, kept as received.
#include <optional>
#include <string>
#include <vector>

#include "records/date_time_offset.h"

namespace records {

struct ProfileMetadata {
  std::optional<std::string> ObjectType;
  std::optional<std::vector<std::string>> UserTypes;
  std::optional<std::string> ETag;

  bool operator==(const ProfileMetadata&) const = default;
};

struct Source {
  std::optional<std::string> ETag;
  std::optional<std::string> Id;
  std::optional<records::ProfileMetadata> ProfileMetadata;
  std::optional<std::string> Type;
  std::optional<std::string> UpdateTimeRaw;  // stored as "updateTime"

  std::optional<DateTime> UpdateTime() const { return DateTimeFromText(UpdateTimeRaw); }
  void SetUpdateTime(std::optional<DateTime> value) { UpdateTimeRaw = TextFromDateTime(value); }
  std::optional<DateTimeOffset> UpdateTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(UpdateTimeRaw);
  }
  void SetUpdateTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    UpdateTimeRaw = TextFromDateTimeOffset(value);
  }

  bool operator==(const Source&) const = default;
};

struct FieldMetadata {
  std::optional<bool> Primary;
  std::optional<records::Source> Source;
  std::optional<bool> SourcePrimary;
  std::optional<bool> Verified;
  std::optional<std::string> ETag;

  bool operator==(const FieldMetadata&) const = default;
};

}  // namespace records
