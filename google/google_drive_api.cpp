#include "google/google_drive_api.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "google/call_failure.h"
#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/insert_sender.h"
#include "google/quota_backoff.h"
#include "google/retry_policy.h"
#include "google/url_encode.h"
#include "host/http_client.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_utilities.h"

namespace google {
namespace {

// The stored metadata objects are UTF-8 with a byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string RandomHex() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes available for a temporary name");
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

constexpr char kFileListFields[] =
    "nextPageToken, files(id, name, size, fileExtension, ownedByMe, parents, starred, owners, "
    "exportLinks,mimeType, trashed, version, modifiedTime, shortcutDetails(*), modifiedByMeTime, "
    "lastModifyingUser(displayName, emailAddress), createdTime, md5Checksum, description)";
constexpr char kSharedListFields[] =
    "nextPageToken, files(id, name, size, fileExtension, ownedByMe, parents, starred, owners, "
    "exportLinks,mimeType, trashed, version, modifiedTime, shortcutDetails(*), "
    "modifiedByMeTime,lastModifyingUser(displayName, emailAddress), createdTime, md5Checksum, "
    "description)";
constexpr char kMetaFields[] =
    "id, name, size, exportLinks,mimeType, version, modifiedTime, createdTime, md5Checksum";
constexpr char kShortcutFields[] = "shortcutDetails(*),  name";
constexpr char kChildFields[] =
    "nextPageToken, files(id, name, mimeType, size, md5Checksum, parents)";
constexpr int64_t kMiB = 1048576;
constexpr int kCurlSslConnectError = 35;  // CURLE_SSL_CONNECT_ERROR

// A small number per thread for transfer log lines, given out in order of first use.
int ThreadNumber() {
  static std::atomic<int> next{0};
  thread_local int number = ++next;
  return number;
}

std::string ThreadTag() {
  char tag[16];
  std::snprintf(tag, sizeof tag, "#%02d", ThreadNumber());
  return tag;
}

// The message of the innermost error nested in this one.
std::string InnermostMessage(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return InnermostMessage(inner);
  } catch (...) {
  }
  return error.what();
}

// A TLS handshake that the peer ended early: libcurl's SSL connect error whose cause is an
// unexpected end of the stream. Those pass on a second try; other TLS failures do not.
bool IsTransientTlsHandshakeFailure(const std::exception& error) {
  auto* http = dynamic_cast<const host::HttpException*>(&error);
  if (http == nullptr || http->CurlCode() != kCurlSslConnectError)
    return false;
  std::string text = host::ErrorText(error);
  return ContainsIgnoringCase(text, "unexpected eof") ||
         ContainsIgnoringCase(text, "SSL_ERROR_SYSCALL") ||
         ContainsIgnoringCase(text, "0 bytes from the transport stream");
}

// The length of UTF-8 text in UTF-16 units, as the stored files have always been counted.
int32_t Utf16Length(std::string_view text) {
  int32_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80)
      count += c >= 0xF0 ? 2 : 1;
  }
  return count;
}

// RFC 7230's token characters, as a MIME type and subtype must be made of.
bool IsTokenText(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

// A Drive query string literal: quotes and backslashes escaped.
std::string QueryLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'')
      out += '\\';
    out += c;
  }
  return out + "'";
}

std::string ApiMessage(const std::exception& error) {
  auto* api = dynamic_cast<const GoogleApiException*>(&error);
  if (api != nullptr && api->ErrorBody() && !api->ErrorBody()->message.empty())
    return api->ErrorBody()->message;
  return error.what();
}

}  // namespace

std::shared_ptr<GoogleService> GoogleDriveApi::GetDriveService(
    std::shared_ptr<ServiceAccountCredential> credential) {
  const auto& e = *GoogleEndpoints::Current();
  return MakeService(std::move(credential),
                     {"drive", "RarOzurid Drive Class", e.drive_root + "drive/v3/",
                      e.drive_root + "upload/drive/v3/", e.batch_root + "batch/drive/v3"});
}

