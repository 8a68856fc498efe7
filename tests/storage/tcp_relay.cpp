#include "tests/storage/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace storage::fixtures {

TcpRelay::TcpRelay(int target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    throw std::runtime_error("relay cannot listen");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  threads_.emplace_back([this] { Accept(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    hold_after_ = -1;
    for (int s : sockets_)
      ::shutdown(s, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  for (auto& t : threads_)
    t.join();
  for (int s : sockets_)
    ::close(s);
}

std::vector<std::string> TcpRelay::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TcpRelay::HoldAnswersAfter(long long bytes) {
  std::lock_guard lock(mutex_);
  hold_after_ = answered_ + bytes;
}

void TcpRelay::WaitUntilHolding() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return holding_ || stopping_ || stop_waiting_; });
}

void TcpRelay::StopWaiting() {
  {
    std::lock_guard lock(mutex_);
    stop_waiting_ = true;
  }
  changed_.notify_all();
}

void TcpRelay::Release() {
  {
    std::lock_guard lock(mutex_);
    hold_after_ = -1;
    holding_ = false;
  }
  changed_.notify_all();
}

void TcpRelay::CutAnswersAfter(long long bytes, int times) {
  std::lock_guard lock(mutex_);
  answer_fault_ = {answered_ + bytes, bytes, times, false};
}

void TcpRelay::CutRequestsAfter(long long bytes, int times) {
  std::lock_guard lock(mutex_);
  request_fault_ = {requested_ + bytes, bytes, times, false};
}

void TcpRelay::StallAnswerAfter(long long bytes) {
  std::lock_guard lock(mutex_);
  answer_fault_ = {answered_ + bytes, bytes, 1, true};
}

size_t TcpRelay::Room(Fault& fault, long long passed, size_t chunk) const {
  if (fault.at < 0)
    return chunk;
  return static_cast<size_t>(std::clamp<long long>(fault.at - passed, 0, chunk));
}

void TcpRelay::Accept() {
  for (;;) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      return;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target_port_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(client);
      ::close(server);
      return;
    }
    sockets_.push_back(client);
    sockets_.push_back(server);
    threads_.emplace_back([this, client, server] { Pump(client, server, true); });
    threads_.emplace_back([this, client, server] { Pump(server, client, false); });
  }
}

void TcpRelay::Pump(int from, int to, bool towards_server) {
  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
    if (n <= 0)
      break;
    size_t offset = 0;
    while (offset < static_cast<size_t>(n)) {
      size_t chunk = static_cast<size_t>(n) - offset;
      bool strike = false, stall = false;
      {
        std::lock_guard lock(mutex_);
        Fault& fault = towards_server ? request_fault_ : answer_fault_;
        long long& passed = towards_server ? requested_ : answered_;
        chunk = Room(fault, passed, chunk);
        if (chunk == 0) {
          strike = true;
          stall = fault.stall;
          fault = --fault.times > 0 ? Fault{passed + fault.every, fault.every, fault.times, false}
                                    : Fault{};
        } else if (towards_server) {
          passed += static_cast<long long>(chunk);
        }
      }
      if (strike) {
        if (stall) {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_.load(); });
          return;
        }
        ::shutdown(to, SHUT_RDWR);
        if (!towards_server) {
          ::shutdown(from, SHUT_RDWR);
          return;
        }
        // The client sees the connection end, but a client still sending its body would block
        // on a full window until its network timeout: what it sends now is read and dropped.
        ::shutdown(from, SHUT_WR);
        while (::recv(from, buffer.data(), buffer.size(), 0) > 0) {
        }
        return;
      }
      if (towards_server) {
        std::lock_guard lock(mutex_);
        // A request line is the text from a line start up to " HTTP/1.1\r\n".
        request_tail_.append(buffer.data() + offset, chunk);
        size_t done = 0;
        for (size_t at; (at = request_tail_.find(" HTTP/1.1\r\n", done)) != std::string::npos;) {
          // A request may follow the previous body directly, with no line break between.
          size_t begin = std::string::npos;
          for (const char* method : {"GET /", "PUT /", "POST /", "DELETE /", "HEAD /", "PATCH /"}) {
            size_t found = request_tail_.rfind(method, at);
            if (found != std::string::npos && found >= done &&
                (begin == std::string::npos || found > begin)) {
              begin = found;
            }
          }
          if (begin != std::string::npos)
            requests_.push_back(request_tail_.substr(begin, at - begin));
          done = at + 11;
        }
        size_t keep = std::max(done, request_tail_.size() > 4096 ? request_tail_.size() - 4096 : 0);
        request_tail_.erase(0, keep);
      } else {
        std::unique_lock lock(mutex_);
        if (hold_after_ >= 0) {
          long long room = hold_after_ - answered_;
          if (room <= 0) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return stopping_.load() || hold_after_ < 0; });
            if (stopping_)
              return;
            continue;
          }
          chunk = std::min<size_t>(chunk, static_cast<size_t>(room));
        }
        answered_ += static_cast<long long>(chunk);
      }
      ssize_t sent = ::send(to, buffer.data() + offset, chunk, MSG_NOSIGNAL);
      if (sent <= 0) {
        ::shutdown(from, SHUT_RDWR);
        return;
      }
      offset += static_cast<size_t>(sent);
    }
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace storage::fixtures
