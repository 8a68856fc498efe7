/*
 * Connects a TCP socket, sends raw bytes and parses HTTP answers out of a buffer that lives as
 * long as the connection. Read pulls data through Fill and Receive until it has a head and then a
 * body, and removes just the bytes of that answer. Anything received beyond it stays in buffer_
 * for the next Read, so several answers can be read in order from one connection.
 */
#include "tests/web/support_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace web_test {

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

RawConnection::RawConnection(const std::string& address, int port) {
  // A colon occurs in IPv6 addresses but not in dotted IPv4 ones, so it selects the family.
  bool v6 = address.find(':') != std::string::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0)
    throw std::runtime_error("socket failed");
  int rc;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &addr.sin6_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    ::close(fd_);
    throw std::runtime_error("connect to " + address + ":" + std::to_string(port) +
                             " failed: " + std::strerror(errno));
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0)
    ::close(fd_);
}

void RawConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; otherwise SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;  // the server may close early (431, 413): the test reads its answer
    sent += static_cast<size_t>(n);
  }
}

// Three outcomes must be told apart: no value for a timeout, 0 for an orderly close and a negative
// number for a socket error.
std::optional<ssize_t> RawConnection::Receive(std::chrono::steady_clock::time_point deadline,
                                              std::string& into) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The remaining time is cut to whole milliseconds, so less than one counts as expired. It also
  // keeps a negative timeout, which means wait forever, from reaching poll.
  if (left.count() <= 0)
    return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
    return std::nullopt;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0)
    into.append(chunk, static_cast<size_t>(n));
  return n;
}

bool RawConnection::Fill(std::chrono::steady_clock::time_point deadline) {
  std::optional<ssize_t> n = Receive(deadline, buffer_);
  return n && *n > 0;
}

std::optional<RawResponse> RawConnection::Read(std::chrono::milliseconds limit, bool head_only) {
  // One deadline covers head and body together, so a peer that trickles bytes cannot extend the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline))
      return std::nullopt;
  }
  RawResponse response;
  std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  size_t space = status_line.find(' ');
  response.status = std::atoi(status_line.c_str() + space + 1);
  // The head was cut before its final blank line, so the last header has no line end of its own;
  // both npos cases cover that.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      // When a name is repeated, the last value wins.
      response.headers[Lower(line.substr(0, colon))] = value;
    }
    pos = next == std::string::npos ? head.size() : next + 2;
  }
  if (head_only) {
    return response;
  } else if (Lower(response.Header("transfer-encoding")) == "chunked") {
    for (;;) {
      size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill(deadline))
          return std::nullopt;
      }
      // Parsing in base 16 stops at the first other character, so an extension after ';' is
      // ignored.
      size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
      // A chunk is its size line, the data and a closing line end. For "5\r\nhello\r\n" eol is 1
      // and size 5, so 1 + 2 + 5 + 2 = 10 bytes are needed.
      while (buffer_.size() < eol + 2 + size + 2) {
        if (!Fill(deadline))
          return std::nullopt;
      }
      response.body += buffer_.substr(eol + 2, size);
      buffer_.erase(0, eol + 2 + size + 2);
      if (size == 0)
        break;
    }
  } else {
    // An answer without Content-Length is taken to have an empty body.
    size_t length =
        std::stoul(response.Header("content-length").empty() ? std::string("0")
                                                             : response.Header("content-length"));
    while (buffer_.size() < length) {
      if (!Fill(deadline))
        return std::nullopt;
    }
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  }
  return response;
}

// Data that still arrives is thrown away while waiting for the end. A socket error such as a reset
// counts as closed, a timeout does not.
bool RawConnection::ClosedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::string ignored;; ignored.clear()) {
    std::optional<ssize_t> n = Receive(deadline, ignored);
    if (!n)
      return false;
    if (*n <= 0)
      return true;
  }
}

std::optional<RawResponse> Request(int port, const std::string& raw_request,
                                   const std::string& address) {
  RawConnection connection(address, port);
  connection.Send(raw_request);
  return connection.Read();
}

// Each extra header must bring its own line end, as in "Connection: close\r\n", because only the
// final blank line is added here.
std::string Get(const std::string& path, const std::string& extra_headers) {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers + "\r\n";
}

}  // namespace web_test
