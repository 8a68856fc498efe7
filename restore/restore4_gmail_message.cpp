// Restore4Gmail: one stored message from the backup storage to the message to insert.
#include <stdexcept>

#include "google/base64_url.h"
#include "google/google_api_exception.h"
#include "host/ruv_globals.h"
#include "restore/item_fingerprint.h"
#include "restore/mail_date_header.h"
#include "restore/restore4_gmail.h"
#include "restore/restore_texts.h"
#include "restore/stored_message_reader.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/i_storage_provider.h"

namespace restore {
namespace {

// Appends what is written to a text the caller owns, so that the decoded object is read once
// into the text the parse takes.
class TextSink : public storage::Stream {
 public:
  explicit TextSink(std::string& text) : text_(text) {}
  bool CanWrite() const override { return true; }
  void Write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

}  // namespace

// The decoded object goes straight into memory: the message is held whole for its parse
// anyway, and a temporary file cost more than the message's own reading.
std::string Restore4Gmail::DownloadMessage(const std::string& object_name, int64_t& size) {
  size = 0;
  std::string text;
  try {
    if (object_name.find("..") != std::string::npos)
      throw std::runtime_error(kPathTraversal);
    if (!Storage)
      throw std::runtime_error("No backup storage is configured");
    TextSink sink(text);
    storage::StreamPtr blob = Storage->GetBlobStreamAsync(host::RuvGlobals::StorageContainerName,
                                                          object_name, CancelToken);
    bool copied = storage::MirtFileHelper().MirtReadFileSteamAsync(blob.get(), &sink, CancelToken);
    blob->Close();
    if (!copied)
      throw std::runtime_error("Unknow mime file: " + object_name);
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    RethrowIfCancelled(e);
    throw std::runtime_error(std::string("Could not download mime file: ") + e.what());
  }
  size = static_cast<int64_t>(text.size());
  return text;
}

Restore4Gmail::Prepared Restore4Gmail::PrepairMessageAsync(const std::string& thread_id,
                                                           const std::string& object_name) {
  Prepared prepared;
  std::string text = DownloadMessage(object_name, prepared.Size);
  try {
    std::optional<records::GmailMessage> stored = StoredMessageReader::Read(text);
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
