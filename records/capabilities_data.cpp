#include "records/capabilities_data.h"

#include "records/type_table.h"

namespace records {
namespace {

void CapabilitiesDataPropInit(RecordBuilder<CapabilitiesData>& b) {
  b.Add<&CapabilitiesData::CanAcceptOwnership>("CanAcceptOwnership");
  b.Add<&CapabilitiesData::CanAccessViaGenAi>("CanAccessViaGenAi");
  b.Add<&CapabilitiesData::CanAddChildren>("CanAddChildren");
  b.Add<&CapabilitiesData::CanAddFolderFromAnotherDrive>("CanAddFolderFromAnotherDrive");
  b.Add<&CapabilitiesData::CanAddMyDriveParent>("CanAddMyDriveParent");
  b.Add<&CapabilitiesData::CanChangeCopyRequiresWriterPermission>(
      "CanChangeCopyRequiresWriterPermission");
  b.Add<&CapabilitiesData::CanChangeItemDownloadRestriction>("CanChangeItemDownloadRestriction");
  b.Add<&CapabilitiesData::CanChangeSecurityUpdateEnabled>("CanChangeSecurityUpdateEnabled");
  b.Add<&CapabilitiesData::CanChangeViewersCanCopyContent>("CanChangeViewersCanCopyContent");
  b.Add<&CapabilitiesData::CanComment>("CanComment");
  b.Add<&CapabilitiesData::CanCopy>("CanCopy");
  b.Add<&CapabilitiesData::CanDelete>("CanDelete");
  b.Add<&CapabilitiesData::CanDeleteChildren>("CanDeleteChildren");
  b.Add<&CapabilitiesData::CanDisableInheritedPermissions>("CanDisableInheritedPermissions");
  b.Add<&CapabilitiesData::CanDownload>("CanDownload");
  b.Add<&CapabilitiesData::CanEdit>("CanEdit");
  b.Add<&CapabilitiesData::CanEnableInheritedPermissions>("CanEnableInheritedPermissions");
  b.Add<&CapabilitiesData::CanListChildren>("CanListChildren");
  b.Add<&CapabilitiesData::CanModifyContent>("CanModifyContent");
  b.Add<&CapabilitiesData::CanModifyContentRestriction>("CanModifyContentRestriction");
  b.Add<&CapabilitiesData::CanModifyEditorContentRestriction>("CanModifyEditorContentRestriction");
  b.Add<&CapabilitiesData::CanModifyLabels>("CanModifyLabels");
  b.Add<&CapabilitiesData::CanModifyOwnerContentRestriction>("CanModifyOwnerContentRestriction");
  b.Add<&CapabilitiesData::CanMoveChildrenOutOfDrive>("CanMoveChildrenOutOfDrive");
  b.Add<&CapabilitiesData::CanMoveChildrenOutOfTeamDrive>("CanMoveChildrenOutOfTeamDrive");
  b.Add<&CapabilitiesData::CanMoveChildrenWithinDrive>("CanMoveChildrenWithinDrive");
  b.Add<&CapabilitiesData::CanMoveChildrenWithinTeamDrive>("CanMoveChildrenWithinTeamDrive");
  b.Add<&CapabilitiesData::CanMoveItemIntoTeamDrive>("CanMoveItemIntoTeamDrive");
  b.Add<&CapabilitiesData::CanMoveItemOutOfDrive>("CanMoveItemOutOfDrive");
  b.Add<&CapabilitiesData::CanMoveItemOutOfTeamDrive>("CanMoveItemOutOfTeamDrive");
  b.Add<&CapabilitiesData::CanMoveItemWithinDrive>("CanMoveItemWithinDrive");
  b.Add<&CapabilitiesData::CanMoveItemWithinTeamDrive>("CanMoveItemWithinTeamDrive");
  b.Add<&CapabilitiesData::CanMoveTeamDriveItem>("CanMoveTeamDriveItem");
  b.Add<&CapabilitiesData::CanReadDrive>("CanReadDrive");
  b.Add<&CapabilitiesData::CanReadLabels>("CanReadLabels");
  b.Add<&CapabilitiesData::CanReadRevisions>("CanReadRevisions");
  b.Add<&CapabilitiesData::CanReadTeamDrive>("CanReadTeamDrive");
  b.Add<&CapabilitiesData::CanRemoveChildren>("CanRemoveChildren");
  b.Add<&CapabilitiesData::CanRemoveContentRestriction>("CanRemoveContentRestriction");
  b.Add<&CapabilitiesData::CanRemoveMyDriveParent>("CanRemoveMyDriveParent");
  b.Add<&CapabilitiesData::CanRename>("CanRename");
  b.Add<&CapabilitiesData::CanShare>("CanShare");
  b.Add<&CapabilitiesData::CanStartApproval>("CanStartApproval");
  b.Add<&CapabilitiesData::CanTrash>("CanTrash");
  b.Add<&CapabilitiesData::CanTrashChildren>("CanTrashChildren");
  b.Add<&CapabilitiesData::CanUntrash>("CanUntrash");
}

}  // namespace

void AddCapabilitiesDataTypes(TypeTable& table) {
  table.AddRecord<&CapabilitiesDataPropInit>("CapabilitiesData");
}

}  // namespace records
