#pragma once
// A token bucket shared by every throttled connection of one direction. The rate in force is
// read afresh at each acquisition (NetworkThrottling::BytesPerSecond); 0 means unlimited.
// One acquirer at a time runs the bucket, the others queue; Refund never blocks. The bucket
// holds a tenth of a second of traffic, at most 64 KiB, and one grant is at most half of it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace host {

class BandwidthLimiter {
 public:
  // What a limiter reads and how it sleeps; tests replace them to run on a clock of their own.
  struct Hooks {
    std::function<int64_t()> bytes_per_second;  // empty: NetworkThrottling::BytesPerSecond
    std::function<int64_t()> now_nanoseconds;   // empty: the monotonic clock
    // Called instead of the real sleep when set; a pending refund still ends a wait at once.
    std::function<void(std::chrono::nanoseconds)> sleep;
  };

  static constexpr int64_t kMaxGrant = 65536;
  // A waiting acquirer re-checks the rate at least this often.
  static constexpr std::chrono::milliseconds kMaxWait{100};

  BandwidthLimiter();
  explicit BandwidthLimiter(Hooks hooks);
  BandwidthLimiter(const BandwidthLimiter&) = delete;
  BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

  // Blocks until some bytes may move and returns how many: at least 1 and at most
  // min(requested, 64 KiB); 0 only when requested is not positive. Throws
  // OperationCanceledException when the stop token fires first.
  int64_t AcquireAsync(int64_t requested, std::stop_token stop = {});
  // Gives bytes that were granted but not used back to the bucket and wakes its waiter.
  void Refund(int64_t bytes);

 private:
  static double Capacity(int64_t rate);
  void WaitForRefund(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds wait,
                     const std::stop_token& stop);

  Hooks hooks_;
  std::mutex mutex_;
  std::condition_variable_any gate_cv_;
  std::condition_variable_any signal_cv_;
  bool gate_busy_ = false;
  bool signaled_ = false;
  int64_t last_rate_ = 0;
  int64_t last_time_ = 0;
  double tokens_ = 0;
};

}  // namespace host
