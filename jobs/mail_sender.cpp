#include "jobs/mail_sender.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "host/logging.h"
#include "jobs/email_recipients.h"
#include "jobs/engine_clock.h"

namespace jobs {
namespace {

constexpr std::chrono::seconds kSendLimit{30};

std::mutex test_settings_mutex;
std::string trusted_ca_file;

std::vector<std::string> connect_to_rules;

std::string TrustedCaFile() {
  std::lock_guard lock(test_settings_mutex);
  return trusted_ca_file;
}

std::vector<std::string> ConnectToRules() {
  std::lock_guard lock(test_settings_mutex);
  return connect_to_rules;
}

bool IsBlank(const std::optional<std::string>& text) {
  return !text || IsBlankText(*text);
}

std::string SenderAddress(const host::AppConfigs& settings,
                          const std::vector<std::string>& recipients) {
  if (!IsBlank(settings.SmtpUsername)) {
    // The address goes into MAIL FROM and the From header as it is: a control character would
    // end the command or the header there.
    const std::string& user = *settings.SmtpUsername;
    if (std::any_of(user.begin(), user.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
      throw std::invalid_argument("Invalid sender email address.");
    if (user.find('@') != std::string::npos)
      return user;
    return user + "@" + *settings.SmtpHost;
  }
  return recipients.front();
}

// The message as it goes over the wire, CRLF line ends, headers and encodings made by GMime.
std::string ComposeMime(const MailMessage& message, const std::string& from,
                        const std::vector<std::string>& recipients) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });

