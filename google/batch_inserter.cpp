#include "google/batch_inserter.h"

#include <algorithm>

#include "google/call_failure.h"
#include "google/google_errors.h"
#include "google/quota_backoff.h"
#include "host/operation_canceled_exception.h"

namespace google {

constexpr size_t kInsertBatchSize = 50;

std::string EventItemErrorText(const GoogleApiException& error) {
  std::string text = error.what();
  if (error.Code() == 400 && ContainsIgnoringCase(text, "multiple times"))
    return "Duplicate event";
  if (error.IsQuotaRefusal() || (error.Code() == 403 && ContainsIgnoringCase(text, "usageLimits")))
    return "Usage limit exceeded.";
  return text;
}

namespace {

// The items of one slice of 50 while some are still open: their sends and refusals so far.
class OpenSlice {
 public:
  OpenSlice(size_t start, size_t end) : start_(start), tries_(end - start), refusals_(end - start) {
    for (size_t p = start; p < end; ++p)
      open_.push_back(p);
  }
  const std::vector<size_t>& Open() const { return open_; }
  int& Tries(size_t p) { return tries_[p - start_]; }
  bool Spent(size_t p) { return Tries(p) >= QuotaBackoff::kMaxTries; }
  // Counts a refusal of the item; returns the item's count so far.
  int Refuse(size_t p) { return ++refusals_[p - start_]; }
  void SetOpen(std::vector<size_t> open) {
    std::sort(open.begin(), open.end());
    open_ = std::move(open);
  }

 private:
  size_t start_;
  std::vector<size_t> open_;
  std::vector<int> tries_;
  std::vector<int> refusals_;
};

}  // namespace

InsertResultMap RunBatchInsert(GoogleService& service, const GoogleApiBase& api,
                               const BatchInsertSteps& steps, std::stop_token stop,
                               const LandedLookup& landed) {
  InsertResultMap results;
  QuotaBackoff backoff(api.RetryClock, stop);
  auto succeed = [&](size_t p, const char* how) {
    results.Set(static_cast<int32_t>(p), kSuccessText);
    api.LogTrace("\t   #" + ItemNumber(p) + " " + how);
  };
  auto fail = [&](size_t p, const std::string& text) {
    results.Set(static_cast<int32_t>(p), text);
    api.LogError("\t #" + ItemNumber(p) + " " + text);
  };
  for (size_t start = 0; start < steps.count; start += kInsertBatchSize) {
    size_t end = std::min(steps.count, start + kInsertBatchSize);
    OpenSlice slice(start, end);
    // The wait owed before the next send: after the highest refusal count among the refused
    // items, at least the longest Retry-After.
    int wait_after = 0;
    std::optional<std::chrono::milliseconds> at_least;
    while (!slice.Open().empty()) {
      std::vector<size_t> again;
      auto refuse = [&](size_t p, const std::optional<std::string>& retry_after) {
        again.push_back(p);
        wait_after = std::max(wait_after, slice.Refuse(p));
        auto asked = backoff.RetryAfter(retry_after);
        if (asked && (!at_least || *asked > *at_least))
          at_least = asked;
      };
      // Items that may have landed, with the text they fail with when no copy is found and the
      // budget is spent. They are looked up only once the send is over, so that a failing
      // lookup is never taken for a failure of the send.
      std::vector<std::pair<size_t, std::string>> doubtful;
      std::optional<std::string> failure;
      try {
        if (wait_after > 0) {
          backoff.Wait(wait_after, at_least);
          wait_after = 0;
          at_least.reset();
        }
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        const std::vector<size_t>& open = slice.Open();
        BatchRequest batch;
        for (size_t p : open) {
          steps.queue(batch, p);
          ++slice.Tries(p);
        }
        auto unanswered = batch.Execute(
            service,
            [&](size_t index, const BatchAnswer& answer) {
              size_t p = open[index];
              if (answer.status >= 200 && answer.status < 300)
                return succeed(p, "success");
              auto error = GoogleApiException::FromResponse(service.Options().name, answer.status,
                                                            answer.body, answer.retry_after);
              std::string text = steps.item_error_text(error);
              if (QuotaBackoff::IsQuotaRefusal(error) && !slice.Spent(p)) {
                api.LogWarn("\t #" + ItemNumber(p) + " " + text + ", retrying(" +
                            std::to_string(slice.Tries(p)) + ")...");
                return refuse(p, answer.retry_after);
              }
              if (landed && IsInDoubtStatus(answer.status)) {
                doubtful.emplace_back(p, text);
                return;
              }
              fail(p, text);
            },
            stop);
        for (size_t index : unanswered) {
          if (landed)
            doubtful.emplace_back(open[index], kNoAnswerText);
          else
            fail(open[index], kNoAnswerText);
        }
      } catch (const std::exception& e) {
        const std::vector<size_t>& open = slice.Open();
        bool budget_left =
            std::none_of(open.begin(), open.end(), [&](size_t p) { return slice.Spent(p); });
        if (budget_left && QuotaBackoff::IsQuotaRefusal(e)) {
          api.LogWarn(std::string("Batch refused for quota: ") + e.what() + ", retrying...");
          for (size_t p : open)
            refuse(p, dynamic_cast<const GoogleApiException&>(e).RetryAfter());
        } else if (landed && IsInDoubt(e, stop)) {
          api.LogWarn(std::string("Batch answer lost: ") + e.what() + ", looking for its items");
          std::string text = steps.batch_failure_text(e);
          for (size_t p : open)
            doubtful.emplace_back(p, text);
        } else {
          failure = steps.batch_failure_text(e);
        }
      }
      if (failure) {
        if (results.Size() == 0)
          throw GoogleCallException(*failure);
        api.LogError(*failure);
        for (size_t p : slice.Open())
          results.Set(static_cast<int32_t>(p), *failure);
        for (size_t p = end; p < steps.count; ++p)
          results.Set(static_cast<int32_t>(p), *failure);
        return results;
      }
      // Found, an item counts as inserted; not found, it goes again while the budget lasts.
      for (const auto& [p, text] : doubtful) {
        Landed answer = AskLanded(api, landed, p, stop);
        if (answer == Landed::Found)
          succeed(p, "success (already there)");
        else if (answer == Landed::NotFound && !slice.Spent(p))
          again.push_back(p);
        else
          fail(p, text);
      }
      slice.SetOpen(std::move(again));
    }
  }
  return results;
}

}  // namespace google
