#pragma once
// What the impersonated user may do with one Drive file or folder (the File resource's
// capabilities), as stored inside a Drive file record. Every flag may be absent.
#include <optional>

namespace records {

struct CapabilitiesData {
  std::optional<bool> CanAcceptOwnership;
  std::optional<bool> CanAccessViaGenAi;
  std::optional<bool> CanAddChildren;
  std::optional<bool> CanAddFolderFromAnotherDrive;
  std::optional<bool> CanAddMyDriveParent;
  std::optional<bool> CanChangeCopyRequiresWriterPermission;
  std::optional<bool> CanChangeItemDownloadRestriction;
  std::optional<bool> CanChangeSecurityUpdateEnabled;
  std::optional<bool> CanChangeViewersCanCopyContent;
  std::optional<bool> CanComment;
  std::optional<bool> CanCopy;
  std::optional<bool> CanDelete;
  std::optional<bool> CanDeleteChildren;
  std::optional<bool> CanDisableInheritedPermissions;
  std::optional<bool> CanDownload;
  std::optional<bool> CanEdit;
  std::optional<bool> CanEnableInheritedPermissions;
  std::optional<bool> CanListChildren;
  std::optional<bool> CanModifyContent;
  std::optional<bool> CanModifyContentRestriction;
  std::optional<bool> CanModifyEditorContentRestriction;
  std::optional<bool> CanModifyLabels;
  std::optional<bool> CanModifyOwnerContentRestriction;
  std::optional<bool> CanMoveChildrenOutOfDrive;
  std::optional<bool> CanMoveChildrenOutOfTeamDrive;
  std::optional<bool> CanMoveChildrenWithinDrive;
  std::optional<bool> CanMoveChildrenWithinTeamDrive;
  std::optional<bool> CanMoveItemIntoTeamDrive;
  std::optional<bool> CanMoveItemOutOfDrive;
  std::optional<bool> CanMoveItemOutOfTeamDrive;
  std::optional<bool> CanMoveItemWithinDrive;
  std::optional<bool> CanMoveItemWithinTeamDrive;
  std::optional<bool> CanMoveTeamDriveItem;
  std::optional<bool> CanReadDrive;
  std::optional<bool> CanReadLabels;
  std::optional<bool> CanReadRevisions;
  std::optional<bool> CanReadTeamDrive;
  std::optional<bool> CanRemoveChildren;
  std::optional<bool> CanRemoveContentRestriction;
  std::optional<bool> CanRemoveMyDriveParent;
  std::optional<bool> CanRename;
  std::optional<bool> CanShare;
  std::optional<bool> CanStartApproval;
  std::optional<bool> CanTrash;
  std::optional<bool> CanTrashChildren;
  std::optional<bool> CanUntrash;

  bool operator==(const CapabilitiesData&) const = default;
};

}  // namespace records
