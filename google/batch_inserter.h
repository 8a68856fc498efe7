#pragma once
// The bulk-insert walk shared by the Gmail, Calendar and Tasks wrappers: items go to Google in
// batches of 50, one batch at a time, and every position gets an entry in the result map:
// "success", the item's error text, or kNoAnswerText when Google left it unanswered. Quota
// refusals, of the whole batch or of single parts, are sent again after the back-off
// (quota_backoff.h), the refused parts only; with a lookup, items in doubt (a 5xx, a cut
// answer, an unanswered part) are looked up and, when no copy landed, sent again, in the same
// budget of tries. A batch that fails as a whole before anything was inserted raises; after
// that, its open items and all later ones get the failure's text, so the map always tells
// what reached Google. A stop request is noticed before each send and during a wait as
// host::OperationCanceledException.
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

#include "google/batch_request.h"
#include "google/google_api_base.h"
#include "google/google_api_exception.h"
#include "google/insert_result_map.h"
#include "google/landed_lookup.h"

namespace google {

struct BatchInsertSteps {
  size_t count = 0;
  // Logs and queues the insert of the item at a position.
  std::function<void(BatchRequest& batch, size_t position)> queue;
  // The map text of an item's error answer.
  std::function<std::string(const GoogleApiException& error)> item_error_text;
  // The text of a whole batch's failure; may throw instead, to pass the failure on unchanged.
  std::function<std::string(const std::exception& error)> batch_failure_text;
};

InsertResultMap RunBatchInsert(GoogleService& service, const GoogleApiBase& api,
                               const BatchInsertSteps& steps, std::stop_token stop,
                               const LandedLookup& landed = {});

// The item texts that Calendar and Tasks share: 400 with "multiple times" is "Duplicate
// event", a quota refusal (or a 403 naming usageLimits) is "Usage limit exceeded.", else the
// error's message.
std::string EventItemErrorText(const GoogleApiException& error);

}  // namespace google
