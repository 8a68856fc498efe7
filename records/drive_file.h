#pragma once
// The stored form of a Drive file's metadata (Drive API v3 File), kept beside every backed-up
// version of the file and read back by the restores. Every member may be absent. Date-times are
// Google's RFC 3339 texts, kept character for character; the derived accessors parse them (and
// setting one stores the value as Google's UTC text).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/capabilities_data.h"
#include "records/date_time_offset.h"
#include "records/drive_media_records.h"
#include "records/drive_permission_records.h"
#include "records/drive_restriction_records.h"
#include "records/json_element.h"

namespace records {

struct DriveFile {
  std::optional<StringMap<std::string>> AppProperties;
  std::optional<CapabilitiesData> Capabilities;
  std::optional<records::ClientEncryptionDetails> ClientEncryptionDetails;
  std::optional<ContentHintsData> ContentHints;
  std::optional<std::vector<ContentRestriction>> ContentRestrictions;
  std::optional<bool> CopyRequiresWriterPermission;
  std::optional<std::string> CreatedTimeRaw;  // stored as "createdTime"
  std::optional<std::string> Description;
  std::optional<DownloadRestrictionsMetadata> DownloadRestrictions;
  std::optional<std::string> DriveId;
  std::optional<bool> ExplicitlyTrashed;
  std::optional<StringMap<std::string>> ExportLinks;  // MIME type -> download link
  std::optional<std::string> FileExtension;
  std::optional<std::string> FolderColorRgb;
  std::optional<std::string> FullFileExtension;
  std::optional<bool> HasAugmentedPermissions;
  std::optional<bool> HasThumbnail;
  std::optional<std::string> HeadRevisionId;
  std::optional<std::string> IconLink;
  std::optional<std::string> Id;
  std::optional<ImageMediaMetadataData> ImageMediaMetadata;
  std::optional<bool> InheritedPermissionsDisabled;
  std::optional<bool> IsAppAuthorized;
  std::optional<std::string> Kind;
  std::optional<LabelInfoData> LabelInfo;
  std::optional<User> LastModifyingUser;
  std::optional<LinkShareMetadataData> LinkShareMetadata;
  std::optional<std::string> Md5Checksum;
  std::optional<std::string> MimeType;
  std::optional<bool> ModifiedByMe;
  std::optional<std::string> ModifiedByMeTimeRaw;  // stored as "modifiedByMeTime"
  std::optional<std::string> ModifiedTimeRaw;      // stored as "modifiedTime"
  std::optional<std::string> Name;
  std::optional<std::string> OriginalFilename;
  std::optional<bool> OwnedByMe;
  std::optional<std::vector<User>> Owners;
  std::optional<std::vector<std::string>> Parents;  // folder ids
  std::optional<std::vector<std::string>> PermissionIds;
  std::optional<std::vector<Permission>> Permissions;
  std::optional<StringMap<std::string>> Properties;
  std::optional<int64_t> QuotaBytesUsed;
  std::optional<std::string> ResourceKey;
  std::optional<std::string> Sha1Checksum;
  std::optional<std::string> Sha256Checksum;
  std::optional<bool> Shared;
  std::optional<std::string> SharedWithMeTimeRaw;  // stored as "sharedWithMeTime"
  std::optional<User> SharingUser;
  std::optional<ShortcutDetailsData> ShortcutDetails;
  std::optional<int64_t> Size;  // bytes
  std::optional<std::vector<std::string>> Spaces;
  std::optional<bool> Starred;
  std::optional<std::string> TeamDriveId;
  std::optional<std::string> ThumbnailLink;
  std::optional<int64_t> ThumbnailVersion;
  std::optional<bool> Trashed;
  std::optional<std::string> TrashedTimeRaw;  // stored as "trashedTime"
  std::optional<User> TrashingUser;
  std::optional<int64_t> Version;
  std::optional<VideoMediaMetadataData> VideoMediaMetadata;
  std::optional<bool> ViewedByMe;
  std::optional<std::string> ViewedByMeTimeRaw;  // stored as "viewedByMeTime"
  std::optional<bool> ViewersCanCopyContent;
  std::optional<std::string> WebContentLink;
  std::optional<std::string> WebViewLink;
  std::optional<bool> WritersCanShare;
  std::optional<std::string> ETag;

  std::optional<DateTimeOffset> CreatedTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(CreatedTimeRaw);
  }
  void SetCreatedTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    CreatedTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> CreatedTime() const { return DateTimeFromText(CreatedTimeRaw); }
  void SetCreatedTime(std::optional<DateTime> value) { CreatedTimeRaw = TextFromDateTime(value); }
  std::optional<DateTimeOffset> ModifiedByMeTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(ModifiedByMeTimeRaw);
  }
  void SetModifiedByMeTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    ModifiedByMeTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> ModifiedByMeTime() const { return DateTimeFromText(ModifiedByMeTimeRaw); }
  void SetModifiedByMeTime(std::optional<DateTime> value) {
    ModifiedByMeTimeRaw = TextFromDateTime(value);
  }
  std::optional<DateTimeOffset> ModifiedTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(ModifiedTimeRaw);
  }
  void SetModifiedTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    ModifiedTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> ModifiedTime() const { return DateTimeFromText(ModifiedTimeRaw); }
  void SetModifiedTime(std::optional<DateTime> value) { ModifiedTimeRaw = TextFromDateTime(value); }
  std::optional<DateTimeOffset> SharedWithMeTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(SharedWithMeTimeRaw);
  }
  void SetSharedWithMeTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    SharedWithMeTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> SharedWithMeTime() const { return DateTimeFromText(SharedWithMeTimeRaw); }
  void SetSharedWithMeTime(std::optional<DateTime> value) {
    SharedWithMeTimeRaw = TextFromDateTime(value);
  }
  std::optional<DateTimeOffset> TrashedTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(TrashedTimeRaw);
  }
  void SetTrashedTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    TrashedTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> TrashedTime() const { return DateTimeFromText(TrashedTimeRaw); }
  void SetTrashedTime(std::optional<DateTime> value) { TrashedTimeRaw = TextFromDateTime(value); }
  std::optional<DateTimeOffset> ViewedByMeTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(ViewedByMeTimeRaw);
  }
  void SetViewedByMeTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    ViewedByMeTimeRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> ViewedByMeTime() const { return DateTimeFromText(ViewedByMeTimeRaw); }
  void SetViewedByMeTime(std::optional<DateTime> value) {
    ViewedByMeTimeRaw = TextFromDateTime(value);
  }

  // Out of line: the copies, moves and destruction of its many members are large, and each
  // source that handles the record would otherwise compile them again. No copy assignment: that
  // of its StringMap members does not compile.
  DriveFile() = default;
  DriveFile(const DriveFile&);
  DriveFile(DriveFile&&) noexcept;
  DriveFile& operator=(DriveFile&&) noexcept;
  ~DriveFile();

  bool operator==(const DriveFile&) const = default;
};

}  // namespace records
