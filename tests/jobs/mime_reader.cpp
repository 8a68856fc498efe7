/*
 * Parses raw mail bytes with GMime and copies what the tests compare into a ParsedMail that owns
 * its strings. ParseMail is the one entry point; it reads headers and addresses from the message
 * object first, then the body from its top MIME part. The helpers turn GMime's possibly null
 * strings into C++ values. Pointers borrowed from the message are copied before the message is
 * released.
 */
#include "tests/jobs/mime_reader.h"

#include <gmime/gmime.h>

#include <mutex>
#include <stdexcept>

namespace jobs_test {
namespace {

// An absent header gives nullopt, so a test can tell it from a header that is there but empty.
std::optional<std::string> Header(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A null list gives an empty result. An address that is not a mailbox, such as a group, keeps its
// place with an empty address.
std::vector<std::pair<std::string, std::string>> Mailboxes(InternetAddressList* list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    const char* name = internet_address_get_name(address);
    const char* addr = INTERNET_ADDRESS_IS_MAILBOX(address)
                           ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
                           : "";
    out.emplace_back(name ? name : "", addr ? addr : "");
  }
  return out;
}

}  // namespace

ParsedMail ParseMail(const std::string& raw) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // The message outlives parser and stream, so both are released here, ahead of the throw for a
  // null message.
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr)
    throw std::runtime_error("not a mail message");

  ParsedMail mail;
  GMimeObject* object = GMIME_OBJECT(message);
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
    mail.header_names.push_back(
        g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i)));
  const char* subject = g_mime_message_get_subject(message);
  mail.subject = subject ? subject : "";
  auto from = Mailboxes(g_mime_message_get_from(message));
  if (!from.empty()) {
    mail.from_name = from[0].first;
    mail.from_address = from[0].second;
  }
  mail.to = Mailboxes(g_mime_message_get_to(message));
  mail.x_priority = Header(object, "X-Priority");
  mail.importance = Header(object, "Importance");

  GMimeObject* body = g_mime_message_get_mime_part(message);
  // A multipart body is refused too. The message is released before the throw, since nothing else
  // would release it.
  if (body == nullptr || !GMIME_IS_TEXT_PART(body)) {
    g_object_unref(message);
    throw std::runtime_error("the mail has no single text body");
  }
  GMimeContentType* type = g_mime_object_get_content_type(body);
  // GMime returns a newly allocated string here and for the body text below, so both are freed
  // once copied.
  char* mime_type = g_mime_content_type_get_mime_type(type);
  mail.mime_type = mime_type;
  g_free(mime_type);
  const char* charset = g_mime_content_type_get_parameter(type, "charset");
  mail.charset = charset ? charset : "";
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(body));
  mail.text = text ? text : "";
  g_free(text);
  g_object_unref(message);
  return mail;
}

}  // namespace jobs_test
