#pragma once
// An answer of a Google API with an error status: the HTTP status and, when Google sent one,
// its error body (code, message, the legacy errors[] list, the canonical status, the ErrorInfo
// entries of details[] that newer services send instead of errors[]). A body that is not valid
// JSON still gives the members it names; one without any (an HTML page) is kept only as a short
// excerpt in the message. The message is the body's message when there is one, and the
// answer's Retry-After header is kept for the back-off of refused calls. This is the one place
// that tells a quota refusal, and a spent daily quota, from other errors.
// TokenResponseException is the token endpoint's refusal, which callers treat like any other
// API error.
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
  // The envelope of a body, if it has one; never throws. A body that is not valid JSON gives
  // the code, message, status, reasons and domains its members name.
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
  // A refusal for rate or quota that passes after a wait: HTTP 429 (whatever its body), the
  // status RESOURCE_EXHAUSTED, or a 403 whose errors[] or ErrorInfo names a rate limit. Never
  // a spent daily quota.
  bool IsQuotaRefusal() const;
  // The day's quota is spent (reason dailyLimitExceeded): nothing passes before it resets.
  bool IsDailyLimitRefusal() const;
  // A quota refusal or a server error (5xx): a read may be sent again after the back-off.
  bool IsTransient() const;

 private:
  long http_status_;
  std::optional<GoogleErrorBody> body_;
  std::optional<std::string> retry_after_;
};

// The message of a spent daily quota, followed by ": " and Google's own message.
inline constexpr std::string_view kDailyQuotaSpentText = "The daily Google API quota is spent";

// Whether the failure, or one nested in it, is a spent daily quota.
bool IsDailyLimitRefusal(const std::exception& error);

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
