#pragma once
// One HTTP batch request: up to a Google-defined number of calls to one API, sent as
// multipart/mixed to the API's batch endpoint and answered part by part. Answers are matched
// to calls by Content-ID, never by order. Execute reports which calls got no answer, so that
// callers can account for every item. A batch of reads only (GETs) on a service with a retry
// clock rides Google's refusals: the batch as a whole as GoogleService::Send does, and a part
// refused for quota or answered with a 5xx goes again alone, in a smaller batch after the
// back-off (quota_backoff.h), until its tries are spent; only its last answer is reported.
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "google/google_service.h"

namespace google {

struct BatchAnswer {
  int status = 0;
  std::string_view body;
  std::optional<std::string> retry_after;  // the part's own Retry-After header
};

class BatchRequest {
 public:
  // Queues one call; url is the full address as for a single request (the part carries its
  // path and query). Returns the call's index.
  size_t Queue(std::string method, std::string_view url, std::optional<std::string> json_body = {});
  size_t Count() const { return calls_.size(); }

  // Sends the batch and calls on_answer once for each answered call, before it returns.
  // Returns the indexes of the calls that got no answer, in order. A batch refused as a whole
  // throws GoogleApiException; transport failures throw host::HttpException; an answer that is
  // not multipart throws std::runtime_error.
  std::vector<size_t> Execute(
      GoogleService& service,
      const std::function<void(size_t index, const BatchAnswer&)>& on_answer, std::stop_token stop);

  // The request body for a boundary (exposed for tests).
  std::string Body(std::string_view boundary) const;

 private:
  // One send of the calls at these indexes; answers and the unanswered go by the call's index.
  std::vector<size_t> SendOnce(
      GoogleService& service, const std::vector<size_t>& which,
      const std::function<void(size_t index, const BatchAnswer&)>& on_answer, std::stop_token stop,
      bool resendable) const;
  std::string BodyOf(const std::vector<size_t>& which, std::string_view boundary) const;

  struct Call {
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  std::vector<Call> calls_;
};

}  // namespace google
