#include "records/capabilities_data.h"

#include "records/type_table.h"

namespace records {
namespace {

void CapabilitiesDataPropInit(RecordBuilder<CapabilitiesData>& b) {
  b.Add("CanAcceptOwnership", &CapabilitiesData::CanAcceptOwnership);
  b.Add("CanAccessViaGenAi", &CapabilitiesData::CanAccessViaGenAi);
  b.Add("CanAddChildren", &CapabilitiesData::CanAddChildren);
  b.Add("CanAddFolderFromAnotherDrive", &CapabilitiesData::CanAddFolderFromAnotherDrive);
  b.Add("CanAddMyDriveParent", &CapabilitiesData::CanAddMyDriveParent);
  b.Add("CanChangeCopyRequiresWriterPermission",
        &CapabilitiesData::CanChangeCopyRequiresWriterPermission);
  b.Add("CanChangeItemDownloadRestriction", &CapabilitiesData::CanChangeItemDownloadRestriction);
  b.Add("CanChangeSecurityUpdateEnabled", &CapabilitiesData::CanChangeSecurityUpdateEnabled);
  b.Add("CanChangeViewersCanCopyContent", &CapabilitiesData::CanChangeViewersCanCopyContent);
  b.Add("CanComment", &CapabilitiesData::CanComment);
  b.Add("CanCopy", &CapabilitiesData::CanCopy);
  b.Add("CanDelete", &CapabilitiesData::CanDelete);
  b.Add("CanDeleteChildren", &CapabilitiesData::CanDeleteChildren);
  b.Add("CanDisableInheritedPermissions", &CapabilitiesData::CanDisableInheritedPermissions);
  b.Add("CanDownload", &CapabilitiesData::CanDownload);
  b.Add("CanEdit", &CapabilitiesData::CanEdit);
  b.Add("CanEnableInheritedPermissions", &CapabilitiesData::CanEnableInheritedPermissions);
  b.Add("CanListChildren", &CapabilitiesData::CanListChildren);
  b.Add("CanModifyContent", &CapabilitiesData::CanModifyContent);
  b.Add("CanModifyContentRestriction", &CapabilitiesData::CanModifyContentRestriction);
  b.Add("CanModifyEditorContentRestriction", &CapabilitiesData::CanModifyEditorContentRestriction);
  b.Add("CanModifyLabels", &CapabilitiesData::CanModifyLabels);
  b.Add("CanModifyOwnerContentRestriction", &CapabilitiesData::CanModifyOwnerContentRestriction);
  b.Add("CanMoveChildrenOutOfDrive", &CapabilitiesData::CanMoveChildrenOutOfDrive);
  b.Add("CanMoveChildrenOutOfTeamDrive", &CapabilitiesData::CanMoveChildrenOutOfTeamDrive);
  b.Add("CanMoveChildrenWithinDrive", &CapabilitiesData::CanMoveChildrenWithinDrive);
  b.Add("CanMoveChildrenWithinTeamDrive", &CapabilitiesData::CanMoveChildrenWithinTeamDrive);
  b.Add("CanMoveItemIntoTeamDrive", &CapabilitiesData::CanMoveItemIntoTeamDrive);
  b.Add("CanMoveItemOutOfDrive", &CapabilitiesData::CanMoveItemOutOfDrive);
  b.Add("CanMoveItemOutOfTeamDrive", &CapabilitiesData::CanMoveItemOutOfTeamDrive);
  b.Add("CanMoveItemWithinDrive", &CapabilitiesData::CanMoveItemWithinDrive);
  b.Add("CanMoveItemWithinTeamDrive", &CapabilitiesData::CanMoveItemWithinTeamDrive);
  b.Add("CanMoveTeamDriveItem", &CapabilitiesData::CanMoveTeamDriveItem);
  b.Add("CanReadDrive", &CapabilitiesData::CanReadDrive);
  b.Add("CanReadLabels", &CapabilitiesData::CanReadLabels);
  b.Add("CanReadRevisions", &CapabilitiesData::CanReadRevisions);
  b.Add("CanReadTeamDrive", &CapabilitiesData::CanReadTeamDrive);
  b.Add("CanRemoveChildren", &CapabilitiesData::CanRemoveChildren);
  b.Add("CanRemoveContentRestriction", &CapabilitiesData::CanRemoveContentRestriction);
  b.Add("CanRemoveMyDriveParent", &CapabilitiesData::CanRemoveMyDriveParent);
  b.Add("CanRename", &CapabilitiesData::CanRename);
  b.Add("CanShare", &CapabilitiesData::CanShare);
  b.Add("CanStartApproval", &CapabilitiesData::CanStartApproval);
  b.Add("CanTrash", &CapabilitiesData::CanTrash);
  b.Add("CanTrashChildren", &CapabilitiesData::CanTrashChildren);
  b.Add("CanUntrash", &CapabilitiesData::CanUntrash);
}

}  // namespace

void AddCapabilitiesDataTypes(TypeTable& table) {
  table.AddRecord("CapabilitiesData", &CapabilitiesDataPropInit);
}

}  // namespace records
