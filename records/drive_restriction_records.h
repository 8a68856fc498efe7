#pragma once
// The restriction and encryption records of a Drive file as stored inside its record: content
// restrictions, download restrictions and client-side encryption details. Every member may be
// absent; the restriction time is Google's RFC 3339 text, kept as received.
#include <cstdint>
#include <optional>
#include <string>

#include "records/date_time_offset.h"
#include "records/drive_permission_records.h"

namespace records {

struct ContentRestriction {
  std::optional<bool> OwnerRestricted;
  std::optional<bool> ReadOnly__;  // stored as "readOnly"
  std::optional<std::string> Reason;
  std::optional<User> RestrictingUser;
  std::optional<std::string> RestrictionTimeRaw;  // stored as "restrictionTime"
  std::optional<bool> SystemRestricted;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  std::optional<DateTimeOffset> RestrictionTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(RestrictionTimeRaw);
  }
  void SetRestrictionTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    RestrictionTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> RestrictionTime() const { return DateTimeFromText(RestrictionTimeRaw); }
  void SetRestrictionTime(std::optional<DateTime> value) {
    RestrictionTimeRaw = TextFromDateTime(value);
  }

  bool operator==(const ContentRestriction&) const = default;
};

struct DownloadRestriction {
  std::optional<bool> RestrictedForReaders;
  std::optional<bool> RestrictedForWriters;
  std::optional<std::string> ETag;

  bool operator==(const DownloadRestriction&) const = default;
};

struct DownloadRestrictionsMetadata {
  std::optional<DownloadRestriction> EffectiveDownloadRestrictionWithContext;
  std::optional<DownloadRestriction> ItemDownloadRestriction;
  std::optional<std::string> ETag;

  bool operator==(const DownloadRestrictionsMetadata&) const = default;
};

struct DecryptionMetadata {
  std::optional<std::string> Aes256GcmChunkSize;
  std::optional<std::string> EncryptionResourceKeyHash;
  std::optional<std::string> Jwt;
  std::optional<int64_t> KaclsId;
  std::optional<std::string> KaclsName;
  std::optional<std::string> KeyFormat;
  std::optional<std::string> WrappedKey;
  std::optional<std::string> ETag;

  bool operator==(const DecryptionMetadata&) const = default;
};

struct ClientEncryptionDetails {
  std::optional<records::DecryptionMetadata> DecryptionMetadata;
  std::optional<std::string> EncryptionState;
  std::optional<std::string> ETag;

  bool operator==(const ClientEncryptionDetails&) const = default;
};

}  // namespace records
