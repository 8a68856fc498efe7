// Restore4Gmail: one stored message from the backup storage to the message to insert.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "google/base64_url.h"
#include "google/google_api_exception.h"
#include "host/ruv_globals.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "restore/item_fingerprint.h"
#include "restore/mail_date_header.h"
#include "restore/restore4_gmail.h"
#include "restore/restore_texts.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/file_stream.h"
#include "storage/i_storage_provider.h"

namespace restore {
namespace {

// The temporary file exists, empty and readable by this process only, before anything is
// written into it.
void CreateOwnerOnlyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
  int changed = ::fchmod(fd, 0600);
  int error = errno;
  ::close(fd);
  if (changed != 0)
    throw std::runtime_error("Cannot protect " + path + ": " + std::strerror(error));
}

void RemoveMessageTemp(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string ReadMessageTemp(const std::string& path, int64_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in || !in.read(text.data(), size))
    throw std::runtime_error("Cannot read " + path);
  return text;
}

}  // namespace

void Restore4Gmail::RemoveMessageFile() {
  if (message_temp_.empty())
    return;
  RemoveMessageTemp(message_temp_);
  message_temp_.clear();
}

// One temporary file serves every message of the run: a file made and unlinked per message
// cost more than the message's own reading.
std::string Restore4Gmail::DownloadMessage(const std::string& object_name, int64_t& size) {
  size = 0;
  try {
    if (object_name.find("..") != std::string::npos)
      throw std::runtime_error(kPathTraversal);
    if (!Storage)
      throw std::runtime_error("No backup storage is configured");
    if (message_temp_.empty()) {
      const std::string temp = TempFileName(temp_folder_, ".tmp");
      CreateOwnerOnlyFile(temp);
      message_temp_ = temp;
    }
    storage::FileStream file(message_temp_, storage::FileStream::Mode::Create, true);
    storage::StreamPtr blob = Storage->GetBlobStreamAsync(host::RuvGlobals::StorageContainerName,
                                                          object_name, CancelToken);
    bool copied = storage::MirtFileHelper().MirtReadFileSteamAsync(blob.get(), &file, CancelToken);
    file.Flush();
    size = file.Length();
    blob->Close();
    file.Close();
    if (!copied)
      throw std::runtime_error("Unknow mime file: " + object_name);
  } catch (const std::exception& e) {
    RemoveMessageFile();
    LogTrace(google::FullErrorText(e));
    RethrowIfCancelled(e);
    throw std::runtime_error(std::string("Could not download mime file: ") + e.what());
  }
  try {
    return ReadMessageTemp(message_temp_, size);
  } catch (...) {
    RemoveMessageFile();
    throw;
  }
}

Restore4Gmail::Prepared Restore4Gmail::PrepairMessageAsync(const std::string& thread_id,
                                                           const std::string& object_name) {
  Prepared prepared;
  std::string text = DownloadMessage(object_name, prepared.Size);
  try {
    std::optional<records::GmailMessage> stored =
        records::JsonSerializer::Deserialize<records::GmailMessage>(
            text, records::GoogleBackupJson::GetTypeInfo<records::GmailMessage>());
    if (!stored) {
      LogError("Could not load: " + text);
      throw std::runtime_error("Could not load json data");
    }
    std::string().swap(text);
    records::GmailMessage& message = prepared.Message;
    message.Raw = std::move(stored->Raw);
    message.Payload = std::move(stored->Payload);
    message.Snippet = std::move(stored->Snippet);
    message.SizeEstimate = stored->SizeEstimate;
    message.HistoryId = stored->HistoryId;
    message.InternalDate = stored->InternalDate;
    if (!thread_id.empty())
      message.ThreadId = thread_id;
    message.LabelIds = std::vector<std::string>{label_.Id.value_or("")};
    // Gmail dates the message by its Date header: one it cannot read becomes the backed-up
    // arrival time, and the raw bytes change nowhere else.
    std::optional<std::string> bytes =
        message.Raw ? google::Base64Url::Decode(*message.Raw) : std::nullopt;
    if (bytes) {
      if (std::optional<std::string> dated =
              WithReadableDateHeader(*bytes, message.InternalDate.value_or(0))) {
        bytes = std::move(dated);
        message.Raw = google::Base64Url::Encode(*bytes);
      }
      prepared.Fingerprint = RawFingerprint(*bytes);
    }
    return prepared;
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    throw;
  }
}

}  // namespace restore