std::vector<records::DriveFile> GoogleDriveApi::ListFiles(const std::string& first_url,
                                                          bool check_stop_before,
                                                          std::stop_token stop) {
  std::vector<records::DriveFile> files;
  std::string page_token;
  do {
    if (check_stop_before && stop.stop_requested())
      throw host::OperationCanceledException();
    std::string url = first_url;
    if (!page_token.empty())
      url += "&pageToken=" + UrlEncode(page_token);
    auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
    if (!check_stop_before && stop.stop_requested())
      throw host::OperationCanceledException();
    GoogleJson::AppendList(answer, "files", files);
    page_token = GoogleJson::String(answer, "nextPageToken");
  } while (!page_token.empty());
  return files;
}

std::vector<records::DriveFile> GoogleDriveApi::GetDriveFilesAsync(std::stop_token stop) {
  try {
    LogTrace("Listing all files(api)");
    auto files = ListFiles(Service->Options().base_url +
                               "files?spaces=drive&orderBy=modifiedTime&pageSize=280&fields=" +
                               UrlEncode(kFileListFields),
                           true, stop);
    LogTrace(std::to_string(files.size()) + " file(s) listed(api)");
    std::vector<records::DriveFile> ordered;
    ordered.reserve(files.size());
    for (auto& f : files) {
      if (f.MimeType != kShortcutMimeType)
        ordered.push_back(std::move(f));
    }
    for (auto& f : files) {
      if (f.MimeType == kShortcutMimeType)
        ordered.push_back(std::move(f));
    }
    return ordered;
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

std::vector<records::DriveFile> GoogleDriveApi::GetSharedDriveFilesAsync(
    const std::string& drive_id, std::stop_token stop) {
  LogTrace("Listing files for Shared Drive " + drive_id + " (api)");
  auto files =
      ListFiles(Service->Options().base_url + "files?corpora=drive&driveId=" + UrlEncode(drive_id) +
                    "&includeItemsFromAllDrives=true&supportsAllDrives=true&pageSize=800&fields=" +
                    UrlEncode(kSharedListFields),
                false, stop);
  LogTrace(std::to_string(files.size()) + " files listed (api)");
  return files;
}

std::string GoogleDriveApi::GetRootIDAsync(std::stop_token stop) {
  LogTrace("Getting the root folder id(api)");
  auto answer = GoogleJson::Parse(Service->CallText(
      "GET", Service->Options().base_url + "files/root?fields=id", std::nullopt, stop));
  LogTrace("Root folder id returned (api)");
  return GoogleJson::String(answer, "id");
}

records::DriveFile GoogleDriveApi::GetDriveFileMetaAsync(const std::string& file_id,
                                                         std::stop_token stop) {
  LogTrace("Restrive file meta data (api): " + file_id);
  auto file = GoogleJson::ReadText<records::DriveFile>(
      Service->CallText("GET",
                        Service->Options().base_url + "files/" + UrlEncode(file_id) +
                            "?supportsAllDrives=true&fields=" + UrlEncode(kMetaFields),
                        std::nullopt, stop));
  LogTrace("Drive file meta data retrived(api): " + file_id);
  return file;
}

records::DriveFile GoogleDriveApi::GetDriveFileShortcutDetailsAsync(const std::string& file_id,
                                                                    std::stop_token stop) {
  LogTrace("Get export links for #" + file_id + " (api)");
  auto file = GoogleJson::ReadText<records::DriveFile>(
      Service->CallText("GET",
                        Service->Options().base_url + "files/" + UrlEncode(file_id) +
                            "?supportsAllDrives=true&fields=" + UrlEncode(kShortcutFields),
                        std::nullopt, stop));
  LogTrace("#" + file_id + " export links retrived (api)");
  return file;
}

std::optional<DownloadProgress> GoogleDriveApi::Transfer(const std::string& file_id,
                                                         const std::string& url,
                                                         std::ostream& destination, bool is_export,
                                                         std::stop_token stop) {
  const std::string tag = ThreadTag();
  LogTrace(tag + (is_export ? " | Exporting media file(api) | #" : " | Downloading file(api) | #") +
           file_id);
  try {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    MediaDownloader downloader(*Service);
    int64_t last_step = 0;
    downloader.ProgressChanged = [&](const DownloadProgress& p) {
      if (p.Status != DownloadStatus::Downloading)
        return;
      int64_t mib = p.BytesDownloaded / kMiB;
      int64_t step = is_export ? mib / 2 : mib / 5;
      if (step == last_step)
        return;
      last_step = step;
      LogTrace(tag + (is_export ? " | Exporting file " : " | Downloading file ") +
               host::RuvUtilities::ToPrettySize(p.BytesDownloaded) + " (" + file_id + ")");
    };
    DownloadProgress progress = downloader.Download(url, destination, stop);
    LogTrace(tag + (is_export ? " | Media file exported(api) | #" : " | File downloaded(api) | #") +
             file_id);
    return progress;
  } catch (const host::OperationCanceledException&) {
    LogError(tag + " | User canceled | #" + file_id);
  } catch (const std::exception& e) {
    if (IsInterruptedRequest(e, stop)) {
      LogError(tag + (is_export ? " | Export media file timeout(" : " | Download file timeout(") +
               e.what() + ") | #" + file_id);
    } else {
      LogError(tag + " | Error occur: " + e.what() + " | #" + file_id);
    }
  }
  return std::nullopt;
}

std::optional<DownloadProgress> GoogleDriveApi::ExportMediaFileAsync(const std::string& file_id,
                                                                     const std::string& mime_type,
                                                                     std::ostream& destination,
                                                                     std::stop_token stop) {
  return Transfer(file_id,
                  Service->Options().base_url + "files/" + UrlEncode(file_id) +
                      "/export?mimeType=" + UrlEncode(mime_type),
                  destination, true, stop);
}

std::optional<DownloadProgress> GoogleDriveApi::DownloadFileAsync(
    const std::string& file_id, std::ostream& destination,
    const std::optional<std::string>& address, std::stop_token stop) {
  std::string url = address ? *address
                            : Service->Options().base_url + "files/" + UrlEncode(file_id) +
                                  "?alt=media&supportsAllDrives=true&acknowledgeAbuse=" +
                                  (IsBackupAcknowledgeAbuse ? "true" : "false");
  return Transfer(file_id, url, destination, false, stop);
}

std::string GoogleDriveApi::FileInfoJson(records::DriveFile& file) {
  file.Kind.reset();
  file.Properties.reset();
  file.Spaces.reset();
  file.Version.reset();
  file.WebContentLink.reset();
  file.VideoMediaMetadata.reset();
  file.IconLink.reset();
  file.ThumbnailLink.reset();
  file.ViewedByMe.reset();
  file.ModifiedByMe.reset();
  file.SharedWithMeTimeRaw.reset();
  file.SharingUser.reset();
  file.Owners.reset();
  file.LastModifyingUser.reset();
  file.Shared.reset();
  file.OwnedByMe.reset();
  file.Permissions.reset();
  file.FullFileExtension.reset();
  file.Md5Checksum.reset();
  file.Size.reset();
  file.QuotaBytesUsed.reset();
  file.HeadRevisionId.reset();
  if (file.ContentHints)
    file.ContentHints->Thumbnail.reset();
  file.ImageMediaMetadata.reset();
  file.Capabilities.reset();
  file.IsAppAuthorized.reset();
  file.HasThumbnail.reset();
  file.ThumbnailVersion.reset();
  file.TrashingUser.reset();
  file.TrashedTimeRaw.reset();
  file.TeamDriveId.reset();
  file.HasAugmentedPermissions.reset();
  file.PermissionIds.reset();
  file.ExportLinks.reset();
  file.ShortcutDetails.reset();
  return std::string(kByteOrderMark)
      .append(records::JsonSerializer::Serialize(file, records::GoogleBackupJson::DriveFile()));
}

int32_t GoogleDriveApi::SaveFileInfoToJsonAsync(records::DriveFile& file, const std::string& path) {
  try {
    const std::string bytes = FileInfoJson(file);
    std::filesystem::path target(path);
    // Two versions of one file may be stored at once: each writer gets its own temporary.
    std::filesystem::path temp = target;
    temp += std::string(".").append(RandomHex()).append(".tmp");
    try {
      {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.close();
        if (!out)
          throw std::ios_base::failure("write failed");
      }
      std::filesystem::rename(temp, target);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw;
    }
    return Utf16Length(std::string_view(bytes).substr(kByteOrderMark.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

std::string GoogleDriveApi::GetUsersString(const std::optional<std::vector<records::User>>& users) {
  if (!users)
    return {};
  std::string out;
  for (size_t i = 0; i < users->size(); ++i) {
    if (i > 0)
      out += ",";
    out += GetModifyUserString((*users)[i]);
  }
  return out;
}

std::string GoogleDriveApi::GetModifyUserString(const std::optional<records::User>& user) {
  if (!user)
    return {};
  return user->DisplayName.value_or("") + " <" + user->EmailAddress.value_or("") + ">";
}

std::string GoogleDriveApi::HeaderMimeType(const std::optional<std::string>& stored) {
  static constexpr char kFallback[] = "application/octet-stream";
  if (!stored)
    return kFallback;
  size_t slash = stored->find('/');
  if (slash == std::string::npos || !IsTokenText(std::string_view(*stored).substr(0, slash)) ||
      !IsTokenText(std::string_view(*stored).substr(slash + 1)))
    return kFallback;
  return *stored;
}

std::vector<records::DriveFile> GoogleDriveApi::ListChildrenAsync(const std::string& folder_id,
                                                                  std::stop_token stop) {
  try {
    LogTrace("Listing the children of " + folder_id + " (api)");
    auto files = ListFiles(
        Service->Options().base_url +
            "files?q=" + UrlEncode(QueryLiteral(folder_id) + " in parents and trashed = false") +
            "&supportsAllDrives=true&includeItemsFromAllDrives=true&pageSize=1000"
            "&fields=" +
            UrlEncode(kChildFields),
        true, stop);
    LogTrace(std::to_string(files.size()) + " child(ren) listed (api)");
    return files;
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

records::DriveFile GoogleDriveApi::NewFolderAsync(const std::string& name,
                                                  const std::optional<std::string>& parent_id,
                                                  std::stop_token stop,
                                                  const LandedLookup& landed) {
  records::DriveFile folder;
  folder.Name = name;
  folder.MimeType = std::string(kFolderMimeType);
  if (parent_id && !parent_id->empty())
    folder.Parents = std::vector<std::string>{*parent_id};
  try {
    RetryPolicy policy(
        2, [](int n) { return std::chrono::milliseconds(250LL << (n - 1)); },
        IsTransientTlsHandshakeFailure,
        [this](const std::exception& e, int n) {
          LogWarn("Transient TLS handshake failure while creating folder, retrying (" +
                  std::to_string(n) + "/2): " + InnermostMessage(e));
        },
        RetryClock);
    std::string body = GoogleJson::Write(folder);
    return policy.Execute(
        [&] {
          return SendInsert(
              *this, "Creating the folder", landed,
              [&] {
                return GoogleJson::ReadText<records::DriveFile>(Service->CallText(
                    "POST", Service->Options().base_url + "files?supportsAllDrives=true", body,
                    stop));
              },
              [&](const LandedItem& item) {
                records::DriveFile found = folder;
                found.Id = item.Id;
                return found;
              },
              stop);
        },
        stop);
  } catch (const std::exception& e) {
    LogError(FullErrorText(e));
    LogError(records::JsonSerializer::Serialize(folder, records::GoogleBackupJson::DriveFile()));
    std::throw_with_nested(
        GoogleCallException(std::string("Failed to create new folder: ") + e.what()));
  }
}

std::string GoogleDriveApi::UploadFilesAsync(records::DriveFile file, const std::string& local_path,
                                             std::stop_token stop, const LandedLookup& landed) {
  const std::string name = file.Name.value_or("");
  LogTrace("Upload file (api)");
  LogDebug("Restoring " + name + " " + file.MimeType.value_or(""));
  file.Id.reset();
  file.ETag.reset();
  struct Closing {
    const GoogleDriveApi* api;
    ~Closing() { api->LogTrace("Upload file completed (api)"); }
  } closing{this};
  try {
    std::vector<char> buffer(256 * 1024);
    std::ifstream content;
    content.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    content.open(local_path, std::ios::binary);
    if (!content)
      throw std::ios_base::failure("Cannot open " + local_path + " for reading.");
    int64_t length = static_cast<int64_t>(std::filesystem::file_size(local_path));
    std::string content_type = file.MimeType && file.MimeType->starts_with(kGoogleNativePrefix)
                                   ? std::string("application/octet-stream")
                                   : HeaderMimeType(file.MimeType);
    std::string metadata = GoogleJson::Write(file);
    std::string url = Service->Options().upload_url +
                      "files?uploadType=resumable&supportsAllDrives=true&fields=id";

    // Every send of this file, resumed chunks and new sessions included, counts against one
    // budget of tries.
    QuotaBackoff backoff(RetryClock, stop);
    int tries = 1;
    int refusals = 0;
    auto another_try = [&](const std::exception& e) {
      if (tries >= QuotaBackoff::kMaxTries)
        return false;
      ++tries;
      if (auto* refusal = dynamic_cast<const GoogleApiException*>(&e);
          refusal != nullptr && QuotaBackoff::IsQuotaRefusal(*refusal)) {
        LogWarn("Upload " + name + " refused for quota: " + e.what() + ", retrying(" +
                std::to_string(tries - 1) + ")...");
        backoff.Wait(++refusals, backoff.RetryAfter(refusal->RetryAfter()));
      } else {
        LogTrace("Upload " + name + " interrupted: " + e.what() + ", resuming");
      }
      return true;
    };
    RetryPolicy policy(
        3, RetryPolicy::ExponentialSeconds,
        // With a lookup, an upload in doubt has been looked up and resent within its budget
        // already: another session could make a second file.
        [&](const std::exception& e) {
          auto* api = dynamic_cast<const GoogleApiException*>(&e);
          if (api == nullptr || !api->ErrorBody() || QuotaBackoff::IsQuotaRefusal(*api) ||
              (landed && IsInDoubt(e, stop)))
            return false;
          int code = api->Code();
          return code >= 500 || code == 408;
        },
        [&](const std::exception& e, int n) {
          LogTrace("Upload " + name + " failed: " + e.what() + ", retrying(" + std::to_string(n) +
                   ")...");
        },
        RetryClock);
    std::string created = policy.Execute([&] {
      for (;;) {
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        ResumableUpload upload(*Service, url, metadata, content_type, content, length);
        upload.ResumeAfter = another_try;
        int64_t last_step = 0;
        upload.ProgressChanged = [&](const UploadProgress& p) {
          if (p.Status == UploadStatus::Uploading) {
            int64_t step = (p.BytesSent / kMiB) / 2;
            if (step != last_step) {
              last_step = step;
              LogTrace("Uploading " + name + ": " + std::to_string(p.BytesSent));
            }
          } else if (p.Status == UploadStatus::Completed) {
            LogTrace("Upload completed " + name);
          } else if (p.Status == UploadStatus::Failed) {
            try {
              std::rethrow_exception(p.Exception);
            } catch (const std::exception& e) {
              LogTrace("Upload " + name + " failed: " + ApiMessage(e));
            }
          }
        };
        UploadProgress result = upload.Upload(stop);
        if (result.Status != UploadStatus::Failed)
          return upload.ResponseBody();
        try {
          std::rethrow_exception(result.Exception);
        } catch (const std::exception& e) {
          // A session that is gone, or a send in doubt that could not be resumed, may have
          // finished the file: look before sending anew.
          if (landed && (result.SessionGone || IsInDoubt(e, stop))) {
            if (auto item = landed(0, stop))
              return records::JsonElement::object({{"id", item->Id}}).dump();
            if (another_try(e))
              continue;
          } else if (!result.SessionGone && QuotaBackoff::IsQuotaRefusal(e) && another_try(e)) {
            continue;
          }
          throw;
        }
      }
    });
    std::string id = GoogleJson::String(GoogleJson::Parse(created), "id");
    LogInfo("Restore successfully: #" + id + " " + name);
    return id;
  } catch (const host::OperationCanceledException&) {
    throw GoogleCallException("User canceled");
  } catch (const std::exception& e) {
    if (IsInterruptedRequest(e, stop))
      throw GoogleCallException(std::string("Network timeout(") + e.what() + ")");
    LogErrorWithDetails("Upload " + name + " failed", e);
    throw;
  }
}

}  // namespace google
