// Reading one stored version back from the storage and uploading it.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "restore/drive_restore_base.h"
#include "restore/drive_restore_time.h"
#include "restore/item_fingerprint.h"
#include "restore/restore_texts.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/i_storage_provider.h"

namespace restore {
namespace {

using catalogue::BackupFile;

constexpr std::array<std::string_view, 5> kUnrestorableTypes = {
    "application/vnd.google-apps.form", "application/vnd.google-apps.site",
    "application/vnd.google-apps.drawing", "application/vnd.google-apps.jam",
    "application/vnd.google-apps.script"};
// A Drive file's metadata is a few kilobytes; this only bounds a damaged object.
constexpr size_t kMaxMetadataBytes = 16 * 1024 * 1024;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The content file: created for the owner alone, written through one buffer, counted and
// hashed on the way. A file given back by an earlier upload is written over and cut to its new
// length at Close: emptying it first would free and allocate its blocks again.
class ContentFile : public storage::Stream {
 public:
  explicit ContentFile(const std::string& path) : path_(path), digest_(EVP_MD_CTX_new()) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
      throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
    // An old file of that name keeps its mode.
    ::fchmod(fd_, 0600);
    EVP_DigestInit_ex(digest_, EVP_md5(), nullptr);
    buffer_.reserve(storage::kFileBufferSize);
  }
  ~ContentFile() override {
    if (fd_ >= 0)
      ::close(fd_);
    EVP_MD_CTX_free(digest_);
  }

  bool CanWrite() const override { return true; }
  void Write(const char* data, size_t size) override {
    EVP_DigestUpdate(digest_, data, size);
    count_ += static_cast<int64_t>(size);
    if (buffer_.size() + size > storage::kFileBufferSize)
      Drain();
    if (size >= storage::kFileBufferSize)
      WriteOut(data, size);
    else
      buffer_.insert(buffer_.end(), data, data + size);
  }
  void Flush() override { Drain(); }
  void Close() override {
    if (fd_ < 0)
      return;
    Drain();
    const int fd = fd_;
    fd_ = -1;
    const bool cut = ::ftruncate(fd, count_) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !cut)
      throw std::runtime_error("Cannot write " + path_ + ": " + std::strerror(cut ? errno : error));
  }

  int64_t Count() const { return count_; }
  std::string Md5Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_, md.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text.push_back(kHex[md[i] >> 4]);
      text.push_back(kHex[md[i] & 15]);
    }
    return text;
  }

 private:
  void Drain() {
    if (!buffer_.empty())
      WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void WriteOut(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        throw std::runtime_error("Cannot write " + path_ + ": " + std::strerror(errno));
      data += written;
      size -= static_cast<size_t>(written);
    }
  }

  std::string path_;
  int fd_ = -1;
  EVP_MD_CTX* digest_;
  std::vector<char> buffer_;
  int64_t count_ = 0;
};

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

records::DriveFile DriveRestoreBase::ReadStoredMetadata(const BackupFile& version) {
  const std::string remote = version.RemotePath.value_or("");
  if (remote.find("..") != std::string::npos)
    throw std::runtime_error(kPathTraversal);
  const std::string container = host::RuvGlobals::StorageContainerName;
  const std::string name = remote + ".json";
  if (!Storage || !Storage->DoesBlobExistAsync(container, name))
    throw std::runtime_error("Drive metadata file not found: " + name);
  std::string text;
  try {
    storage::StreamPtr stream = Storage->GetBlobStreamAsync(container, name, CancelToken);
    std::array<char, 65536> chunk{};
    for (size_t got; (got = stream->Read(chunk.data(), chunk.size())) > 0;) {
      if (text.size() + got > kMaxMetadataBytes)
        throw std::runtime_error("metadata object too large");
      text.append(chunk.data(), got);
    }
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    throw std::runtime_error("Could not load meta data");
  }
  std::string_view json(text);
  if (json.starts_with(kBom))
    json.remove_prefix(kBom.size());
  std::optional<records::DriveFile> file;
  try {
    file = records::JsonSerializer::Deserialize<records::DriveFile>(
        json, records::GoogleBackupJson::DriveFile());
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
  }
  if (!file) {
    LogError("Could not load: " + text);
    throw std::runtime_error("Could not load meta data");
  }
  return *file;
}

