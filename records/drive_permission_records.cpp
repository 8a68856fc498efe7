#include "records/drive_permission_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void PermissionDetailsDataPropInit(RecordBuilder<PermissionDetailsData>& b) {
  b.Add("Inherited", &PermissionDetailsData::Inherited);
  b.Add("InheritedFrom", &PermissionDetailsData::InheritedFrom);
  b.Add("PermissionType", &PermissionDetailsData::PermissionType);
  b.Add("Role", &PermissionDetailsData::Role);
}

void TeamDrivePermissionDetailsDataPropInit(RecordBuilder<TeamDrivePermissionDetailsData>& b) {
  b.Add("Inherited", &TeamDrivePermissionDetailsData::Inherited);
  b.Add("InheritedFrom", &TeamDrivePermissionDetailsData::InheritedFrom);
  b.Add("Role", &TeamDrivePermissionDetailsData::Role);
  b.Add("TeamDrivePermissionType", &TeamDrivePermissionDetailsData::TeamDrivePermissionType);
}

void PermissionPropInit(RecordBuilder<Permission>& b) {
  b.Add("AllowFileDiscovery", &Permission::AllowFileDiscovery);
  b.Add("Deleted", &Permission::Deleted);
  b.Add("DisplayName", &Permission::DisplayName);
  b.Add("Domain", &Permission::Domain);
  b.Add("EmailAddress", &Permission::EmailAddress);
  b.Add("ExpirationTimeRaw", &Permission::ExpirationTimeRaw);
  b.Add("ExpirationTimeDateTimeOffset", &Permission::ExpirationTimeDateTimeOffset,
        &Permission::SetExpirationTimeDateTimeOffset);
  b.Add("ExpirationTime", &Permission::ExpirationTime, &Permission::SetExpirationTime);
  b.Add("Id", &Permission::Id);
  b.Add("InheritedPermissionsDisabled", &Permission::InheritedPermissionsDisabled);
  b.Add("Kind", &Permission::Kind);
  b.Add("PendingOwner", &Permission::PendingOwner);
  b.Add("PermissionDetails", &Permission::PermissionDetails);
  b.Add("PhotoLink", &Permission::PhotoLink);
  b.Add("Role", &Permission::Role);
  b.Add("TeamDrivePermissionDetails", &Permission::TeamDrivePermissionDetails);
  b.Add("Type", &Permission::Type);
  b.Add("View", &Permission::View);
  b.Add("ETag", &Permission::ETag);
}

void UserPropInit(RecordBuilder<User>& b) {
  b.Add("DisplayName", &User::DisplayName);
  b.Add("EmailAddress", &User::EmailAddress);
  b.Add("Kind", &User::Kind);
  b.Add("Me", &User::Me);
  b.Add("PermissionId", &User::PermissionId);
  b.Add("PhotoLink", &User::PhotoLink);
  b.Add("ETag", &User::ETag);
}

}  // namespace

void AddDrivePermissionTypes(TypeTable& table) {
  table.AddRecord("PermissionDetailsData", &PermissionDetailsDataPropInit);
  table.AddRecord("TeamDrivePermissionDetailsData", &TeamDrivePermissionDetailsDataPropInit);
  table.AddRecord("Permission", &PermissionPropInit);
  table.AddRecord("User", &UserPropInit);
  table.AddList<PermissionDetailsData>("PermissionDetailsData");
  table.AddList<TeamDrivePermissionDetailsData>("TeamDrivePermissionDetailsData");
  table.AddList<Permission>("Permission");
  table.AddList<User>("User");
}

}  // namespace records
