#pragma once
// A loopback TCP relay in front of a real server, for tests that must see or stall traffic:
// it records the HTTP request lines that pass towards the server and can hold the answers
// back after a number of bytes (to stop a download midway without sleeping), or break or
// stall the one connection that carries a given byte while the others flow.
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
  // Lets held answers flow again.
  void Release();
  // The connection that carries the answer byte `bytes` from now on is closed there; `times`
  // connections in all, each `bytes` further into the answers than the last.
  void CutAnswersAfter(long long bytes, int times = 1);
  // The same for the bytes towards the server (request bodies).
  void CutRequestsAfter(long long bytes, int times = 1);
  // The connection that carries the answer byte `bytes` from now on goes silent for good; the
  // others flow.
  void StallAnswerAfter(long long bytes);

 private:
  void Accept();
  void Pump(int from, int to, bool towards_server);
  struct Fault {
    long long at = -1;  // the byte count of its direction where it strikes; -1: none
    long long every = 0;
    int times = 0;
    bool stall = false;
  };
  // How much of chunk may pass before the direction's fault strikes; 0: it strikes now.
  size_t Room(Fault& fault, long long passed, size_t chunk) const;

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
  long long requested_ = 0;
  Fault answer_fault_, request_fault_;
  bool holding_ = false;
  bool stop_waiting_ = false;
  std::vector<std::thread> threads_;
  std::vector<int> sockets_;
};

}  // namespace storage::fixtures
