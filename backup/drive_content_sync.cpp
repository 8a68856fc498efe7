#include "backup/drive_content_sync.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "backup/backuper_base.h"
#include "backup/drive_content_sync_digest.h"
#include "backup/drive_download_buffer.h"
#include "backup/drive_object_name.h"
#include "backup/drive_packing_buffer.h"
#include "backup/mime_types_map.h"
#include "catalogue/db_local_index.h"
#include "google/google_api_exception.h"
#include "google/google_drive_api.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "storage/Store/config_util.h"
#include "storage/memory_stream.h"

namespace backup {
namespace {

constexpr std::string_view kContentFormExportType = "application/vnd.google-apps.form";

struct ContentTextFields {
  std::string tag, id, name, path, type, message;
};

// The pattern with each {field} replaced; replaced values are never read again as patterns.
std::string FillContentText(std::string_view pattern, const ContentTextFields& f) {
  std::string out;
  while (!pattern.empty()) {
    size_t open = pattern.find('{');
    size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) {
      out.append(pattern);
      break;
    }
    out.append(pattern.substr(0, open));
    std::string_view key = pattern.substr(open + 1, close - open - 1);
    if (key == "tag")
      out.append(f.tag);
    else if (key == "id")
      out.append(f.id);
    else if (key == "name")
      out.append(f.name);
    else if (key == "path")
      out.append(f.path);
    else if (key == "type")
      out.append(f.type);
    else if (key == "message")
      out.append(f.message);
    else
      out.append(pattern.substr(open, close - open + 1));
    pattern.remove_prefix(close + 1);
  }
  return out;
}

// The failure's message, followed by Google's reasons that it does not already name.
std::string ContentFailureText(const std::exception_ptr& failure) {
  if (!failure)
    return "The transfer failed.";
  try {
    std::rethrow_exception(failure);
  } catch (const google::GoogleApiException& e) {
    std::string text = e.what();
    if (e.ErrorBody()) {
      for (const auto& item : e.ErrorBody()->errors) {
        if (!item.reason.empty() && text.find(item.reason) == std::string::npos)
          text.append(" (").append(item.reason).append(")");
      }
    }
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure.";
  }
}

std::string ContentToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Checks a downloaded content against what Google says of it; the failure when they differ.
std::exception_ptr ContentMismatchWithGoogle(const records::DriveFile& file,
                                             const DigestingBuffer& digest) {
  if (file.Size && *file.Size != digest.Count()) {
    return std::make_exception_ptr(std::runtime_error(std::string("Downloaded ")
                                                          .append(std::to_string(digest.Count()))
                                                          .append(" bytes where Google's size is ")
                                                          .append(std::to_string(*file.Size))
                                                          .append(".")));
  }
  if (file.Md5Checksum && !file.Md5Checksum->empty() &&
      ContentToLower(*file.Md5Checksum) != digest.Md5Hex()) {
    return std::make_exception_ptr(
        std::runtime_error(std::string("The downloaded content's MD5 ")
                               .append(digest.Md5Hex())
                               .append(" differs from Google's md5Checksum ")
                               .append(*file.Md5Checksum)
                               .append(".")));
  }
  return nullptr;
}

int ContentThreadNumber() {
  static std::atomic<int> next{0};
  thread_local int number = ++next;
  return number;
}

int64_t NextOperationNumber() {
  static std::atomic<int64_t> next{0};
  return ++next;
}

}  // namespace

DriveContentSync::DriveContentSync(const DriveContentTexts& texts, BackuperBase& task,
                                   google::GoogleDriveApi& api, catalogue::DBLocalIndex& index,
                                   std::string temp_folder, bool compress)
    : texts_(texts),
      task_(task),
      api_(api),
      index_(&index),
      temp_folder_(std::move(temp_folder)),
      compress_(compress) {}

DriveContentSync::DriveContentSync(const DriveContentTexts& texts, BackuperBase& task,
                                   google::GoogleDriveApi& api, std::string temp_folder,
                                   bool compress)
    : texts_(texts),
      task_(task),
      api_(api),
      index_(nullptr),
      temp_folder_(std::move(temp_folder)),
      compress_(compress) {}

std::string DriveContentSync::ThreadTag() {
  char tag[24];
  std::snprintf(tag, sizeof tag, "#%02d | ", ContentThreadNumber());
  return tag;
}

