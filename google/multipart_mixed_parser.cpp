#include "google/multipart_mixed_parser.h"
#include "host/ascii_text.h"

#include <algorithm>
#include <cctype>

namespace google {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string_view> Find(const MimeHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k == name)
      return v;
  }
  return std::nullopt;
}

// Splits "headers CRLF CRLF body"; an input without a blank line is all headers.
void SplitHead(std::string_view text, MimeHeaders& headers, std::string_view& body) {
  size_t pos = 0;
  body = {};
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    if (line.empty()) {
      body = text.substr(next);
      return;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        headers.size() < MultipartMixedParser::kMaxHeadersPerPart) {
      headers.emplace_back(host::LowerAscii(Trim(line.substr(0, colon))),
                           Trim(line.substr(colon + 1)));
    }
    pos = next;
  }
}

}  // namespace

std::optional<std::string_view> MimePart::Header(std::string_view lower_name) const {
  return Find(headers, lower_name);
}

std::optional<std::string_view> HttpAnswerPart::Header(std::string_view lower_name) const {
  return Find(headers, lower_name);
}

std::optional<std::string> MultipartMixedParser::BoundaryOf(std::string_view content_type) {
  std::string lower = host::LowerAscii(content_type);
  size_t pos = 0;
  while ((pos = lower.find("boundary", pos)) != std::string::npos) {
    // The parameter name must start a parameter.
    size_t before = pos;
    while (before > 0 && (lower[before - 1] == ' ' || lower[before - 1] == '\t'))
      --before;
    size_t after = pos + 8;
    while (after < lower.size() && (lower[after] == ' ' || lower[after] == '\t'))
      ++after;
    if (before == 0 || lower[before - 1] != ';' || after >= lower.size() || lower[after] != '=') {
      pos += 8;
      continue;
    }
    std::string_view value = content_type.substr(after + 1);
    value = Trim(value);
    std::string boundary;
    if (!value.empty() && value.front() == '"') {
      size_t close = value.find('"', 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      boundary = std::string(value.substr(1, close - 1));
    } else {
      size_t end = value.find_first_of("; \t");
      boundary = std::string(value.substr(0, end));
    }
    if (boundary.empty() || boundary.size() > 200)
      return std::nullopt;
    return boundary;
  }
  return std::nullopt;
}

std::optional<std::vector<MimePart>> MultipartMixedParser::Split(std::string_view body,
                                                                 std::string_view boundary,
                                                                 size_t max_parts) {
  if (boundary.empty())
    return std::nullopt;
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\n" + dash;
  // The first delimiter may open the body or follow a preamble line.
  size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = 0;
  } else {
    size_t found = body.find(delimiter);
    if (found == std::string_view::npos)
      return std::nullopt;
    pos = found + 1;
  }
  std::vector<MimePart> parts;
  for (;;) {
    size_t after = pos + dash.size();
    if (body.substr(after, 2) == "--")
      break;  // the closing delimiter
    size_t eol = body.find('\n', after);
    if (eol == std::string_view::npos)
      break;
    size_t start = eol + 1;
    size_t next = body.find(delimiter, start > 0 ? start - 1 : 0);
    if (next == std::string_view::npos)
      break;  // cut off: the part is incomplete
    size_t end = next;
    if (end > start && body[end - 1] == '\r')
      --end;
    if (end < start)
      end = start;
    MimePart part;
    SplitHead(body.substr(start, end - start), part.headers, part.body);
    if (parts.size() >= max_parts)
      break;
    parts.push_back(std::move(part));
    pos = next + 1;
  }
  return parts;
}

std::optional<HttpAnswerPart> MultipartMixedParser::ParseHttpAnswer(std::string_view text) {
  // Leading blank lines are tolerated.
  while (text.starts_with("\r\n") || text.starts_with("\n"))
    text.remove_prefix(text[0] == '\r' ? 2 : 1);
  size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (!line.starts_with("HTTP/"))
    return std::nullopt;
  size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 4 > line.size())
    return std::nullopt;
  std::string_view code = line.substr(space + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  if (space + 4 < line.size() && line[space + 4] != ' ')
    return std::nullopt;
  HttpAnswerPart answer;
  answer.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (answer.status < 100)
    return std::nullopt;
  if (eol == std::string_view::npos)
    return answer;
  SplitHead(text.substr(eol + 1), answer.headers, answer.body);
  return answer;
}

}  // namespace google
