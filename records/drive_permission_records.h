#pragma once
// The Drive API v3 Permission and User as stored inside a Drive file record: a grant of access to
// the file with its inheritance details, and a person named on the file. Every member may be
// absent; the expiration is Google's RFC 3339 text, kept as received.
#include <optional>
#include <string>
#include <vector>

#include "records/date_time_offset.h"

namespace records {

struct PermissionDetailsData {
  std::optional<bool> Inherited;
  std::optional<std::string> InheritedFrom;
  std::optional<std::string> PermissionType;
  std::optional<std::string> Role;

  bool operator==(const PermissionDetailsData&) const = default;
};

struct TeamDrivePermissionDetailsData {
  std::optional<bool> Inherited;
  std::optional<std::string> InheritedFrom;
  std::optional<std::string> Role;
  std::optional<std::string> TeamDrivePermissionType;

  bool operator==(const TeamDrivePermissionDetailsData&) const = default;
};

struct Permission {
  std::optional<bool> AllowFileDiscovery;
  std::optional<bool> Deleted;
  std::optional<std::string> DisplayName;
  std::optional<std::string> Domain;
  std::optional<std::string> EmailAddress;
  std::optional<std::string> ExpirationTimeRaw;  // stored as "expirationTime"
  std::optional<std::string> Id;
  std::optional<bool> InheritedPermissionsDisabled;
  std::optional<std::string> Kind;
  std::optional<bool> PendingOwner;
  std::optional<std::vector<PermissionDetailsData>> PermissionDetails;
  std::optional<std::string> PhotoLink;
  std::optional<std::string> Role;
  std::optional<std::vector<TeamDrivePermissionDetailsData>> TeamDrivePermissionDetails;
  std::optional<std::string> Type;
  std::optional<std::string> View;
  std::optional<std::string> ETag;

  std::optional<DateTimeOffset> ExpirationTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(ExpirationTimeRaw);
  }
  void SetExpirationTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    ExpirationTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> ExpirationTime() const { return DateTimeFromText(ExpirationTimeRaw); }
  void SetExpirationTime(std::optional<DateTime> value) {
    ExpirationTimeRaw = TextFromDateTime(value);
  }

  bool operator==(const Permission&) const = default;
};

struct User {
  std::optional<std::string> DisplayName;
  std::optional<std::string> EmailAddress;
  std::optional<std::string> Kind;
  std::optional<bool> Me;
  std::optional<std::string> PermissionId;
  std::optional<std::string> PhotoLink;
  std::optional<std::string> ETag;

  bool operator==(const User&) const = default;
};

}  // namespace records
