#pragma once
// The per-connection side of throttling: meters one transfer's bytes through the shared
// limiters as the HTTP client's callbacks move them, and watches the connection for silence.
// A limiter may be none (bytes are then only watched). Time spent waiting for bandwidth never
// counts as silence. Once an exchange is pending and nothing has moved for the idle timeout,
// the stream is timed out for good. The limiters must outlive the stream; the transfer's
// thread makes the calls, Tick may also come from another thread.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

#include "host/bandwidth_limiter.h"

namespace host {

class TrafficLimiterStream {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();

  TrafficLimiterStream(BandwidthLimiter* download, BandwidthLimiter* upload, std::stop_token stop,
                       std::optional<std::chrono::nanoseconds> idle_timeout,
                       Clock clock = &std::chrono::steady_clock::now);

  // The connection is set up (TCP connect, proxy tunnel, TLS): from now on the request and
  // its answer are pending and watched.
  void Open(bool sends_body);
  // Read and AcquireWrite throw OperationCanceledException when the stop token fires.
  // `bytes` arrived: waits until the download limiter has granted them all.
  void Read(size_t bytes);
  // Up to `room` bytes are to be sent: waits for a grant and returns its size (at most
  // 64 KiB). Without an upload limiter the grant is min(room, 64 KiB) at once.
  size_t AcquireWrite(size_t room);
  // Of the last grant, `sent` bytes went out; the rest goes back to the upload limiter.
  void Wrote(size_t granted, size_t sent);
  // The request body is complete: what is left pending is the answer.
  void EndWrites();
  // The exchange is over; nothing is watched any more.
  void Close();

  // The watchdog: once a second is enough. True once the stream has timed out.
  bool Tick();
  bool TimedOut() const;
  // Whether the timeout struck while the request body was still being sent.
  bool TimedOutWriting() const;

 private:
  size_t Acquire(BandwidthLimiter* limiter, size_t count);
  void Touch();

  BandwidthLimiter* const download_;
  BandwidthLimiter* const upload_;
  const std::stop_token stop_;
  const std::optional<std::chrono::nanoseconds> idle_timeout_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point last_activity_;
  bool pending_ = false;
  bool writing_ = false;
  int waiting_for_bandwidth_ = 0;
  bool timed_out_ = false;
  bool timed_out_writing_ = false;
};

}  // namespace host
