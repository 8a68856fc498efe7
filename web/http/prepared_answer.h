#pragma once
// An answer made ready for the wire once and sent again as it is: its status line and headers
// but Date and Connection in one block, its body beside it. Only the closing lines change per
// answer (Date, Connection, Keep-Alive); AnswerTail holds them with no allocation.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace web {

class PreparedAnswer {
 public:
  // `head`: the status line and header lines, each ending in CRLF, without the blank line.
  PreparedAnswer(std::string head, std::string body)
      : head_(std::move(head)), body_(std::move(body)) {}

  std::string_view Head() const { return head_; }
  std::string_view Body() const { return body_; }

 private:
  std::string head_;
  std::string body_;
};

// The lines that close an answer's head: Date, Connection, Keep-Alive (HTTP/1.1 kept alive
// only) and the blank line.
class AnswerTail {
 public:
  void Set(bool keep, int version, std::chrono::seconds idle_timeout, int requests_left);
  std::string_view Text() const { return {text_.data(), size_}; }

 private:
  void Append(std::string_view text);
  void Append(long long number);

  std::array<char, 160> text_{};
  size_t size_ = 0;
};

}  // namespace web
