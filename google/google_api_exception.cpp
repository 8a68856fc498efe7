#include "google/google_api_exception.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/logging.h"

namespace google {
namespace {

std::string StringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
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
  if (parsed && !parsed->message.empty())
    return GoogleApiException(http_status, parsed->message, parsed, std::move(retry_after));
  std::string message = "The service ";
  message.append(service);
  message.append(" has thrown an exception. HttpStatusCode is ");
  message.append(std::to_string(http_status));
  message.append(".");
  if (!body.empty() && !parsed) {
    message.append(" ");
    message.append(body.substr(0, 200));
  }
  return GoogleApiException(http_status, std::move(message), parsed, std::move(retry_after));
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
  if (http_status_ == 429 || Code() == 429 || HasDomain("usageLimits"))
    return true;
  if (!body_)
    return false;
  // The newer form names a per-user limit (a 403) only in its ErrorInfo.
  return body_->status == "RESOURCE_EXHAUSTED" ||
         std::any_of(body_->details.begin(), body_->details.end(), [](const GoogleErrorItem& item) {
           return item.reason == "RATE_LIMIT_EXCEEDED";
         });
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