DriveContentResult DriveContentSync::SyncFileAsync(const records::DriveFile& file,
                                                   const std::string& remote_path,
                                                   const std::string& tag, std::stop_token stop) {
  const std::string id = file.Id.value_or("");
  const std::string name = file.Name.value_or("");
  const std::string container = host::RuvGlobals::StorageContainerName;
  const std::string meta_name = remote_path + ".json";
  // Names of this call alone: a shortcut's target may be transferred at the same time.
  const std::string base =
      (std::filesystem::path(temp_folder_) /
       (DriveObjectKey(id).value_or("item") + "." + std::to_string(NextOperationNumber())))
          .string();
  // The store file itself: its header, then the content, packed when compressing; in memory
  // unless it is larger than kInMemoryLimit.
  const std::string upload_path = compress_ ? base + ".lz4" : base;
  // A caller that records the rows commits them in a group, after the group's barrier.
  const auto durability =
      index_ == nullptr ? BackuperBase::Durability::Deferred : BackuperBase::Durability::OnReturn;
  DriveDownloadBuffer download(upload_path, kInMemoryLimit);
  ContentTextFields fields{tag, id, name, {}, {}, {}};
  auto row = [&](const char* pattern) {
    task_.PushErrorHistoryItem(FillContentText(pattern, fields), ErrorLevel::Task);
  };

  int64_t data_size = -1;
  int64_t meta_size = -1;
  int64_t content_size = -1;
  catalogue::LocalIndexFile indexed;
  bool meta_stored = false;
  bool data_tried = false;
  std::exception_ptr quota_spent;
  // A stored metadata object never stays without its data object. A data upload that failed
  // may still have stored the object (an answer lost after the write): it goes first, so that
  // no data object is ever left without its metadata object.
  auto take_back_meta = [&] {
    if (data_tried)
      task_.DeleteBlobSafeAsync(container, remote_path);
    task_.DeleteBlobSafeAsync(container, meta_name);
    if (index_ != nullptr)
      index_->DelLocalFile(meta_name);
    task_.FileUsed -= meta_size;
    meta_size = -1;
    meta_stored = false;
  };

  try {
    const storage::Bytes header = storage::ConfigUtil::GetCustomFileHeader(
        storage::StoreFileKind::DriveObject, file.Size.value_or(0), compress_);
    const std::string mime = file.MimeType.value_or("");
    const bool native = mime.find(google::kGoogleNativePrefix) != std::string::npos;
    std::optional<google::DownloadProgress> result;
    bool fetched = false;
    {
      download.sputn(reinterpret_cast<const char*>(header.data()),
                     static_cast<std::streamsize>(header.size()));
      // Packed as it arrives: the content is written once.
      std::optional<DrivePackingBuffer> packer;
      if (compress_)
        packer.emplace(&download);
      DigestingBuffer digest(packer ? static_cast<std::streambuf*>(&*packer) : &download);
      std::ostream sink(&digest);
      if (!native) {
        result = api_.DownloadFileAsync(id, sink, std::nullopt, stop);
        fetched = true;
      } else {
        const std::string export_type = MimeTypesMap::FixMineType(file.MimeType).value_or("");
        fields.type = export_type;
        const std::string* link = nullptr;
        if (file.ExportLinks) {
          auto found = file.ExportLinks->find(export_type);
          if (found != file.ExportLinks->end())
            link = &found->second;
        }
        if (export_type == kContentFormExportType) {
          result = api_.ExportMediaFileAsync(id, "application/zip", sink, stop);
          fetched = true;
        } else if (link != nullptr) {
          result = api_.DownloadFileAsync(id, sink, *link, stop);
          fetched = true;
        } else if (!(texts_.ShortcutFetchesNothing && mime == google::kShortcutMimeType)) {
          row(texts_.UnknownGoogleApps);
        }
      }
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      const bool packed = !packer || packer->Finish();
      if (!download.Finish())
        throw std::runtime_error(download.Failure());
      if (!packed)
        throw std::runtime_error("Compressing the download file failed: " + upload_path);
      if (fetched)
        content_size = digest.Count();
      // Google gives size and md5Checksum only for a file's own content.
      if (fetched && !native && result && result->Status == google::DownloadStatus::Completed) {
        if (std::exception_ptr mismatch = ContentMismatchWithGoogle(file, digest)) {
          result->Status = google::DownloadStatus::Failed;
          result->Exception = mismatch;
        }
      }
    }

    if (!fetched) {
      // An unknown Google Apps type (recorded) or a shortcut, which has no content.
    } else if (!result) {
      fields.message = "The transfer ended without a result.";
      row(texts_.FetchFailed);
    } else if (result->Status == google::DownloadStatus::Completed) {
      task_.LogTrace(FillContentText(texts_.Downloaded, fields));
      fields.path = upload_path;
      // The metadata object is small: it is stored from memory.
      std::optional<storage::MemoryStream> meta_bytes;
      try {
        // The writer clears members of the record it is given.
        records::DriveFile meta = file;
        meta_bytes.emplace(google::GoogleDriveApi::FileInfoJson(meta));
      } catch (const std::exception& e) {
        task_.LogTrace(google::FullErrorText(e));
      }
      std::optional<storage::MemoryStream> data_bytes;
      if (!download.Spilled())
        data_bytes.emplace(std::move(download.Bytes()));
      if (download.Spilled() && !std::filesystem::exists(upload_path)) {
        row(texts_.FileNotFound);
      } else if (!meta_bytes) {
        row(texts_.MetaSaveFailed);
      } else if (!task_.SaveBlobStreamWithRetryAsync(container, meta_name, *meta_bytes, stop,
                                                     BackuperBase::kSaveAttempts, durability)) {
        row(texts_.MetaStoreFailed);
      } else {
        meta_size = meta_bytes->Length();
        meta_stored = true;
        task_.FileUsed += meta_size;
        indexed.FilePath = meta_name;
        indexed.Size = meta_size;
        indexed.Status = 0;
        if (index_ != nullptr)
          index_->ReplaceLocalFile(indexed);
        task_.LogTrace(FillContentText(texts_.MetaStored, fields));
        data_tried = true;
        if (data_bytes
                ? task_.SaveBlobStreamWithRetryAsync(container, remote_path, *data_bytes, stop,
                                                     BackuperBase::kSaveAttempts, durability)
                : task_.SaveBlobWithRetryAsync(container, remote_path, upload_path, stop,
                                               BackuperBase::kSaveAttempts, durability)) {
          data_size = download.Size();
          task_.FileUsed += data_size;
          task_.LogTrace(FillContentText(texts_.DataStored, fields));
        } else {
          take_back_meta();
          row(texts_.DataStoreFailed);
        }
      }
    } else if (result->Status == google::DownloadStatus::Failed) {
      try {
        std::rethrow_exception(result->Exception);
      } catch (const std::exception& e) {
        if (google::IsDailyLimitRefusal(e))
          throw;
      } catch (...) {
      }
      const std::string message = ContentFailureText(result->Exception);
      fields.message = message;
      if (message.find("invalidAbuseAcknowledgment") != std::string::npos ||
          message.find("cannotDownloadAbusiveFile") != std::string::npos) {
        row(texts_.Abusive);
      } else {
        row(texts_.FetchFailed);
      }
    } else if (result->Status == google::DownloadStatus::NotStarted) {
      if (texts_.NotStartedIsRow)
        row(texts_.NotStarted);
      else
        task_.LogTrace(FillContentText(texts_.NotStarted, fields));
    }
  } catch (const std::exception& e) {
    if (google::IsDailyLimitRefusal(e)) {
      quota_spent = std::current_exception();
    } else {
      fields.message = e.what();
      row(texts_.SyncException);
      task_.LogTrace(google::FullErrorText(e));
    }
  }
  try {
    if (meta_stored && data_size < 0)
      take_back_meta();
  } catch (const std::exception& e) {
    task_.LogWarn(tag + "Taking back the metadata object failed: " + e.what() + " | #" + id);
  }
  if (download.Spilled())
    task_.DeleteFileAsync(upload_path);
  // Nothing passes before the daily quota resets: the task ends.
  if (quota_spent)
    std::rethrow_exception(quota_spent);

  DriveContentResult out;
  out.StoredSize = data_size >= 0 && meta_size >= 0 ? data_size + meta_size : -1;
  out.ContentSize = content_size;
  if (index_ == nullptr && out.StoredSize >= 0)
    out.Indexed = indexed;
  return out;
}

}  // namespace backup
