#include "records/drive_permission_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void PermissionDetailsDataPropInit(RecordBuilder<PermissionDetailsData>& b) {
  b.Add<&PermissionDetailsData::Inherited>("Inherited");
  b.Add<&PermissionDetailsData::InheritedFrom>("InheritedFrom");
  b.Add<&PermissionDetailsData::PermissionType>("PermissionType");
  b.Add<&PermissionDetailsData::Role>("Role");
}

void TeamDrivePermissionDetailsDataPropInit(RecordBuilder<TeamDrivePermissionDetailsData>& b) {
  b.Add<&TeamDrivePermissionDetailsData::Inherited>("Inherited");
  b.Add<&TeamDrivePermissionDetailsData::InheritedFrom>("InheritedFrom");
  b.Add<&TeamDrivePermissionDetailsData::Role>("Role");
  b.Add<&TeamDrivePermissionDetailsData::TeamDrivePermissionType>("TeamDrivePermissionType");
}

void PermissionPropInit(RecordBuilder<Permission>& b) {
  b.Add<&Permission::AllowFileDiscovery>("AllowFileDiscovery");
  b.Add<&Permission::Deleted>("Deleted");
  b.Add<&Permission::DisplayName>("DisplayName");
  b.Add<&Permission::Domain>("Domain");
  b.Add<&Permission::EmailAddress>("EmailAddress");
  b.Add<&Permission::ExpirationTimeRaw>("ExpirationTimeRaw");
  b.Add("ExpirationTimeDateTimeOffset", &Permission::ExpirationTimeDateTimeOffset,
        &Permission::SetExpirationTimeDateTimeOffset);
  b.Add("ExpirationTime", &Permission::ExpirationTime, &Permission::SetExpirationTime);
  b.Add<&Permission::Id>("Id");
  b.Add<&Permission::InheritedPermissionsDisabled>("InheritedPermissionsDisabled");
  b.Add<&Permission::Kind>("Kind");
  b.Add<&Permission::PendingOwner>("PendingOwner");
  b.Add<&Permission::PermissionDetails>("PermissionDetails");
  b.Add<&Permission::PhotoLink>("PhotoLink");
  b.Add<&Permission::Role>("Role");
  b.Add<&Permission::TeamDrivePermissionDetails>("TeamDrivePermissionDetails");
  b.Add<&Permission::Type>("Type");
  b.Add<&Permission::View>("View");
  b.Add<&Permission::ETag>("ETag");
}

void UserPropInit(RecordBuilder<User>& b) {
  b.Add<&User::DisplayName>("DisplayName");
  b.Add<&User::EmailAddress>("EmailAddress");
  b.Add<&User::Kind>("Kind");
  b.Add<&User::Me>("Me");
  b.Add<&User::PermissionId>("PermissionId");
  b.Add<&User::PhotoLink>("PhotoLink");
  b.Add<&User::ETag>("ETag");
}

}  // namespace

void AddDrivePermissionTypes(TypeTable& table) {
  table.AddRecord<&PermissionDetailsDataPropInit>("PermissionDetailsData");
  table.AddRecord<&TeamDrivePermissionDetailsDataPropInit>("TeamDrivePermissionDetailsData");
  table.AddRecord<&PermissionPropInit>("Permission");
  table.AddRecord<&UserPropInit>("User");
  table.AddList<PermissionDetailsData>("PermissionDetailsData");
  table.AddList<TeamDrivePermissionDetailsData>("TeamDrivePermissionDetailsData");
  table.AddList<Permission>("Permission");
  table.AddList<User>("User");
}

}  // namespace records
