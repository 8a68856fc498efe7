#pragma once
// A loopback TCP relay in front of a real server, for tests that must see or stall traffic:
// it records the HTTP request lines that pass towards the server and can hold the answers
// back after a number of bytes (to stop a download midway without sleeping).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace storage::fixtures {

class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  ~TcpRelay();
  int Port() const { return port_; }
  // "METHOD target" of every request seen so far.
  std::vector<std::string> Requests() const;
  // After this many answer bytes in total, answers stop flowing (connections stay open).
  void HoldAnswersAfter(long long bytes);
  // Blocks until answers are being held, or StopWaiting was called.
  void WaitUntilHolding();
  void StopWaiting();

 private:
  void Accept();
  void Pump(int from, int to, bool towards_server);

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::string request_tail_;
  long long hold_after_ = -1;
  long long answered_ = 0;
  bool holding_ = false;
  bool stop_waiting_ = false;
  std::vector<std::thread> threads_;
  std::vector<int> sockets_;
};

}  // namespace storage::fixtures
