#include "google/google_api_exception.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "host/logging.h"

namespace google {
namespace {

constexpr size_t kExcerptBytes = 200;

std::string StringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

size_t SkipSpace(std::string_view text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    ++at;
  return at;
}

// Where the value of each member `name` starts, in order: a lenient read of a body that is not
// valid JSON (Google's own documentation prints one with a trailing comma).
std::vector<size_t> MemberValues(std::string_view text, std::string_view name) {
  std::vector<size_t> out;
  std::string key = "\"" + std::string(name) + "\"";
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    size_t colon = SkipSpace(text, at + key.size());
    if (colon < text.size() && text[colon] == ':')
      out.push_back(SkipSpace(text, colon + 1));
  }
  return out;
}

std::vector<std::string> MemberStrings(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  for (size_t at : MemberValues(text, name)) {
    if (at >= text.size() || text[at] != '"')
      continue;
    std::string value;
    size_t p = at + 1;
    for (; p < text.size() && text[p] != '"'; ++p) {
      if (text[p] == '\\' && p + 1 < text.size())
        ++p;
      value += text[p];
    }
    if (p < text.size())
      out.push_back(std::move(value));
  }
  return out;
}

std::optional<GoogleErrorBody> ScanErrorBody(std::string_view text) {
  if (MemberValues(text, "error").empty())
    return std::nullopt;
  GoogleErrorBody out;
  for (size_t at : MemberValues(text, "code")) {
    int code = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), code);
    if (ec == std::errc()) {
      out.code = code;
      break;
    }
  }
  auto messages = MemberStrings(text, "message");
  if (!messages.empty())
    out.message = messages.front();
  for (const auto& status : MemberStrings(text, "status")) {
    if (!status.empty() && std::isupper(static_cast<unsigned char>(status.front()))) {
      out.status = status;
      break;
    }
  }
  auto domains = MemberStrings(text, "domain");
  auto reasons = MemberStrings(text, "reason");
  for (size_t i = 0; i < reasons.size(); ++i)
    out.errors.push_back({i < domains.size() ? domains[i] : std::string(), reasons[i], {}});
  if (out.code == 0 && out.message.empty() && out.status.empty() && out.errors.empty())
    return std::nullopt;
  return out;
}

// The start of a body that is no error envelope, on one line: a page must not fill a log line
// or an error row.
std::string Excerpt(std::string_view body) {
  std::string out;
  for (char c : body) {
    if (out.size() >= kExcerptBytes)
      break;
    bool space = std::isspace(static_cast<unsigned char>(c));
    if (space && (out.empty() || out.back() == ' '))
      continue;
    out += space ? ' ' : c;
  }
  // Never end inside a UTF-8 sequence.
  size_t end = out.size();
  size_t lead = end;
  while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0x80) != 0) {
    unsigned char first = static_cast<unsigned char>(out[lead - 1]);
    size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    if (end - (lead - 1) < length)
      out.resize(lead - 1);
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

}  // namespace

GoogleApiException::GoogleApiException(long http_status, std::string message,
                                       std::optional<GoogleErrorBody> body,
                                       std::optional<std::string> retry_after)
    : std::runtime_error(std::move(message)),
      http_status_(http_status),
      body_(std::move(body)),
      retry_after_(std::move(retry_after)) {}

std::optional<GoogleErrorBody> GoogleApiException::ParseErrorBody(std::string_view body) {
  nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
  if (root.is_discarded())
    return ScanErrorBody(body);
  if (!root.is_object())
    return std::nullopt;
  auto error = root.find("error");
  if (error == root.end() || !error->is_object())
    return std::nullopt;
  GoogleErrorBody out;
  auto code = error->find("code");
  if (code != error->end() && code->is_number_integer())
    out.code = code->get<int>();
  out.message = StringMember(*error, "message");
  out.status = StringMember(*error, "status");
  auto errors = error->find("errors");
  if (errors != error->end() && errors->is_array()) {
    for (const auto& item : *errors) {
      if (!item.is_object())
        continue;
      out.errors.push_back({StringMember(item, "domain"), StringMember(item, "reason"),
                            StringMember(item, "message")});
    }
  }
  auto details = error->find("details");
  if (details != error->end() && details->is_array()) {
    for (const auto& item : *details) {
      if (item.is_object() && StringMember(item, "@type").ends_with("google.rpc.ErrorInfo"))
        out.details.push_back({StringMember(item, "domain"), StringMember(item, "reason"), {}});
    }
  }
  return out;
}

