#include "backup/gmail_message_row.h"

#include <gmime/gmime.h>

#include <memory>

#include "backup/gmime_objects.h"
#include "google/base64_url.h"
#include "host/ruv_utilities.h"

namespace backup {
namespace {

// The display text of an address list, none for an empty one.
std::optional<std::string> AddressText(InternetAddressList* list) {
  if (list == nullptr || internet_address_list_length(list) == 0)
    return std::nullopt;
  char* text = internet_address_list_to_string(list, nullptr, FALSE);
  if (text == nullptr)
    return std::nullopt;
  std::string result(text);
  g_free(text);
  if (result.empty())
    return std::nullopt;
  return result;
}

void CollectAttachment(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  if (!GMIME_IS_PART(part))
    return;
  auto* leaf = GMIME_PART(part);
  if (!g_mime_part_is_attachment(leaf))
    return;
  const char* name = g_mime_part_get_filename(leaf);
  if (name == nullptr || *name == '\0')
    return;
  int64_t size = 0;
  if (GMimeDataWrapper* content = g_mime_part_get_content(leaf)) {
    gint64 length = g_mime_stream_length(g_mime_data_wrapper_get_stream(content));
    size = length > 0 ? length : 0;
  }
  auto& list = *static_cast<std::vector<catalogue::OptionalText>*>(data);
  list.push_back(
      std::string(name).append(" (").append(host::RuvUtilities::ToPrettySizeEx(size)).append(")"));
}

}  // namespace

catalogue::BackupGmailMessage GmailFieldsRow(const records::GmailMessage& message,
                                             const std::string& object_name) {
  catalogue::BackupGmailMessage row;
  if (message.LabelIds)
    row.LabelIds =
        std::vector<catalogue::OptionalText>(message.LabelIds->begin(), message.LabelIds->end());
  row.ThreadId = message.ThreadId;
  row.MsgID = message.Id;
  row.Snippet = message.Snippet;
  row.InternalDate = message.InternalDate.value_or(0);
  row.MimeFilePath = object_name;
  return row;
}

catalogue::BackupGmailMessage GmailMessageRow(const records::GmailMessage& message,
                                              const std::string& object_name) {
  if (!message.Raw)
    throw GmailMessageParseError("The message has no raw content");
  std::optional<std::string> bytes = google::Base64Url::Decode(*message.Raw);
  if (!bytes)
    throw GmailMessageParseError("The raw content is not base64url");
  InitMimeOnce();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes->data(), bytes->size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> mime(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!mime)
    throw GmailMessageParseError("The raw content is not a MIME message");

  catalogue::BackupGmailMessage row = GmailFieldsRow(message, object_name);
  row.From = AddressText(g_mime_message_get_from(mime.get()));
  if (!row.From)
    row.From = AddressText(g_mime_message_get_reply_to(mime.get()));
  row.To = AddressText(g_mime_message_get_to(mime.get()));
  if (const char* subject = g_mime_message_get_subject(mime.get()))
    row.Subject = std::string(subject);
  std::vector<catalogue::OptionalText> attachments;
  g_mime_message_foreach(mime.get(), CollectAttachment, &attachments);
  row.Attachments = std::move(attachments);
  return row;
}

bool IsSafeGmailMessageId(const std::string& id) {
  if (id.empty())
    return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

std::string GmailObjectName(const std::string& service_folder, const std::string& id) {
  std::string key = id.size() < 4 ? std::string(4 - id.size(), '_') + id : id;
  return std::string(service_folder)
      .append("/")
      .append(key.substr(key.size() - 2))
      .append("/")
      .append(key.substr(key.size() - 4, 2))
      .append("/")
      .append(id);
}

}  // namespace backup
