#include "backup/gmail_message_row.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "backup/gmime_objects.h"
#include "google/base64_url.h"
#include "host/ruv_utilities.h"

namespace backup {
namespace {

// Base64 characters decoded at a time while looking for the end of the header: most headers end
// within the first step, and a message without attachments is never decoded past its header.
constexpr size_t kDecodeStep = 2048;

constexpr std::array<bool, 256> MakeBase64Table() {
  std::array<bool, 256> table{};
  for (unsigned char c = 'A'; c <= 'Z'; ++c)
    table[c] = table[c - 'A' + 'a'] = true;
  for (unsigned char c = '0'; c <= '9'; ++c)
    table[c] = true;
  table['-'] = table['_'] = table['+'] = table['/'] = true;
  return table;
}
constexpr std::array<bool, 256> kBase64 = MakeBase64Table();

// Whether the 16 bytes at `p` are all of the alphabet Decodable takes, compared at once (the
// compiler's vector types: SIMD where the target has it).
bool AllBase64Chars16(const char* p) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  Bytes16 letter = (v | 0x20) - 'a';  // "A" to "Z" and "a" to "z" alone fall below 26
  Bytes16 digit = v - '0';
  auto ok = (letter < 26) | (digit < 10) | (v == '-') | (v == '_') | (v == '+') | (v == '/');
  uint64_t halves[2];
  std::memcpy(halves, &ok, sizeof halves);
  return (halves[0] & halves[1]) == ~uint64_t{0};
}

// Whether google::Base64Url::Decode takes the text: its alphabet with "+" and "/", then any
// trailing "=", "*" or "." marks, and no group of a single character.
bool Decodable(std::string_view text) {
  while (!text.empty() && (text.back() == '=' || text.back() == '*' || text.back() == '.'))
    text.remove_suffix(1);
  if (text.size() % 4 == 1)
    return false;
  size_t at = 0;
  for (; at + 16 <= text.size(); at += 16) {
    if (!AllBase64Chars16(text.data() + at))
      return false;
  }
  bool ok = true;
  for (; at < text.size(); ++at)
    ok &= kBase64[static_cast<unsigned char>(text[at])];
  return ok;
}

// A piece of a text that Decodable took, decoded onto `bytes`.
void AppendDecoded(std::string_view piece, std::string& bytes) {
  std::optional<std::string> decoded = google::Base64Url::Decode(piece);
  if (!decoded)
    throw GmailMessageParseError("The raw content is not base64url");
  bytes += *decoded;
}

// The offset of the first empty line ("\n" or "\r\n" after a line end) at or after a line end
// found from `from` on; npos when there is none yet.
size_t BlankLine(std::string_view bytes, size_t from) {
  for (size_t n = bytes.find('\n', from); n != std::string_view::npos;
       n = bytes.find('\n', n + 1)) {
    if (n + 1 < bytes.size() && bytes[n + 1] == '\n')
      return n + 1;
    if (n + 2 < bytes.size() && bytes[n + 1] == '\r' && bytes[n + 2] == '\n')
      return n + 1;
  }
  return std::string_view::npos;
}

// `lower` in ASCII lower case; header names compare without regard to ASCII case alone.
bool ContainsNoCase(std::string_view text, std::string_view lower) {
  auto ascii_lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t i = 0; i + lower.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lower.size() && ascii_lower(text[i + k]) == lower[k])
      ++k;
    if (k == lower.size())
      return true;
  }
  return false;
}

struct Parsed {
  GPtr<GMimeStream> stream;
  GPtr<GMimeParser> parser;
  GPtr<GMimeMessage> message;  // none: not a MIME message
};

Parsed Parse(std::string_view bytes) {
  Parsed parsed;
  parsed.stream.reset(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  parsed.parser.reset(g_mime_parser_new_with_stream(parsed.stream.get()));
  parsed.message.reset(g_mime_parser_construct_message(parsed.parser.get(), nullptr));
  return parsed;
}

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

void HeaderFields(GMimeMessage* mime, catalogue::BackupGmailMessage& row) {
  row.From = AddressText(g_mime_message_get_from(mime));
  if (!row.From)
    row.From = AddressText(g_mime_message_get_reply_to(mime));
  row.To = AddressText(g_mime_message_get_to(mime));
  if (const char* subject = g_mime_message_get_subject(mime))
    row.Subject = std::string(subject);
}

const char* NamedAttachment(GMimeObject* part) {
  if (!GMIME_IS_PART(part) || !g_mime_part_is_attachment(GMIME_PART(part)))
    return nullptr;
  const char* name = g_mime_part_get_filename(GMIME_PART(part));
  return name != nullptr && *name != '\0' ? name : nullptr;
}

void CollectAttachment(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  const char* name = NamedAttachment(part);
  if (name == nullptr)
    return;
  int64_t size = 0;
  if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) {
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

// The header is parsed alone first. The whole message is decoded and parsed only when a part
// may be an attachment: a multipart with a Content-Disposition header somewhere (the only header
// that makes one), or a single part that is itself a named attachment.
catalogue::BackupGmailMessage GmailMessageRow(const records::GmailMessage& message,
                                              const std::string& object_name) {
  if (!message.Raw)
    throw GmailMessageParseError("The message has no raw content");
  const std::string_view raw = *message.Raw;
  if (!Decodable(raw))
    throw GmailMessageParseError("The raw content is not base64url");
  InitMimeOnce();
  std::string bytes;
  size_t decoded = 0;  // characters of `raw`
  size_t blank = std::string::npos;
  while (decoded < raw.size() && blank == std::string::npos) {
    size_t from = bytes.size() < 2 ? 0 : bytes.size() - 2;
    AppendDecoded(raw.substr(decoded, kDecodeStep), bytes);
    decoded = std::min(raw.size(), decoded + kDecodeStep);
    blank = BlankLine(bytes, from);
  }
  auto decode_rest = [&] {
    AppendDecoded(raw.substr(decoded), bytes);
    decoded = raw.size();
  };

  catalogue::BackupGmailMessage row = GmailFieldsRow(message, object_name);
  bool header_alone = blank != std::string::npos;
  if (header_alone && ContainsNoCase(std::string_view(bytes).substr(0, blank), "multipart")) {
    // A multipart that may hold an attachment is parsed whole, its header only once.
    decode_rest();
    header_alone = !ContainsNoCase(bytes, "content-disposition");
  }
  if (header_alone) {
    size_t body = bytes.find('\n', blank) + 1;
    Parsed head = Parse(std::string_view(bytes).substr(0, body));
    // Only a parser that ended the header at the same line read the same header.
    if (head.message &&
        g_mime_parser_get_headers_end(head.parser.get()) == static_cast<gint64>(blank)) {
      GMimeObject* top = g_mime_message_get_mime_part(head.message.get());
      bool whole_needed = false;
      if (GMIME_IS_MULTIPART(top)) {
        decode_rest();
        whole_needed = ContainsNoCase(bytes, "content-disposition");
      } else {
        whole_needed = NamedAttachment(top) != nullptr;
      }
      if (!whole_needed) {
        HeaderFields(head.message.get(), row);
        row.Attachments.emplace();
        return row;
      }
    }
  }
  decode_rest();
  Parsed whole = Parse(bytes);
  if (!whole.message)
    throw GmailMessageParseError("The raw content is not a MIME message");
  HeaderFields(whole.message.get(), row);
  std::vector<catalogue::OptionalText> attachments;
  g_mime_message_foreach(whole.message.get(), CollectAttachment, &attachments);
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