PreparedDriveFile DriveRestoreBase::PrepairFileAsync(const std::string& parent_id,
                                                     BackupFile& version) {
  const std::string name = version.Name.value_or("");
  const std::string remote = version.RemotePath.value_or("");
  PreparedDriveFile prepared;
  prepared.ContentPath = TakeContentFile();
  try {
    LogTrace("Retriving " + name + " from storage");
    if (remote.find("..") != std::string::npos)
      throw std::runtime_error(kPathTraversal);
    if (!Storage)
      throw std::runtime_error("No backup storage is configured");
    ContentFile content(prepared.ContentPath);
    storage::StreamPtr source =
        Storage->GetBlobStreamAsync(host::RuvGlobals::StorageContainerName, remote, CancelToken);
    const bool valid =
        storage::MirtFileHelper().MirtReadFileSteamAsync(source.get(), &content, CancelToken);
    source.reset();
    content.Close();
    if (!valid)
      throw std::runtime_error("Unknow backup file: " + remote);
    const int64_t length = content.Count();

    LogTrace("Retriving " + name + "'s meta-data from storage");
    records::DriveFile stored = ReadStoredMetadata(version);

    // Uploading bytes other than the backed-up version's would restore a damaged file as if it
    // were sound: Google's MD5 decides where the backup kept one (blob files; the catalogue
    // holds it, the stored metadata leaves it out), else the length (exports of Google
    // documents, whose FileSize counts the exported bytes alone, never the store-file header).
    const std::string md5 = Lower(stored.Md5Checksum.value_or(version.md5Checksum.value_or("")));
    const bool same = md5.empty() ? length == version.FileSize : md5 == content.Md5Hex();
    if (!same)
      throw std::runtime_error("The stored bytes of " + name +
                               " do not match the backed-up version (" + std::to_string(length) +
                               " bytes read, " + std::to_string(version.FileSize) + " backed up)");
    if (length != version.FileSize)
      LogWarn("File size mismatch for file #" + std::to_string(version.UID) + " " + name +
              ": expected " + std::to_string(version.FileSize) + ", actual " +
              std::to_string(length));
    version.Size = length;

    records::DriveFile& upload = prepared.Metadata;
    upload.Name = stored.Name;
    upload.Description = stored.Description;
    upload.MimeType = stored.MimeType;
    upload.Starred = stored.Starred;
    upload.Kind = stored.Kind;
    upload.CreatedTimeRaw = RestoredDriveTime(stored.CreatedTimeRaw);
    upload.ModifiedTimeRaw = RestoredDriveTime(stored.ModifiedTimeRaw);
    if (!parent_id.empty())
      upload.Parents = std::vector<std::string>{parent_id};
    return prepared;
  } catch (const std::exception& e) {
    GiveBackContentFile(prepared.ContentPath);
    if (IsCancellation(e))
      throw host::OperationCanceledException();
    LogTrace(google::FullErrorText(e));
    throw std::runtime_error(std::string("Could not retrive drive file: ") + e.what());
  }
}

google::LandedLookup DriveRestoreBase::LookupNotingFound(LandedIndex& index,
                                                         const std::string& fingerprint,
                                                         bool& found) {
  return [&found, inner = index.LookupFor({fingerprint})](size_t position, std::stop_token stop) {
    std::optional<google::LandedItem> item = inner(position, stop);
    found = found || item.has_value();
    return item;
  };
}

std::string DriveRestoreBase::UploadDriveFileAsync(const std::string& parent_id,
                                                   BackupFile& version,
                                                   catalogue::RestoreLog& row) {
  const std::string mime = version.MimeType.value_or("");
  if (std::find(kUnrestorableTypes.begin(), kUnrestorableTypes.end(), mime) !=
      kUnrestorableTypes.end())
    return "Unsupported Google App: " + mime;
  std::string content_path;
  try {
    PreparedDriveFile prepared = PrepairFileAsync(parent_id, version);
    content_path = prepared.ContentPath;
    const std::string name = prepared.Metadata.Name.value_or("");
    const std::string fingerprint = DriveFingerprint(name, false);
    std::shared_ptr<std::mutex> name_lock = NameLock(parent_id, name);
    std::lock_guard same_name(*name_lock);
    LandedIndex& index = FolderIndex(parent_id);
    bool found = false;
    google::LandedLookup lookup = LookupNotingFound(index, fingerprint, found);
    if (row.ErrorMsg.value_or("") != kInFlightText)
      MarkInFlight({&row});
    const std::string id =
        drive_api_->UploadFilesAsync(prepared.Metadata, content_path, CancelToken, lookup);
    if (!found)
      index.NoteConfirmed(fingerprint);
    LogTrace(name + ": " + parent_id + "/" + id);
  } catch (const std::exception& e) {
    if (!content_path.empty())
      GiveBackContentFile(content_path);
    const bool cancelled = IsCancellation(e);
    if (texts_.UploadFailureIsResult) {
      if (cancelled)
        throw host::OperationCanceledException();
      return e.what();
    }
    LogTrace(google::FullErrorText(e));
    LogError(e.what());
    if (cancelled)
      throw host::OperationCanceledException();
    throw;
  }
  GiveBackContentFile(content_path);
  return kSuccess;
}

std::string DriveRestoreBase::TakeContentFile() {
  std::lock_guard lock(content_files_mutex_);
  if (!free_content_files_.empty()) {
    std::string path = std::move(free_content_files_.back());
    free_content_files_.pop_back();
    return path;
  }
  content_files_.push_back(TempFileName(SourceTempFolder(), ".tmp"));
  return content_files_.back();
}

void DriveRestoreBase::GiveBackContentFile(const std::string& path) {
  std::lock_guard lock(content_files_mutex_);
  free_content_files_.push_back(path);
}

void DriveRestoreBase::RemoveContentFiles() {
  std::lock_guard lock(content_files_mutex_);
  for (const std::string& path : content_files_)
    RemoveFile(path);
  content_files_.clear();
  free_content_files_.clear();
}

}  // namespace restore