GoogleApiException GoogleApiException::FromResponse(std::string_view service, long http_status,
                                                    std::string_view body,
                                                    std::optional<std::string> retry_after) {
  auto parsed = ParseErrorBody(body);
  std::string message;
  if (parsed && !parsed->message.empty()) {
    message = parsed->message;
  } else {
    message = "The service ";
    message.append(service);
    message.append(" has thrown an exception. HttpStatusCode is ");
    message.append(std::to_string(http_status));
    message.append(".");
    if (!body.empty() && !parsed) {
      message.append(" ");
      message.append(Excerpt(body));
    }
  }
  GoogleApiException error(http_status, message, parsed, retry_after);
  if (!error.IsDailyLimitRefusal())
    return error;
  return GoogleApiException(http_status, std::string(kDailyQuotaSpentText) + ": " + message,
                            std::move(parsed), std::move(retry_after));
}

bool GoogleApiException::HasReason(std::string_view reason) const {
  if (!body_)
    return false;
  for (const auto& e : body_->errors) {
    if (e.reason == reason)
      return true;
  }
  return false;
}

bool GoogleApiException::HasAnyReason(std::string_view reason) const {
  if (HasReason(reason))
    return true;
  return body_ && std::any_of(body_->details.begin(), body_->details.end(),
                              [&](const GoogleErrorItem& item) { return item.reason == reason; });
}

bool GoogleApiException::HasDomain(std::string_view domain) const {
  if (!body_)
    return false;
  for (const auto& e : body_->errors) {
    if (e.domain == domain)
      return true;
  }
  return false;
}

bool GoogleApiException::IsQuotaRefusal() const {
  if (IsDailyLimitRefusal())
    return false;
  if (http_status_ == 429 || Code() == 429)
    return true;
  if (!body_)
    return false;
  if (body_->status == "RESOURCE_EXHAUSTED")
    return true;
  if (http_status_ != 403)
    return false;
  // The classic form names the limit in errors[]; the newer one in an ErrorInfo.
  for (const char* reason : {"rateLimitExceeded", "userRateLimitExceeded", "quotaExceeded",
                             "RATE_LIMIT_EXCEEDED", "USER_RATE_LIMIT_EXCEEDED"}) {
    if (HasAnyReason(reason))
      return true;
  }
  return false;
}

bool GoogleApiException::IsDailyLimitRefusal() const {
  return HasAnyReason("dailyLimitExceeded");
}

bool GoogleApiException::IsTransient() const {
  return http_status_ >= 500 || IsQuotaRefusal();
}

bool IsDailyLimitRefusal(const std::exception& error) {
  if (auto* api = dynamic_cast<const GoogleApiException*>(&error))
    return api->IsDailyLimitRefusal();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return IsDailyLimitRefusal(inner);
  } catch (...) {
  }
  return false;
}

std::string FullErrorText(const std::exception& error) {
  std::string text = host::ErrorText(error);
  if (auto* api = dynamic_cast<const GoogleApiException*>(&error)) {
    text += " [HTTP " + std::to_string(api->HttpStatus()) + "]";
    if (api->ErrorBody()) {
      for (const auto& item : api->ErrorBody()->errors) {
        text += " [" + item.domain + "/" + item.reason + ": " + item.message + "]";
      }
      for (const auto& item : api->ErrorBody()->details)
        text += " [" + item.domain + "/" + item.reason + "]";
    }
  }
  return text;
}

TokenResponseException::TokenResponseException(long http_status, std::string error,
                                               std::string description)
    : GoogleApiException(http_status, error + ": " + description, std::nullopt),
      error_(std::move(error)),
      description_(std::move(description)) {}

}  // namespace google
