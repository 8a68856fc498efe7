/*
 * Writes an answer's closing header lines into a fixed buffer: Set starts again from the front,
 * and each Append adds at size_.
 */
#include "web/http/prepared_answer.h"

#include <charconv>
#include <cstring>

#include "web/http/response_headers.h"

namespace web {

void AnswerTail::Set(bool keep, int version, std::chrono::seconds idle_timeout, int requests_left) {
  size_ = 0;
  Append("Date: ");
  Append(HttpDateText());
  Append(keep ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n");
  if (keep && version == 11) {
    Append("Keep-Alive: timeout=");
    Append(static_cast<long long>(idle_timeout.count()));
    Append(",max=");
    Append(static_cast<long long>(requests_left));
    Append("\r\n");
  }
  // The preceding line already ended in CRLF, so this one forms the blank line that ends the head.
  Append("\r\n");
}

void AnswerTail::Append(std::string_view text) {
  size_t room = text_.size() - size_;
  // Text beyond the buffer's end is cut off instead of written past it.
  size_t n = text.size() < room ? text.size() : room;
  std::memcpy(text_.data() + size_, text.data(), n);
  size_ += n;
}

void AnswerTail::Append(long long number) {
  auto [end, ec] = std::to_chars(text_.data() + size_, text_.data() + text_.size(), number);
  // A number that does not fit leaves size_ as it was.
  if (ec == std::errc())
    size_ = static_cast<size_t>(end - text_.data());
}

}  // namespace web
