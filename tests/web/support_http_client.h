#pragma once
// A deliberately small HTTP/1.1 client over a raw socket, for tests that must control every
// byte and pause on the wire (slow clients, oversized headers, many idle connections). Every
// wait is bounded.
#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace web_test {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  // "127.0.0.1" or "::1". Throws std::runtime_error when it cannot connect.
  RawConnection(const std::string& address, int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(const std::string& bytes);
  // Reads one answer (Content-Length or chunked); none when the peer closed or `limit` passed.
  // The answer to a HEAD request has no body, whatever its length says: `head_only`.
  std::optional<RawResponse> Read(std::chrono::milliseconds limit = std::chrono::seconds(10),
                                  bool head_only = false);
  // True when the peer closed the connection within `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit);

 private:
  // What recv gave (its bytes appended to `into`); none when nothing came before the deadline.
  std::optional<ssize_t> Receive(std::chrono::steady_clock::time_point deadline, std::string& into);
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

// One request on a new connection.
std::optional<RawResponse> Request(int port, const std::string& raw_request,
                                   const std::string& address = "127.0.0.1");
std::string Get(const std::string& path, const std::string& extra_headers = "");

}  // namespace web_test
