/*
 * Speaks just enough WebSocket to test the status channel from the client's side. The constructor
 * connects, sends the upgrade and reads the answer's status. From then on all input passes through
 * one buffer: Fill adds bytes from the socket, ReadFrame cuts whole frames from it, and ReadText
 * joins frames into messages and answers pings. Reads share an absolute deadline, so several small
 * waits cannot add up to more than the limit.
 */
#include "tests/web/support_ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace web_test {

WsTestClient::WsTestClient(int port, Options options) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0)
    throw std::runtime_error("socket failed");
  // Both socket options must be set before connecting, because TCP settles the window scale and
  // segment size during its handshake.
  if (options.receive_buffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                 sizeof options.receive_buffer);
  if (options.max_segment > 0)
    ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &options.max_segment, sizeof options.max_segment);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // The destructor does not run when a constructor throws, so the socket has to be closed here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string request = "GET /status HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (options.origin.empty())
    request += "Origin: http://" + host + "\r\n";
  else if (options.origin != "-")
    request += "Origin: " + options.origin + "\r\n";
  if (!options.cookie.empty())
    request += "Cookie: __session=" + options.cookie + "\r\n";
  request += "\r\n";
  ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // Asking for one byte more than is buffered means waiting for whatever comes next. On a
    // timeout or a closed connection the status stays 0.
    if (!Fill(buffer_.size() + 1, deadline))
      return;
  }
  // "HTTP/1.1 " is nine characters long, so the code, such as 101, starts at offset 9.
  if (buffer_.size() > 12)
    status_ = std::atoi(buffer_.c_str() + 9);
  // Bytes after the blank line stay in the buffer, since the first frames can arrive together with
  // the upgrade's answer.
  buffer_.erase(0, end + 4);
}

WsTestClient::~WsTestClient() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool WsTestClient::Fill(size_t bytes, std::chrono::steady_clock::time_point deadline) {
  // Bytes already buffered satisfy the request even when the deadline has passed. After a failure
  // the bytes received so far are kept for the next call.
  while (buffer_.size() < bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // End of stream and a socket error both count as closed; a timeout above does not, which is
    // how ClosedWithin tells them apart.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

void WsTestClient::SendFrame(int opcode, const std::string& payload) {
  std::string frame;
  // 0x80 marks the final fragment, so a text frame starts with 0x81.
  frame.push_back(static_cast<char>(0x80 | opcode));
  const size_t size = payload.size();
  // The length takes 7, 16 or 64 bits, high byte first, and 0x80 announces the mask. A payload of
  // 300 bytes gives 0xFE, 0x01, 0x2C.
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  static thread_local std::mt19937 random(std::random_device{}());
  // The protocol requires frames from a client to be masked; the four mask bytes precede the
  // payload.
  char mask[4];
  for (char& byte : mask)
    byte = static_cast<char>(random());
  frame.append(mask, 4);
  for (size_t i = 0; i < size; ++i)
    frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  size_t sent = 0;
  // A send may take only part of the frame. On an error the rest is dropped silently, and
  // MSG_NOSIGNAL keeps a closed peer from killing the process with SIGPIPE.
  while (sent < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

void WsTestClient::SendText(const std::string& text) {
  SendFrame(1, text);
}

std::optional<WsTestClient::Frame> WsTestClient::ReadFrame(
    std::chrono::steady_clock::time_point deadline) {
  if (!Fill(2, deadline))
    return std::nullopt;
  const auto b0 = static_cast<unsigned char>(buffer_[0]);
  const auto b1 = static_cast<unsigned char>(buffer_[1]);
  // Frames from a server carry no mask, so the header is 2, 4 or 10 bytes. The bytes 0x81, 0x7E,
  // 0x01, 0x2C give a header of 4 and a size of 300, and the read waits for 304 bytes. Nothing
  // leaves the buffer before the frame is complete, so a timeout loses no part of it.
  size_t header = 2;
  uint64_t size = b1 & 0x7f;
  if (size == 126) {
    header = 4;
  } else if (size == 127) {
    header = 10;
  }
  if (!Fill(header, deadline))
    return std::nullopt;
  if (header > 2) {
    size = 0;
    for (size_t i = 2; i < header; ++i)
      size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
  }
  if (!Fill(header + size, deadline))
    return std::nullopt;
  Frame frame;
  frame.fin = (b0 & 0x80) != 0;
  frame.opcode = b0 & 0x0f;
  frame.payload = buffer_.substr(header, size);
  buffer_.erase(0, header + size);
  return frame;
}

std::optional<std::string> WsTestClient::ReadText(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string message;
  for (;;) {
    std::optional<Frame> frame = ReadFrame(deadline);
    if (!frame)
      return std::nullopt;
    if (frame->opcode == 9) {
      // Opcode 10 is the pong, which must carry the ping's payload back.
      SendFrame(10, frame->payload);
      continue;
    }
    if (frame->opcode == 8) {
      closed_ = true;
      return std::nullopt;
    }
    // Opcode 0 continues a fragmented message, and the frame with the final bit completes it. Pong
    // and binary frames match no branch and are skipped.
    if (frame->opcode == 1 || frame->opcode == 0) {
      message += frame->payload;
      if (frame->fin)
        return message;
    }
  }
}

bool WsTestClient::ClosedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!closed_) {
    // A message means another round. No message means either that the connection closed, which
    // ends the loop with true, or that time ran out, which returns false.
    if (!ReadText(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())) &&
        !closed_)
      return false;
  }
  return true;
}

}  // namespace web_test
