/*
 * Cuts a multipart/form-data body into named fields and files. Parse takes the boundary from the
 * content type, then moves from delimiter to delimiter, reading each section's headers and copying
 * its content. HeaderParameter serves both the content type and the sections' Content-Disposition
 * lines. Broken framing throws, so a caller does not receive a half-filled form.
 */
#include "web/http/multipart_form.h"

#include <stdexcept>

namespace web {
namespace {

std::string MultipartLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view MultipartTrim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The value of `key` among the ";"-separated parameters after a header's first value; none
// when absent.
std::optional<std::string> HeaderParameter(std::string_view header, std::string_view key) {
  // The text before the first ";" is the header's own value and is passed over. Only the
  // parameter's name is lowered for the comparison, so `key` must be given in lower case.
  size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    size_t equals = header.find_first_of("=;", i);
    std::string_view name =
        MultipartTrim(header.substr(i, equals == std::string_view::npos ? equals : equals - i));
    if (equals == std::string_view::npos)
      return std::nullopt;
    // A parameter without "=" is skipped: i is left on its ";", which the next round steps over.
    if (header[equals] == ';') {
      i = equals;
      continue;
    }
    i = equals + 1;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
      ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      bool closed = false;
      for (++i; i < header.size(); ++i) {
        // A backslash inside quotes makes the next character literal, so "a\"b" in the header
        // yields a"b.
        if (header[i] == '\\' && i + 1 < header.size()) {
          value += header[++i];
        } else if (header[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          value += header[i];
        }
      }
      if (!closed)
        throw std::invalid_argument("An unterminated quoted parameter.");
    } else {
      size_t stop = header.find(';', i);
      value = std::string(
          MultipartTrim(header.substr(i, stop == std::string_view::npos ? stop : stop - i)));
    }
    if (MultipartLower(name) == key)
      return value;
    // For a quoted value i is already past the closing quote, so a ";" inside the quotes does not
    // end the parameter.
    i = header.find(';', i);
  }
  return std::nullopt;
}

}  // namespace

MultipartForm MultipartForm::Parse(std::string_view content_type, std::string_view body) {
  if (MultipartLower(MultipartTrim(content_type.substr(0, content_type.find(';')))) !=
      "multipart/form-data")
    throw std::invalid_argument("The request is not multipart/form-data.");
  std::optional<std::string> boundary = HeaderParameter(content_type, "boundary");
  // An empty boundary would leave a bare "--" as the delimiter, which ordinary content can easily
  // contain.
  if (!boundary || boundary->empty() || boundary->size() > 200)
    throw std::invalid_argument("The multipart body has no boundary.");
  const std::string delimiter = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter. Searching for both together keeps
  // it out of the content and lets the delimiter's text occur in mid-line as plain data.
  const std::string separator = "\r\n" + delimiter;
  MultipartForm form;
  size_t at = body.find(delimiter);
  // Text ahead of the first delimiter is ignored, but the delimiter must open the body or follow a
  // line break.
  if (at == std::string_view::npos || (at != 0 && body.substr(at - 2, 2) != "\r\n"))
    throw std::invalid_argument("The multipart body has no first boundary.");
  at += delimiter.size();
  while (true) {
    // "--" straight after a delimiter marks the last one; whatever comes after it is not read.
    if (body.substr(at, 2) == "--")
      return form;
    if (body.substr(at, 2) != "\r\n")
      throw std::invalid_argument("A malformed multipart boundary line.");
    at += 2;
    size_t headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string_view::npos)
      throw std::invalid_argument("A multipart section without its headers' end.");
    std::string_view headers = body.substr(at, headers_end - at);
    size_t content_start = headers_end + 4;
    size_t content_end = body.find(separator, content_start);
    if (content_end == std::string_view::npos)
      throw std::invalid_argument("A multipart section without its closing boundary.");
    std::optional<std::string> name;
    std::optional<std::string> file_name;
    size_t line_start = 0;
    // The headers were cut before their final CRLF, so the last line has no line end: npos here
    // means the last line, not an error.
    while (line_start <= headers.size()) {
      size_t line_end = headers.find("\r\n", line_start);
      std::string_view line = headers.substr(
          line_start, line_end == std::string_view::npos ? line_end : line_end - line_start);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          MultipartLower(MultipartTrim(line.substr(0, colon))) == "content-disposition") {
        std::string_view value = line.substr(colon + 1);
        name = HeaderParameter(value, "name");
        file_name = HeaderParameter(value, "filename");
      }
      if (line_end == std::string_view::npos)
        break;
      line_start = line_end + 2;
    }
    std::string content(body.substr(content_start, content_end - content_start));
    // A section without a name is dropped silently. An empty file name still counts as one, so
    // filename="" makes a file, not a field.
    if (name) {
      if (file_name)
        form.files_.push_back(MultipartFile{*name, *file_name, std::move(content)});
      else
        form.fields_.emplace_back(*name, std::move(content));
    }
    // content_end stands on the CRLF before the delimiter, so adding the whole separator puts `at`
    // just behind a delimiter again, as when the loop began.
    at = content_end + separator.size();
  }
}

std::optional<std::string> MultipartForm::Field(std::string_view name) const {
  const std::string wanted = MultipartLower(name);
  for (const auto& [field, value] : fields_) {
    if (MultipartLower(field) == wanted)
      return value;
  }
  return std::nullopt;
}

}  // namespace web
