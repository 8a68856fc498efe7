#pragma once
// The parts of one upload sent a few at a time on helper threads while the caller's thread
// cuts the next ones. A part whose connection breaks (host::HttpException) is sent again, a
// few times; any other failure, or the last retry's, stops the parts in flight and is raised
// by Finish. Memory: `parallel` part buffers, reused; the caller cuts the next part only into
// one that is free, so while it cuts, one part fewer is in flight. One thread (the caller's)
// calls HandOver and Finish.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace storage {

class PartPipeline {
 public:
  // (part number, bytes, stop) -> what the service answered for the part (an entity tag).
  using Send = std::function<std::string(int, const std::string&, std::stop_token)>;

  static constexpr int kRetries = 3;

  PartPipeline(int parallel, Send send, std::stop_token stop);
  // Lets the parts in flight end without raising their failure.
  ~PartPipeline();

  // Queues part, then waits for a free buffer and leaves it, empty, in part. False once a part
  // has failed; Finish raises the failure.
  bool HandOver(int number, std::string& part);
  // Waits for the parts in flight, then raises the first failure. Every part's answer by
  // part number on success.
  std::vector<std::pair<int, std::string>> Finish();

 private:
  void Drain();
  void Sender();

  const int parallel_;
  Send send_;
  std::stop_source cancel_;
  std::stop_callback<std::function<void()>> forward_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<int, std::string>> ready_;
  std::vector<std::string> spare_;
  std::vector<std::pair<int, std::string>> answers_;
  int in_flight_ = 0;  // handed over and not yet sent: buffers not free
  bool closing_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> senders_;
};

}  // namespace storage
