#include "host/bandwidth_limiter.h"

#include <algorithm>
#include <cmath>

#include "host/network_throttling.h"
#include "host/operation_canceled_exception.h"

namespace host {
namespace {

int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A wait is as long as the missing tokens take to arrive, to the microsecond: a floor of a
// millisecond would cap every limiter near 65536 bytes per millisecond (about 520 Mbit/s).
constexpr std::chrono::nanoseconds kMinWait = std::chrono::microseconds(1);

}  // namespace

BandwidthLimiter::BandwidthLimiter() : BandwidthLimiter(Hooks{}) {}

BandwidthLimiter::BandwidthLimiter(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.bytes_per_second)
    hooks_.bytes_per_second = &NetworkThrottling::BytesPerSecond;
  if (!hooks_.now_nanoseconds)
    hooks_.now_nanoseconds = &MonotonicNanoseconds;
  last_time_ = hooks_.now_nanoseconds();
}

double BandwidthLimiter::Capacity(int64_t rate) {
  return std::clamp(static_cast<double>(rate) / 10.0, 1.0, static_cast<double>(kMaxGrant));
}

int64_t BandwidthLimiter::AcquireAsync(int64_t requested, std::stop_token stop) {
  if (requested <= 0)
    return 0;
  std::unique_lock lock(mutex_);
  if (!gate_cv_.wait(lock, stop, [this] { return !gate_busy_; })) {
    throw OperationCanceledException();
  }
  gate_busy_ = true;
  // Frees the gate on every way out, the lock being held again by then.
  struct GateRelease {
    BandwidthLimiter* self;
    ~GateRelease() {
      self->gate_busy_ = false;
      self->gate_cv_.notify_one();
    }
  } release{this};

  int64_t wake_deadline = 0;  // when this acquirer's last wait was due to end; 0: none yet
  for (;;) {
    if (stop.stop_requested())
      throw OperationCanceledException();
    const int64_t rate = hooks_.bytes_per_second();
    const int64_t now = hooks_.now_nanoseconds();
    const double capacity = Capacity(rate);
    // The refill runs at the rate of the previous acquisition and stops at the bucket's size,
    // with one exception. A waiting acquirer that wakes late (a busy or virtual machine
    // oversleeps by more than a 64 KiB bucket lasts at high rates) was demand, not idleness:
    // what accrued while it overslept is kept beyond the bucket, at most a longest wait's
    // worth, and credit already held is not cut while the rate stays.
    double limit = capacity;
    if (rate == last_rate_) {
      const double max_credit =
          static_cast<double>(rate) * std::chrono::duration<double>(kMaxWait).count();
      const double overslept =
          wake_deadline == 0 ? 0.0 : static_cast<double>(std::max<int64_t>(0, now - wake_deadline));
      limit = std::max(capacity, std::min(tokens_, capacity + max_credit));
      limit = std::max(
          limit, capacity + std::min(max_credit, overslept / 1e9 * static_cast<double>(rate)));
    }
    tokens_ = std::min(limit, tokens_ + static_cast<double>(now - last_time_) / 1e9 *
                                            static_cast<double>(last_rate_));
    last_time_ = now;
    // A switch from unlimited to limited starts with an empty bucket.
    if (last_rate_ == 0 && rate != 0)
      tokens_ = 0;
    last_rate_ = rate;
    const int64_t want = std::min(requested, kMaxGrant);
    if (rate == 0)
      return want;
    const int64_t grant = std::min(std::max<int64_t>(1, static_cast<int64_t>(capacity) / 2), want);
    if (tokens_ >= static_cast<double>(grant)) {
      tokens_ -= static_cast<double>(grant);
      return grant;
    }
    const double missing_ns =
        (static_cast<double>(grant) - tokens_) * 1e9 / static_cast<double>(rate);
    auto wait = std::max(
        kMinWait,
        std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(std::min(
            missing_ns, static_cast<double>(std::chrono::nanoseconds(kMaxWait).count()))))));
    wake_deadline = now + wait.count();
    WaitForRefund(lock, wait, stop);
  }
}

void BandwidthLimiter::WaitForRefund(std::unique_lock<std::mutex>& lock,
                                     std::chrono::nanoseconds wait, const std::stop_token& stop) {
  if (hooks_.sleep) {
    if (!signaled_) {
      lock.unlock();
      hooks_.sleep(wait);
      lock.lock();
    }
  } else {
    signal_cv_.wait_for(lock, stop, wait, [this] { return signaled_; });
  }
  signaled_ = false;
}

void BandwidthLimiter::Refund(int64_t bytes) {
  if (bytes <= 0)
    return;
  std::lock_guard lock(mutex_);
  tokens_ = std::min(Capacity(last_rate_), tokens_ + static_cast<double>(bytes));
  if (!signaled_) {
    signaled_ = true;
    signal_cv_.notify_one();
  }
}

}  // namespace host
