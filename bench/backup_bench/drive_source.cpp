#include "bench/backup_bench/drive_source.h"

#include <atomic>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "backup/mime_types_map.h"
#include "bench/backup_bench/bench_servers.h"
#include "bench/backup_bench/run_pool.h"
#include "google/google_drive_api.h"
#include "host/proxy_helper.h"
#include "host/proxy_http_client_factory.h"
#include "records/drive_file.h"

namespace backup_bench {

namespace {

std::string EncodeQueryValue(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The admin route of the bytes the backup stores of `file`; empty for an item without any.
std::string SourceRoute(const std::string& owner, const records::DriveFile& file) {
  const std::string type = file.MimeType.value_or("");
  if (type == google::kFolderMimeType || type == google::kShortcutMimeType || !file.Id)
    return "";
  std::string route =
      "drive/" + EncodeQueryValue(owner) + "/files/" + EncodeQueryValue(*file.Id) + "/content";
  if (type.find(google::kGoogleNativePrefix) == std::string::npos)
    return route;
  std::string export_type = type == "application/vnd.google-apps.form"
                                ? "application/zip"
                                : backup::MimeTypesMap::FixMineType(type).value_or(type);
  return route + "?mimeType=" + EncodeQueryValue(export_type);
}

}  // namespace

std::vector<records::DriveFile> ListDrive(const std::string& key_json, const std::string& user,
                                          const std::string& drive_id) {
  google::GoogleDriveApi api;
  api.ServiceAccountJson = key_json;
  api.ImpersonatedUser = user;
  api.Owner = user;
  api.LogPrefix = google::GoogleApiBase::JobTag('B', 0);
  api.GoogleApp = drive_id.empty() ? google::GOOGLE_APP::DRIVES : google::GOOGLE_APP::SHAREDDRIVES;
  api.HttpClientFactory =
      host::ProxyHttpClientFactory::Create(host::ProxyHelper::CreateWebProxy(""), true);
  api.Service = api.GetDriveService(api.GetCredential());
  return drive_id.empty() ? api.GetDriveFilesAsync({}) : api.GetSharedDriveFilesAsync(drive_id, {});
}

DriveSourceFigures WriteDriveSource(FakeAdmin& admin, const std::string& key_json,
                                    const std::string& user, const std::string& drive_id,
                                    const std::filesystem::path& folder, int threads) {
  std::vector<records::DriveFile> files = ListDrive(key_json, user, drive_id);
  std::filesystem::create_directories(folder);
  const std::string owner = drive_id.empty() ? user : drive_id;
  std::atomic<int64_t> written_files{0}, written_bytes{0};
  RunPool(files.size(), threads, "writing the peer's source failed", [&](size_t i) {
    std::string route = SourceRoute(owner, files[i]);
    if (route.empty())
      return;
    std::string bytes = admin.GetBytes(route);
    std::ofstream out(folder / *files[i].Id, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
      throw std::runtime_error("cannot write " + (folder / *files[i].Id).string());
    ++written_files;
    written_bytes += static_cast<int64_t>(bytes.size());
  });
  return {written_files.load(), written_bytes.load()};
}

}  // namespace backup_bench