  GMimeMessage* mime = g_mime_message_new(TRUE);
  InternetAddress* sender = internet_address_mailbox_new("RAROzurid", from.c_str());
  internet_address_list_add(g_mime_message_get_from(mime), sender);
  g_object_unref(sender);
  for (const std::string& recipient : recipients) {
    std::string local = recipient.substr(0, recipient.rfind('@'));
    InternetAddress* to = internet_address_mailbox_new(local.c_str(), recipient.c_str());
    internet_address_list_add(g_mime_message_get_to(mime), to);
    g_object_unref(to);
  }
  g_mime_message_set_subject(mime, message.Subject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_from_unix_utc(
      std::chrono::duration_cast<std::chrono::seconds>(EngineClock::Now().time_since_epoch())
          .count());
  g_mime_message_set_date(mime, now);
  g_date_time_unref(now);
  const std::string domain = from.substr(from.rfind('@') + 1);
  char* id = g_mime_utils_generate_message_id(domain.c_str());
  g_mime_message_set_message_id(mime, id);
  g_free(id);
  if (message.Priority == MailPriority::High) {
    GMimeObject* object = GMIME_OBJECT(mime);
    g_mime_object_set_header(object, "X-Priority", "1", nullptr);
    g_mime_object_set_header(object, "Priority", "urgent", nullptr);
    g_mime_object_set_header(object, "Importance", "high", nullptr);
  }

  GMimeTextPart* body = g_mime_text_part_new_with_subtype(message.IsBodyHtml ? "html" : "plain");
  // The text as UTF-8 bytes: setting it as text would let GMime pick a narrower charset.
  GMimeStream* content =
      g_mime_stream_mem_new_with_buffer(message.Body.data(), message.Body.size());
  GMimeDataWrapper* wrapper =
      g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(GMIME_PART(body), wrapper);
  g_object_unref(wrapper);
  g_object_unref(content);
  g_mime_text_part_set_charset(body, "utf-8");
  g_mime_object_encode(GMIME_OBJECT(body), GMIME_ENCODING_CONSTRAINT_7BIT);
  g_mime_message_set_mime_part(mime, GMIME_OBJECT(body));
  g_object_unref(body);

  GMimeFormatOptions* format = g_mime_format_options_clone(nullptr);
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(GMIME_OBJECT(mime), format, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  std::string wire(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  g_mime_format_options_free(format);
  g_object_unref(mime);
  return wire;
}

struct Upload {
  const std::string* data = nullptr;
  size_t offset = 0;
  std::atomic<bool>* abandon = nullptr;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t n = std::min(size * count, upload->data->size() - upload->offset);
  std::memcpy(buffer, upload->data->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Upload*>(user)->abandon->load() ? 1 : 0;
}

struct Transfer {
  CURLcode code = CURLE_OK;
  std::string error;
};

// What the administrator can act on; libcurl's own words otherwise.
std::string FailureText(const Transfer& transfer) {
  switch (transfer.code) {
    case CURLE_USE_SSL_FAILED:
      return "The SMTP server does not offer STARTTLS, which these SMTP settings require.";
    case CURLE_LOGIN_DENIED:
      return "The SMTP server rejected the user name or password.";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "The SMTP server's certificate could not be verified: " + transfer.error;
    default:
      return transfer.error.empty() ? curl_easy_strerror(transfer.code) : transfer.error;
  }
}

void Deliver(const host::AppConfigs& settings, const std::string& from,
             const std::vector<std::string>& recipients, const std::string& wire) {
  const std::string& host_name = *settings.SmtpHost;
  const bool implicit_tls = settings.SmtpSSLEnabled && settings.SmtpPort == 465;
  const bool login = !IsBlank(settings.SmtpUsername) && !IsBlank(settings.SmtpPassword);
  const bool require_tls = settings.SmtpSSLEnabled || login;
  const std::string host_part =
      host_name.find(':') != std::string::npos ? "[" + host_name + "]" : host_name;
  const std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host_part + ":" +
                          std::to_string(settings.SmtpPort);
  const std::string ca_file = TrustedCaFile();
  const std::vector<std::string> connect_to = ConnectToRules();

  std::atomic<bool> abandon{false};
  Upload upload{&wire, 0, &abandon};
  Transfer transfer;
  std::stop_source finished;
  // The transfer runs apart so that the limit is kept on the engine clock.
  std::thread worker([&] {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      transfer.code = CURLE_FAILED_INIT;
      finished.request_stop();
      return;
    }
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* rcpt = nullptr;
    curl_slist* routes = nullptr;
    for (const std::string& rule : connect_to)
      routes = curl_slist_append(routes, rule.c_str());
    for (const std::string& recipient : recipients)
      rcpt = curl_slist_append(rcpt, ("<" + recipient + ">").c_str());
    const std::string mail_from = "<" + from + ">";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, routes);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(require_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    if (login) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, settings.SmtpUsername->c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.SmtpPassword->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail_from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wire.size()));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &upload);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    transfer.code = curl_easy_perform(curl);
    transfer.error = error;
    curl_slist_free_all(rcpt);
    curl_slist_free_all(routes);
    curl_easy_cleanup(curl);
    finished.request_stop();
  });
  const bool limit_passed = EngineClock::WaitFor(kSendLimit, finished.get_token());
  if (limit_passed && !finished.stop_requested())
    abandon = true;
  worker.join();
  if (abandon && transfer.code == CURLE_ABORTED_BY_CALLBACK)
    throw std::runtime_error("The operation has timed out.");
  if (transfer.code != CURLE_OK)
    throw std::runtime_error(FailureText(transfer));
}

}  // namespace

void MailSender::SetTrustedCaFile(std::string path) {
  std::lock_guard lock(test_settings_mutex);
  trusted_ca_file = std::move(path);
}

void MailSender::SetConnectTo(std::vector<std::string> rules) {
  std::lock_guard lock(test_settings_mutex);
  connect_to_rules = std::move(rules);
}

bool MailSender::SendEmailAsync(const MailMessage* message, const host::AppConfigs* settings) {
  auto logger = host::GetLogger("SysLogger");
  const std::string subject =
      message == nullptr || message->Subject.empty() ? "(no subject)" : message->Subject;
  try {
    if (message == nullptr || settings == nullptr)
      throw std::invalid_argument("Missing message or SMTP settings");
    if (!IsSmtpConfigured(settings))
      throw std::invalid_argument("SMTP settings are not configured");
    const std::vector<std::string> recipients = NormalizeRecipients(settings->EmailTo);
    const std::string from = SenderAddress(*settings, recipients);
    Deliver(*settings, from, recipients, ComposeMime(*message, from, recipients));
    logger->info("Send email {} successfully", message->Subject);
    return true;
  } catch (const std::exception& e) {
    logger->error("Send email {} failed: {}", subject, e.what());
    logger->trace("Stack trace: {}", host::ErrorText(e));
    return false;
  }
}

}  // namespace jobs
