#include "records/drive_file.h"

#include "records/type_table.h"

namespace records {
namespace {

void DriveFilePropInit(RecordBuilder<DriveFile>& b) {
  b.Add("AppProperties", &DriveFile::AppProperties);
  b.Add("Capabilities", &DriveFile::Capabilities);
  b.Add("ClientEncryptionDetails", &DriveFile::ClientEncryptionDetails);
  b.Add("ContentHints", &DriveFile::ContentHints);
  b.Add("ContentRestrictions", &DriveFile::ContentRestrictions);
  b.Add("CopyRequiresWriterPermission", &DriveFile::CopyRequiresWriterPermission);
  b.Add("CreatedTimeRaw", &DriveFile::CreatedTimeRaw);
  b.Add("CreatedTimeDateTimeOffset", &DriveFile::CreatedTimeDateTimeOffset,
        &DriveFile::SetCreatedTimeDateTimeOffset);
  b.Add("CreatedTime", &DriveFile::CreatedTime, &DriveFile::SetCreatedTime);
  b.Add("Description", &DriveFile::Description);
  b.Add("DownloadRestrictions", &DriveFile::DownloadRestrictions);
  b.Add("DriveId", &DriveFile::DriveId);
  b.Add("ExplicitlyTrashed", &DriveFile::ExplicitlyTrashed);
  b.Add("ExportLinks", &DriveFile::ExportLinks);
  b.Add("FileExtension", &DriveFile::FileExtension);
  b.Add("FolderColorRgb", &DriveFile::FolderColorRgb);
  b.Add("FullFileExtension", &DriveFile::FullFileExtension);
  b.Add("HasAugmentedPermissions", &DriveFile::HasAugmentedPermissions);
  b.Add("HasThumbnail", &DriveFile::HasThumbnail);
  b.Add("HeadRevisionId", &DriveFile::HeadRevisionId);
  b.Add("IconLink", &DriveFile::IconLink);
  b.Add("Id", &DriveFile::Id);
  b.Add("ImageMediaMetadata", &DriveFile::ImageMediaMetadata);
  b.Add("InheritedPermissionsDisabled", &DriveFile::InheritedPermissionsDisabled);
  b.Add("IsAppAuthorized", &DriveFile::IsAppAuthorized);
  b.Add("Kind", &DriveFile::Kind);
  b.Add("LabelInfo", &DriveFile::LabelInfo);
  b.Add("LastModifyingUser", &DriveFile::LastModifyingUser);
  b.Add("LinkShareMetadata", &DriveFile::LinkShareMetadata);
  b.Add("Md5Checksum", &DriveFile::Md5Checksum);
  b.Add("MimeType", &DriveFile::MimeType);
  b.Add("ModifiedByMe", &DriveFile::ModifiedByMe);
  b.Add("ModifiedByMeTimeRaw", &DriveFile::ModifiedByMeTimeRaw);
  b.Add("ModifiedByMeTimeDateTimeOffset", &DriveFile::ModifiedByMeTimeDateTimeOffset,
        &DriveFile::SetModifiedByMeTimeDateTimeOffset);
  b.Add("ModifiedByMeTime", &DriveFile::ModifiedByMeTime, &DriveFile::SetModifiedByMeTime);
  b.Add("ModifiedTimeRaw", &DriveFile::ModifiedTimeRaw);
  b.Add("ModifiedTimeDateTimeOffset", &DriveFile::ModifiedTimeDateTimeOffset,
        &DriveFile::SetModifiedTimeDateTimeOffset);
  b.Add("ModifiedTime", &DriveFile::ModifiedTime, &DriveFile::SetModifiedTime);
  b.Add("Name", &DriveFile::Name);
  b.Add("OriginalFilename", &DriveFile::OriginalFilename);
  b.Add("OwnedByMe", &DriveFile::OwnedByMe);
  b.Add("Owners", &DriveFile::Owners);
  b.Add("Parents", &DriveFile::Parents);
  b.Add("PermissionIds", &DriveFile::PermissionIds);
  b.Add("Permissions", &DriveFile::Permissions);
  b.Add("Properties", &DriveFile::Properties);
  b.Add("QuotaBytesUsed", &DriveFile::QuotaBytesUsed);
  b.Add("ResourceKey", &DriveFile::ResourceKey);
  b.Add("Sha1Checksum", &DriveFile::Sha1Checksum);
  b.Add("Sha256Checksum", &DriveFile::Sha256Checksum);
  b.Add("Shared", &DriveFile::Shared);
  b.Add("SharedWithMeTimeRaw", &DriveFile::SharedWithMeTimeRaw);
  b.Add("SharedWithMeTimeDateTimeOffset", &DriveFile::SharedWithMeTimeDateTimeOffset,
        &DriveFile::SetSharedWithMeTimeDateTimeOffset);
  b.Add("SharedWithMeTime", &DriveFile::SharedWithMeTime, &DriveFile::SetSharedWithMeTime);
  b.Add("SharingUser", &DriveFile::SharingUser);
  b.Add("ShortcutDetails", &DriveFile::ShortcutDetails);
  b.Add("Size", &DriveFile::Size);
  b.Add("Spaces", &DriveFile::Spaces);
  b.Add("Starred", &DriveFile::Starred);
  b.Add("TeamDriveId", &DriveFile::TeamDriveId);
  b.Add("ThumbnailLink", &DriveFile::ThumbnailLink);
  b.Add("ThumbnailVersion", &DriveFile::ThumbnailVersion);
  b.Add("Trashed", &DriveFile::Trashed);
  b.Add("TrashedTimeRaw", &DriveFile::TrashedTimeRaw);
  b.Add("TrashedTimeDateTimeOffset", &DriveFile::TrashedTimeDateTimeOffset,
        &DriveFile::SetTrashedTimeDateTimeOffset);
  b.Add("TrashedTime", &DriveFile::TrashedTime, &DriveFile::SetTrashedTime);
  b.Add("TrashingUser", &DriveFile::TrashingUser);
  b.Add("Version", &DriveFile::Version);
  b.Add("VideoMediaMetadata", &DriveFile::VideoMediaMetadata);
  b.Add("ViewedByMe", &DriveFile::ViewedByMe);
  b.Add("ViewedByMeTimeRaw", &DriveFile::ViewedByMeTimeRaw);
  b.Add("ViewedByMeTimeDateTimeOffset", &DriveFile::ViewedByMeTimeDateTimeOffset,
        &DriveFile::SetViewedByMeTimeDateTimeOffset);
  b.Add("ViewedByMeTime", &DriveFile::ViewedByMeTime, &DriveFile::SetViewedByMeTime);
  b.Add("ViewersCanCopyContent", &DriveFile::ViewersCanCopyContent);
  b.Add("WebContentLink", &DriveFile::WebContentLink);
  b.Add("WebViewLink", &DriveFile::WebViewLink);
  b.Add("WritersCanShare", &DriveFile::WritersCanShare);
  b.Add("ETag", &DriveFile::ETag);
}

}  // namespace

void AddDriveFileTypes(TypeTable& table) {
  table.AddRecord("DriveFile", &DriveFilePropInit);
}

}  // namespace records
