#pragma once
// One insert of a single item within the restore budget (quota_backoff.h): a quota refusal
// waits and goes again; a send in doubt, when the caller gave a lookup, is looked up first and
// a copy found is the result, else it goes again. Any other failure, and that of the last try,
// leaves unchanged; without a lookup an in-doubt failure is not sent again, so that no
// duplicate can come of it.
#include <string>
#include <string_view>

#include "google/google_api_base.h"
#include "google/landed_lookup.h"
#include "google/quota_backoff.h"

namespace google {

template <class Send, class FromLanded>
auto SendInsert(const GoogleApiBase& api, std::string_view what, const LandedLookup& landed,
                Send&& send, FromLanded&& from_landed, std::stop_token stop) -> decltype(send()) {
  QuotaBackoff backoff(api.RetryClock, stop);
  int refusals = 0;
  for (int tries = 1;; ++tries) {
    try {
      return send();
    } catch (const std::exception& e) {
      bool last = tries >= QuotaBackoff::kMaxTries;
      if (!last && QuotaBackoff::IsQuotaRefusal(e)) {
        auto& refusal = dynamic_cast<const GoogleApiException&>(e);
        api.LogWarn(std::string(what) + " refused for quota: " + e.what() + ", retrying(" +
                    std::to_string(tries) + ")...");
        backoff.Wait(++refusals, backoff.RetryAfter(refusal.RetryAfter()));
        continue;
      }
      if (!landed || !IsInDoubt(e, stop))
        throw;
      if (auto item = landed(0, stop))
        return from_landed(*item);
      if (last)
        throw;
      api.LogWarn(std::string(what) + " may have failed (" + e.what() +
                  "); no copy landed, sending again...");
    }
  }
}

}  // namespace google
