/*
 * Meters a transfer's bytes and records when the connection last moved, with one mutex guarding
 * the state that Tick examines. Open starts the watch, Read and the AcquireWrite and Wrote pair
 * restart the idle clock, EndWrites moves from sending to awaiting the answer, and Close ends the
 * watch.
 */
#include "host/traffic_limiter_stream.h"

#include <algorithm>

namespace host {

TrafficLimiterStream::TrafficLimiterStream(BandwidthLimiter* download, BandwidthLimiter* upload,
                                           std::stop_token stop,
                                           std::optional<std::chrono::nanoseconds> idle_timeout,
                                           Clock clock)
    : download_(download),
      upload_(upload),
      stop_(std::move(stop)),
      idle_timeout_(idle_timeout),
      clock_(clock),
      last_activity_(clock()) {}

void TrafficLimiterStream::Touch() {
  std::lock_guard lock(mutex_);
  last_activity_ = clock_();
}

void TrafficLimiterStream::Open(bool sends_body) {
  std::lock_guard lock(mutex_);
  pending_ = true;
  writing_ = sends_body;
  last_activity_ = clock_();
}

size_t TrafficLimiterStream::Acquire(BandwidthLimiter* limiter, size_t count) {
  const auto max = static_cast<size_t>(BandwidthLimiter::kMaxGrant);
  if (limiter == nullptr)
    return std::min(count, max);
  {
    // The lock is dropped before AcquireAsync; held through that wait, it would block Tick.
    std::lock_guard lock(mutex_);
    ++waiting_for_bandwidth_;
    last_activity_ = clock_();
  }
  // The end of the wait restarts the idle clock, whether it granted or was cancelled.
  struct WaitEnd {
    TrafficLimiterStream* self;
    // A destructor also runs when AcquireAsync throws. A count left above zero would stop Tick
    // from ever timing the stream out.
    ~WaitEnd() {
      std::lock_guard lock(self->mutex_);
      --self->waiting_for_bandwidth_;
      self->last_activity_ = self->clock_();
    }
  } wait_end{this};
  return static_cast<size_t>(limiter->AcquireAsync(static_cast<int64_t>(count), stop_));
}

void TrafficLimiterStream::Read(size_t bytes) {
  Touch();
  // A grant can be smaller than the request: without a limiter, 150 KiB takes rounds of 64, 64 and
  // 22 KiB. The min keeps the unsigned count from wrapping.
  while (bytes > 0)
    bytes -= std::min(bytes, Acquire(download_, bytes));
}

size_t TrafficLimiterStream::AcquireWrite(size_t room) {
  if (room == 0)
    return 0;
  return Acquire(upload_, room);
}

void TrafficLimiterStream::Wrote(size_t granted, size_t sent) {
  Touch();
  // A grant of 65536 with 60000 sent refunds 5536.
  if (upload_ != nullptr && sent < granted)
    upload_->Refund(static_cast<int64_t>(granted - sent));
}

void TrafficLimiterStream::EndWrites() {
  std::lock_guard lock(mutex_);
  writing_ = false;
  last_activity_ = clock_();
}

void TrafficLimiterStream::Close() {
  std::lock_guard lock(mutex_);
  pending_ = false;
  writing_ = false;
}

bool TrafficLimiterStream::Tick() {
  std::lock_guard lock(mutex_);
  // Once set, timed_out_ blocks this branch, so the phase recorded with it survives a later
  // EndWrites or Close.
  if (!timed_out_ && idle_timeout_ && pending_ && waiting_for_bandwidth_ == 0 &&
      clock_() - last_activity_ >= *idle_timeout_) {
    timed_out_ = true;
    timed_out_writing_ = writing_;
  }
  return timed_out_;
}

bool TrafficLimiterStream::TimedOut() const {
  std::lock_guard lock(mutex_);
  return timed_out_;
}

bool TrafficLimiterStream::TimedOutWriting() const {
  std::lock_guard lock(mutex_);
  return timed_out_writing_;
}

}  // namespace host
