#pragma once
// An answer of a Google API with an error status: the HTTP status and, when Google sent one,
// its error body (code, message, the legacy errors[] list, the canonical status, the ErrorInfo
// entries of details[] that newer services send instead of errors[]). The message is the
// body's message when there is one, and the answer's Retry-After header is kept for the
// back-off of refused calls. TokenResponseException is the token endpoint's
// refusal, which callers treat like any other API error.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace google {

struct GoogleErrorItem {
  std::string domain;
  std::string reason;
  std::string message;
};

struct GoogleErrorBody {
  int code = 0;
  std::string message;
  std::string status;  // canonical code name, e.g. "FAILED_PRECONDITION"; may be empty
  std::vector<GoogleErrorItem> errors;
  std::vector<GoogleErrorItem> details;  // ErrorInfo entries: reason and domain, no message
};

class GoogleApiException : public std::runtime_error {
 public:
  GoogleApiException(long http_status, std::string message, std::optional<GoogleErrorBody> body,
                     std::optional<std::string> retry_after = std::nullopt);

  // Builds the error of an answer: parses Google's envelope when the body carries one.
  static GoogleApiException FromResponse(std::string_view service, long http_status,
                                         std::string_view body,
                                         std::optional<std::string> retry_after = std::nullopt);
  // The envelope of a body, if it has one; never throws.
  static std::optional<GoogleErrorBody> ParseErrorBody(std::string_view body);

  long HttpStatus() const { return http_status_; }
  // The error body's code, which equals the HTTP status; the status when there is no body.
  int Code() const {
    return body_ && body_->code != 0 ? body_->code : static_cast<int>(http_status_);
  }
  const std::optional<GoogleErrorBody>& ErrorBody() const { return body_; }
  // The answer's Retry-After header as sent (seconds or an HTTP date), if any.
  const std::optional<std::string>& RetryAfter() const { return retry_after_; }
  // Whether an errors[] item or an ErrorInfo of details[] has this reason.
  bool HasAnyReason(std::string_view reason) const;
  // Whether an errors[] item has this reason, or this domain.
  bool HasReason(std::string_view reason) const;
  bool HasDomain(std::string_view domain) const;
  // A refusal for quota or rate: HTTP 429, the status RESOURCE_EXHAUSTED, an errors[] item of
  // the domain "usageLimits", or an ErrorInfo of the reason "RATE_LIMIT_EXCEEDED".
  bool IsQuotaRefusal() const;

 private:
  long http_status_;
  std::optional<GoogleErrorBody> body_;
  std::optional<std::string> retry_after_;
};

// The full text of a failure for log lines: its type and message, the errors nested in it, and
// for API errors the status and Google's error items.
std::string FullErrorText(const std::exception& error);

class TokenResponseException : public GoogleApiException {
 public:
  TokenResponseException(long http_status, std::string error, std::string description);
  const std::string& Error() const { return error_; }
  const std::string& Description() const { return description_; }

 private:
  std::string error_;
  std::string description_;
};

}  // namespace google
