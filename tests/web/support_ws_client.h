#pragma once
// A small WebSocket client over a raw socket, for the status channel's tests: the upgrade with
// the headers a test chooses, masked text frames out, frames in (pings answered), and a client
// that stops reading with a receive buffer as small as the test asks. Every wait is bounded.
#include <chrono>
#include <optional>
#include <string>

namespace web_test {

class WsTestClient {
 public:
  struct Options {
    std::string cookie;      // the "__session" value; none when empty
    std::string origin;      // empty: the server's own ("http://127.0.0.1:<port>"); "-": none
    int receive_buffer = 0;  // SO_RCVBUF before connecting; 0 leaves the default
    // TCP_MAXSEG before connecting: a small one keeps the server's send buffer small too.
    int max_segment = 0;
  };

  // Connects and sends the upgrade; throws std::runtime_error when it cannot connect.
  WsTestClient(int port, Options options);
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // The status of the upgrade's answer (101 when upgraded); 0 when none came.
  int HandshakeStatus() const { return status_; }
  void SendText(const std::string& text);
  // The next text message; none when the connection closed or `limit` passed first.
  std::optional<std::string> ReadText(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the server closed the connection (close frame or end of stream) within `limit`;
  // text messages on the way are skipped.
  bool ClosedWithin(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Frame {
    int opcode = 0;
    bool fin = true;
    std::string payload;
  };
  void SendFrame(int opcode, const std::string& payload);
  std::optional<Frame> ReadFrame(std::chrono::steady_clock::time_point deadline);
  bool Fill(size_t bytes, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int status_ = 0;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace web_test
