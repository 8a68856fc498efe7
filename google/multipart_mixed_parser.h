#pragma once
// Reads the multipart/mixed answers of batch requests and the HTTP answers inside their parts.
// The input comes from the network, so the parser is bounded and total: it never reads outside
// the input, never recurses, keeps at most max_parts parts, and reports malformed input by
// leaving parts out rather than by failing. Views point into the caller's buffer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google {

using MimeHeaders = std::vector<std::pair<std::string, std::string_view>>;  // names lower-cased

struct MimePart {
  MimeHeaders headers;
  std::string_view body;
  std::optional<std::string_view> Header(std::string_view lower_name) const;
};

struct HttpAnswerPart {
  int status = 0;
  MimeHeaders headers;
  std::string_view body;
  std::optional<std::string_view> Header(std::string_view lower_name) const;
};

class MultipartMixedParser {
 public:
  static constexpr size_t kMaxHeadersPerPart = 100;

  // The boundary parameter of a Content-Type value (quoted or not); none when absent or
  // longer than 200 characters.
  static std::optional<std::string> BoundaryOf(std::string_view content_type);
  // The complete parts of a body, in order; a part cut off by the end of the input is left
  // out. None when the body holds no delimiter line at all.
  static std::optional<std::vector<MimePart>> Split(std::string_view body,
                                                    std::string_view boundary, size_t max_parts);
  // An HTTP answer ("HTTP/1.1 200 OK", headers, blank line, body); none when the status line
  // is not one.
  static std::optional<HttpAnswerPart> ParseHttpAnswer(std::string_view text);
};

}  // namespace google
