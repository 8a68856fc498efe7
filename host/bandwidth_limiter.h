#pragma once
// A token bucket shared by every throttled connection of one direction. The rate in force is
// read from NetworkThrottling at each acquisition; 0 means unlimited.
#include <cstdint>
#include <stop_token>

namespace host {

class BandwidthLimiter {
 public:
  BandwidthLimiter();
  // Blocks until some bytes may move; returns how many (at least 1, at most requested).
  // Returns 0 when the stop token fires while waiting.
  int64_t AcquireAsync(int64_t requested, std::stop_token stop = {});
  // Gives bytes that were granted but not used back to the bucket.
  void Refund(int64_t bytes);
};

}  // namespace host
