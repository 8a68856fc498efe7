// Temporary: a plain transfer in place of the shared content class until it lands (no LZ4, no
// checks).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backup/backuper_base.h"
#include "backup/drive_content_sync.h"
#include "google/google_drive_api.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "storage/Store/config_util.h"

namespace backup {

const DriveContentTexts kDriveContentTexts{};
const DriveContentTexts kSharedDriveContentTexts{};

DriveContentSync::DriveContentSync(const DriveContentTexts& texts, BackuperBase& task,
                                   google::GoogleDriveApi& api, catalogue::DBLocalIndex& index,
                                   std::string temp_folder, bool compress)
    : texts_(texts),
      task_(task),
      api_(api),
      index_(index),
      temp_folder_(std::move(temp_folder)),
      compress_(compress) {}

// An id whose text is a single character gets a leading zero, so "7" gives "#07 | " and "12" gives
// "#12 | ".
std::string DriveContentSync::ThreadTag() {
  std::ostringstream id;
  id << std::this_thread::get_id();
  std::string n = id.str();
  return "#" + (n.size() < 2 ? "0" + n : n) + " | ";
}

DriveContentResult DriveContentSync::SyncFileAsync(const records::DriveFile& file,
                                                   const std::string& remote_path,
                                                   const std::string& tag, std::stop_token stop) {
  // One counter serves every instance and thread, so transfers running at once in the same temp
  // folder never share a base name.
  static std::atomic<int> counter{0};
  namespace fs = std::filesystem;
  fs::create_directories(temp_folder_);
  std::string base = temp_folder_ + "/standin" + std::to_string(++counter);
  DriveContentResult result;
  std::string mime = file.MimeType.value_or("");
  std::string body = base + ".body";
  // Stays empty when no download is started, which the check below treats like a failed one.
  std::optional<google::DownloadProgress> progress;
  {
    // The enclosing scope closes the stream, so the buffered bytes are on disk before the body is
    // measured and read back.
    std::ofstream out(body, std::ios::binary);
    // Google's own document types go through an export link. Everything else, an empty MIME type
    // included, is downloaded by id, so file.Id must be set.
    if (mime.find("application/vnd.google-apps") == std::string::npos) {
      progress = api_.DownloadFileAsync(*file.Id, out, std::nullopt, stop);
    } else {
      // Only a Google document is mapped to another format. Any other Google type is looked up
      // under its own MIME type, and without such a link nothing is fetched.
      std::string type = mime == "application/vnd.google-apps.document"
                             ? "application/vnd.openxmlformats-officedocument.wordprocessingml."
                               "document"
                             : mime;
      if (file.ExportLinks && file.ExportLinks->count(type) > 0)
        progress = api_.DownloadFileAsync(*file.Id, out, file.ExportLinks->at(type), stop);
    }
  }
  if (!progress || progress->Status != google::DownloadStatus::Completed) {
    task_.PushErrorHistoryItem(tag + "Sync. #" + file.Id.value_or("") + " failed",
                               ErrorLevel::Task);
    fs::remove(body);
    return result;
  }
  result.ContentSize = static_cast<int64_t>(fs::file_size(body));
  std::string data = base + ".data";
  {
    // The header goes in front of the body and carries the listed size, or 0 when the listing
    // gives none.
    auto header = storage::ConfigUtil::GetCustomFileHeader(40, file.Size.value_or(0), false);
    std::ofstream out(data, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::ifstream in(body, std::ios::binary);
    out << in.rdbuf();
  }
  records::DriveFile meta = file;
  google::GoogleDriveApi::SaveFileInfoToJsonAsync(meta, base + ".json");
  const char* box = host::RuvGlobals::StorageContainerName;
  // The metadata goes first and && stops at a failure, so the data object is not sent unless its
  // JSON was saved.
  if (task_.SaveBlobWithRetryAsync(box, remote_path + ".json", base + ".json", stop, 3) &&
      task_.SaveBlobWithRetryAsync(box, remote_path, data, stop, 3)) {
    // Both objects count: a data file of 1,000 bytes and a JSON of 300 give 1,300. After a failed
    // upload StoredSize keeps its initial value.
    result.StoredSize = static_cast<int64_t>(fs::file_size(data)) +
                        static_cast<int64_t>(fs::file_size(base + ".json"));
    task_.FileUsed += result.StoredSize;
  } else {
    task_.PushErrorHistoryItem(tag + "Sync. to storage failed: #" + file.Id.value_or(""),
                               ErrorLevel::Task);
  }
  // Reached after a failed upload as well as a successful one.
  fs::remove(body);
  fs::remove(data);
  fs::remove(base + ".json");
  return result;
}

}  // namespace backup
