#include "host/bandwidth_limiter.h"

namespace host {

BandwidthLimiter::BandwidthLimiter() = default;

int64_t BandwidthLimiter::AcquireAsync(int64_t requested, std::stop_token) { return requested; }

void BandwidthLimiter::Refund(int64_t) {}

}  // namespace host
