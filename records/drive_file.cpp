#include "records/drive_file.h"

#include "records/type_table.h"

namespace records {

DriveFile::DriveFile(const DriveFile&) = default;
DriveFile::DriveFile(DriveFile&&) noexcept = default;
DriveFile& DriveFile::operator=(DriveFile&&) noexcept = default;
DriveFile::~DriveFile() = default;

namespace {

void DriveFilePropInit(RecordBuilder<DriveFile>& b) {
  b.Add<&DriveFile::AppProperties>("AppProperties");
  b.Add<&DriveFile::Capabilities>("Capabilities");
  b.Add<&DriveFile::ClientEncryptionDetails>("ClientEncryptionDetails");
  b.Add<&DriveFile::ContentHints>("ContentHints");
  b.Add<&DriveFile::ContentRestrictions>("ContentRestrictions");
  b.Add<&DriveFile::CopyRequiresWriterPermission>("CopyRequiresWriterPermission");
  b.Add<&DriveFile::CreatedTimeRaw>("CreatedTimeRaw");
  b.Add("CreatedTimeDateTimeOffset", &DriveFile::CreatedTimeDateTimeOffset,
        &DriveFile::SetCreatedTimeDateTimeOffset);
  b.Add("CreatedTime", &DriveFile::CreatedTime, &DriveFile::SetCreatedTime);
  b.Add<&DriveFile::Description>("Description");
  b.Add<&DriveFile::DownloadRestrictions>("DownloadRestrictions");
  b.Add<&DriveFile::DriveId>("DriveId");
  b.Add<&DriveFile::ExplicitlyTrashed>("ExplicitlyTrashed");
  b.Add<&DriveFile::ExportLinks>("ExportLinks");
  b.Add<&DriveFile::FileExtension>("FileExtension");
  b.Add<&DriveFile::FolderColorRgb>("FolderColorRgb");
  b.Add<&DriveFile::FullFileExtension>("FullFileExtension");
  b.Add<&DriveFile::HasAugmentedPermissions>("HasAugmentedPermissions");
  b.Add<&DriveFile::HasThumbnail>("HasThumbnail");
  b.Add<&DriveFile::HeadRevisionId>("HeadRevisionId");
  b.Add<&DriveFile::IconLink>("IconLink");
  b.Add<&DriveFile::Id>("Id");
  b.Add<&DriveFile::ImageMediaMetadata>("ImageMediaMetadata");
  b.Add<&DriveFile::InheritedPermissionsDisabled>("InheritedPermissionsDisabled");
  b.Add<&DriveFile::IsAppAuthorized>("IsAppAuthorized");
  b.Add<&DriveFile::Kind>("Kind");
  b.Add<&DriveFile::LabelInfo>("LabelInfo");
  b.Add<&DriveFile::LastModifyingUser>("LastModifyingUser");
  b.Add<&DriveFile::LinkShareMetadata>("LinkShareMetadata");
  b.Add<&DriveFile::Md5Checksum>("Md5Checksum");
  b.Add<&DriveFile::MimeType>("MimeType");
  b.Add<&DriveFile::ModifiedByMe>("ModifiedByMe");
  b.Add<&DriveFile::ModifiedByMeTimeRaw>("ModifiedByMeTimeRaw");
  b.Add("ModifiedByMeTimeDateTimeOffset", &DriveFile::ModifiedByMeTimeDateTimeOffset,
        &DriveFile::SetModifiedByMeTimeDateTimeOffset);
  b.Add("ModifiedByMeTime", &DriveFile::ModifiedByMeTime, &DriveFile::SetModifiedByMeTime);
  b.Add<&DriveFile::ModifiedTimeRaw>("ModifiedTimeRaw");
  b.Add("ModifiedTimeDateTimeOffset", &DriveFile::ModifiedTimeDateTimeOffset,
        &DriveFile::SetModifiedTimeDateTimeOffset);
  b.Add("ModifiedTime", &DriveFile::ModifiedTime, &DriveFile::SetModifiedTime);
  b.Add<&DriveFile::Name>("Name");
  b.Add<&DriveFile::OriginalFilename>("OriginalFilename");
  b.Add<&DriveFile::OwnedByMe>("OwnedByMe");
  b.Add<&DriveFile::Owners>("Owners");
  b.Add<&DriveFile::Parents>("Parents");
  b.Add<&DriveFile::PermissionIds>("PermissionIds");
  b.Add<&DriveFile::Permissions>("Permissions");
  b.Add<&DriveFile::Properties>("Properties");
  b.Add<&DriveFile::QuotaBytesUsed>("QuotaBytesUsed");
  b.Add<&DriveFile::ResourceKey>("ResourceKey");
  b.Add<&DriveFile::Sha1Checksum>("Sha1Checksum");
  b.Add<&DriveFile::Sha256Checksum>("Sha256Checksum");
  b.Add<&DriveFile::Shared>("Shared");
  b.Add<&DriveFile::SharedWithMeTimeRaw>("SharedWithMeTimeRaw");
  b.Add("SharedWithMeTimeDateTimeOffset", &DriveFile::SharedWithMeTimeDateTimeOffset,
        &DriveFile::SetSharedWithMeTimeDateTimeOffset);
  b.Add("SharedWithMeTime", &DriveFile::SharedWithMeTime, &DriveFile::SetSharedWithMeTime);
  b.Add<&DriveFile::SharingUser>("SharingUser");
  b.Add<&DriveFile::ShortcutDetails>("ShortcutDetails");
  b.Add<&DriveFile::Size>("Size");
  b.Add<&DriveFile::Spaces>("Spaces");
  b.Add<&DriveFile::Starred>("Starred");
  b.Add<&DriveFile::TeamDriveId>("TeamDriveId");
  b.Add<&DriveFile::ThumbnailLink>("ThumbnailLink");
  b.Add<&DriveFile::ThumbnailVersion>("ThumbnailVersion");
  b.Add<&DriveFile::Trashed>("Trashed");
  b.Add<&DriveFile::TrashedTimeRaw>("TrashedTimeRaw");
  b.Add("TrashedTimeDateTimeOffset", &DriveFile::TrashedTimeDateTimeOffset,
        &DriveFile::SetTrashedTimeDateTimeOffset);
  b.Add("TrashedTime", &DriveFile::TrashedTime, &DriveFile::SetTrashedTime);
  b.Add<&DriveFile::TrashingUser>("TrashingUser");
  b.Add<&DriveFile::Version>("Version");
  b.Add<&DriveFile::VideoMediaMetadata>("VideoMediaMetadata");
  b.Add<&DriveFile::ViewedByMe>("ViewedByMe");
  b.Add<&DriveFile::ViewedByMeTimeRaw>("ViewedByMeTimeRaw");
  b.Add("ViewedByMeTimeDateTimeOffset", &DriveFile::ViewedByMeTimeDateTimeOffset,
        &DriveFile::SetViewedByMeTimeDateTimeOffset);
  b.Add("ViewedByMeTime", &DriveFile::ViewedByMeTime, &DriveFile::SetViewedByMeTime);
  b.Add<&DriveFile::ViewersCanCopyContent>("ViewersCanCopyContent");
  b.Add<&DriveFile::WebContentLink>("WebContentLink");
  b.Add<&DriveFile::WebViewLink>("WebViewLink");
  b.Add<&DriveFile::WritersCanShare>("WritersCanShare");
  b.Add<&DriveFile::ETag>("ETag");
}

}  // namespace

void AddDriveFileTypes(TypeTable& table) {
  table.AddRecord<&DriveFilePropInit>("DriveFile");
}

}  // namespace records
