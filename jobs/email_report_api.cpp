// The "Api" delivery: the request posted as JSON to the report-mail service.
#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>

#include "host/http_client.h"
#include "host/logging.h"
#include "jobs/application_json_context.h"
#include "jobs/email_notification_sender.h"
#include "jobs/email_recipients.h"

namespace jobs {
namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The one client of the service for the whole process: direct (no proxy, no throttling), 30 s
// per request. Redirects are not followed, so that nothing leaves the verified HTTPS address.
host::HttpClient& ReportHttpClient() {
  static host::HttpClient client([] {
    host::HttpClientOptions options;
    options.proxy = host::WebProxy{};
    options.overall_timeout = std::chrono::seconds(30);
    options.follow_redirects = false;
    return options;
  }());
  return client;
}

// HTTPS, or plain HTTP to this machine by its name or IPv4 loopback address only.
void CheckServiceUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr)
    throw std::bad_alloc();
  char* scheme = nullptr;
  char* host = nullptr;
  bool valid =
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string scheme_text = valid ? LowerAscii(scheme) : "";
  const std::string host_text = valid ? LowerAscii(host) : "";
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  if (!valid)
    throw std::invalid_argument("Invalid report email API URL.");
  const bool local = host_text == "localhost" || host_text == "127.0.0.1";
  if (scheme_text != "https" && !(scheme_text == "http" && local))
    throw std::invalid_argument("Report email API requires HTTPS.");
}

}  // namespace

bool EmailNotificationSender::SendByApiAsync(const EmailNotificationRequest& request,
                                             std::stop_token stop) {
  CheckServiceUrl(report_send_url_);
  host::HttpRequest post;
  post.method = "POST";
  post.url = report_send_url_;
  post.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  post.body = ApplicationJsonContext::Serialize(request);
  const host::HttpResponse response = ReportHttpClient().Send(post, {}, stop);
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error("Report email API returned HTTP " + std::to_string(response.status) +
                             ".");
  const std::optional<EmailApiResponse> reply =
      ApplicationJsonContext::Deserialize<EmailApiResponse>(response.body);
  if (reply && reply->Code == 200) {
    host::GetLogger("SysLogger")
        ->info("Report email API sent {} to {} recipient(s)", request.ReportType,
               request.Recipients.size());
    return true;
  }
  throw std::runtime_error(reply && !IsBlankText(reply->Message)
                               ? reply->Message
                               : "Report email API rejected the request.");
}

}  // namespace jobs
