#include "google/batch_request.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "google/multipart_mixed_parser.h"
#include "google/quota_backoff.h"
#include "google/random_boundary.h"

namespace google {
namespace {

constexpr size_t kMaxKeptBuffer = 64 << 20;

// "<response-12>" -> 11; none for anything else.
std::optional<size_t> IndexOf(std::string_view content_id) {
  if (content_id.starts_with('<') && content_id.ends_with('>')) {
    content_id = content_id.substr(1, content_id.size() - 2);
  }
  if (!content_id.starts_with("response-"))
    return std::nullopt;
  content_id.remove_prefix(9);
  size_t n = 0;
  auto [end, ec] = std::from_chars(content_id.data(), content_id.data() + content_id.size(), n);
  if (ec != std::errc() || end != content_id.data() + content_id.size() || n == 0)
    return std::nullopt;
  return n - 1;
}

}  // namespace

size_t BatchRequest::Queue(std::string method, std::string_view url,
                           std::optional<std::string> json_body) {
  // The part names the path only; the host is the batch endpoint's.
  std::string_view path = url;
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    size_t slash = url.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  calls_.push_back({std::move(method), std::string(path), std::move(json_body)});
  return calls_.size() - 1;
}

std::string BatchRequest::Body(std::string_view boundary) const {
  std::vector<size_t> all(calls_.size());
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = i;
  return BodyOf(all, boundary);
}

std::string BatchRequest::BodyOf(const std::vector<size_t>& which,
                                 std::string_view boundary) const {
  std::string body;
  for (size_t i = 0; i < which.size(); ++i) {
    const Call& call = calls_[which[i]];
    body += "--";
    body += boundary;
    body +=
        "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <";
    body += std::to_string(i + 1);
    body += ">\r\n\r\n";
    body += call.method + " " + call.path + " HTTP/1.1\r\n";
    if (call.body) {
      body += "Content-Type: application/json; charset=UTF-8\r\nContent-Length: ";
      body += std::to_string(call.body->size());
      body += "\r\n\r\n";
      body += *call.body;
      body += "\r\n";
    } else {
      body += "\r\n";
    }
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return body;
}

std::vector<size_t> BatchRequest::Execute(
    GoogleService& service, const std::function<void(size_t, const BatchAnswer&)>& on_answer,
    std::stop_token stop) {
  std::vector<size_t> open(calls_.size());
  for (size_t i = 0; i < open.size(); ++i)
    open[i] = i;
  if (open.empty())
    return {};
  bool reads = std::all_of(calls_.begin(), calls_.end(),
                           [](const Call& call) { return call.method == "GET"; });
  if (!reads || !service.RetryClock())
    return SendOnce(service, open, on_answer, stop, false);
  QuotaBackoff backoff(service.RetryClock(), stop);
  std::vector<int> tries(calls_.size(), 0);
  std::vector<size_t> unanswered;
  for (;;) {
    std::vector<size_t> again;
    // The wait before the next send: after the most refusals of a part, at least the longest
    // Retry-After a part asked for.
    int refusals = 0;
    std::optional<std::chrono::milliseconds> at_least;
    for (size_t i : open)
      ++tries[i];
    auto lost = SendOnce(
        service, open,
        [&](size_t i, const BatchAnswer& answer) {
          if (answer.status >= 400 && tries[i] < QuotaBackoff::kMaxTries &&
              GoogleApiException::FromResponse(service.Options().name, answer.status, answer.body)
                  .IsTransient()) {
            again.push_back(i);
            refusals = std::max(refusals, tries[i]);
            auto asked = backoff.RetryAfter(answer.retry_after);
            if (asked && (!at_least || *asked > *at_least))
              at_least = asked;
            return;
          }
          on_answer(i, answer);
        },
        stop, true);
    unanswered.insert(unanswered.end(), lost.begin(), lost.end());
    if (again.empty())
      break;
    backoff.Wait(refusals, at_least);
    std::sort(again.begin(), again.end());
    open = std::move(again);
  }
  std::sort(unanswered.begin(), unanswered.end());
  return unanswered;
}

std::vector<size_t> BatchRequest::SendOnce(
    GoogleService& service, const std::vector<size_t>& which,
    const std::function<void(size_t, const BatchAnswer&)>& on_answer, std::stop_token stop,
    bool resendable) const {
  std::vector<size_t> unanswered;
  std::string boundary = RandomBoundary("batch_");
  host::HttpRequest request;
  request.method = "POST";
  request.url = service.Options().batch_url;
  request.headers = {{"Content-Type", "multipart/mixed; boundary=" + boundary}};
  request.body = BodyOf(which, boundary);
  // Batch answers run to megabytes; one buffer per thread, kept between batches, spares the
  // allocator a growing copy of each.
  thread_local std::string buffer;
  buffer.clear();
  if (buffer.capacity() > kMaxKeptBuffer)
    std::string().swap(buffer);
  host::HttpResponse response = service.Send(
      std::move(request),
      [](const char* data, size_t size) {
        buffer.append(data, size);
        return true;
      },
      stop, resendable);
  response.body.swap(buffer);
  struct GiveBack {
    host::HttpResponse& response;
    ~GiveBack() { response.body.swap(buffer); }
  } give_back{response};
  if (response.status != 200) {
    throw GoogleApiException::FromResponse(service.Options().name, response.status, response.body,
                                           response.Header("retry-after"));
  }
  auto content_type = response.Header("content-type");
  auto answer_boundary =
      content_type ? MultipartMixedParser::BoundaryOf(*content_type) : std::nullopt;
  auto parts = answer_boundary
                   ? MultipartMixedParser::Split(response.body, *answer_boundary, which.size() * 2)
                   : std::nullopt;
  if (!parts)
    throw std::runtime_error("The batch answer of " + service.Options().name +
                             " is not multipart.");
  std::vector<bool> answered(which.size(), false);
  for (const MimePart& part : *parts) {
    auto id = part.Header("content-id");
    auto index = id ? IndexOf(*id) : std::nullopt;
    if (!index || *index >= which.size() || answered[*index])
      continue;
    auto http = MultipartMixedParser::ParseHttpAnswer(part.body);
    if (!http)
      continue;
    answered[*index] = true;
    auto retry_after = http->Header("retry-after");
    on_answer(which[*index],
              BatchAnswer{http->status, http->body,
                          retry_after ? std::optional<std::string>(*retry_after) : std::nullopt});
  }
  for (size_t i = 0; i < which.size(); ++i) {
    if (!answered[i])
      unanswered.push_back(which[i]);
  }
  return unanswered;
}

}  // namespace google
