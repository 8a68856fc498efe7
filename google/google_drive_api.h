#pragma once
// Drive API v3 for one user or one shared drive: listing files, metadata and shortcut targets,
// exports and content downloads into streams, the stored metadata file, folder creation and
// resumable uploads. Fill the GoogleApiBase fields, then Service =
// GetDriveService(GetCredential()). Transfers may run concurrently on one object; each builds its
// own request and progress state. Folder creation and uploads follow quota_backoff.h and
// landed_lookup.h; a stored MIME type goes into a header only when it is a plain type/subtype.
#include <cstdint>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "google/google_api_base.h"
#include "google/landed_lookup.h"
#include "google/media_downloader.h"
#include "google/resumable_upload.h"
#include "records/drive_file.h"

namespace google {

inline constexpr std::string_view kShortcutMimeType = "application/vnd.google-apps.shortcut";
inline constexpr std::string_view kFolderMimeType = "application/vnd.google-apps.folder";
inline constexpr std::string_view kGoogleNativePrefix = "application/vnd.google-apps";

class GoogleDriveApi : public GoogleApiBase {
 public:
  std::shared_ptr<GoogleService> GetDriveService(
      std::shared_ptr<ServiceAccountCredential> credential);

  // Every file of the user's My Drive, shortcuts last.
  std::vector<records::DriveFile> GetDriveFilesAsync(std::stop_token stop);
  std::vector<records::DriveFile> GetSharedDriveFilesAsync(const std::string& drive_id,
                                                           std::stop_token stop);
  std::string GetRootIDAsync(std::stop_token stop);
  records::DriveFile GetDriveFileMetaAsync(const std::string& file_id, std::stop_token stop);
  records::DriveFile GetDriveFileShortcutDetailsAsync(const std::string& file_id,
                                                      std::stop_token stop);

  // None after a failure that was logged (time-out, cancellation, an unexpected error); a
  // record whose status is Failed carries the transfer's failure.
  std::optional<DownloadProgress> ExportMediaFileAsync(const std::string& file_id,
                                                       const std::string& mime_type,
                                                       std::ostream& destination,
                                                       std::stop_token stop);
  // address: an export link to fetch instead of the file's content.
  std::optional<DownloadProgress> DownloadFileAsync(const std::string& file_id,
                                                    std::ostream& destination,
                                                    const std::optional<std::string>& address,
                                                    std::stop_token stop);

  // Clears the members the stored metadata leaves out (the caller's record changes), writes the
  // rest as stored Drive file JSON (UTF-8 with a byte-order mark, replacing the file) and
  // returns the JSON text's length in characters; -1 on any failure.
  static int32_t SaveFileInfoToJsonAsync(records::DriveFile& file, const std::string& path);
  // The same stored bytes (byte-order mark and JSON) in memory; throws what the JSON writer
  // throws.
  static std::string FileInfoJson(records::DriveFile& file);
  static std::string GetUsersString(const std::optional<std::vector<records::User>>& users);
  static std::string GetModifyUserString(const std::optional<records::User>& user);

  // The children of a folder that are not in the trash (id, name, mimeType, size, md5Checksum,
  // parents), in shared drives too.
  std::vector<records::DriveFile> ListChildrenAsync(const std::string& folder_id,
                                                    std::stop_token stop);
  records::DriveFile NewFolderAsync(const std::string& name,
                                    const std::optional<std::string>& parent_id,
                                    std::stop_token stop, const LandedLookup& landed = {});
  // The new file's id. An interrupted upload resumes its session; a session that is gone is
  // looked up (with landed) before a new one opens.
  std::string UploadFilesAsync(records::DriveFile file, const std::string& local_path,
                               std::stop_token stop, const LandedLookup& landed = {});

  // The MIME type to send in a header for a stored one: itself when it is a well-formed
  // type/subtype pair of tokens, else application/octet-stream.
  static std::string HeaderMimeType(const std::optional<std::string>& stored);

 private:
  std::vector<records::DriveFile> ListFiles(const std::string& first_url, bool check_stop_before,
                                            std::stop_token stop);
  std::optional<DownloadProgress> Transfer(const std::string& file_id, const std::string& url,
                                           std::ostream& destination, bool is_export,
                                           std::stop_token stop);
};

}  // namespace google
