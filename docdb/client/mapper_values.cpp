/*
 * Puts URI text into a comparable form and trims Unicode white space from UTF-8 text. The Uri
 * methods rest on SchemeLength, whose result decides both whether a URI is absolute and where its
 * parts begin.
 */
#include "docdb/client/mapper_values.h"

#include <cctype>

#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

size_t SchemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
    return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':')
      return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
      return 0;
  }
  return 0;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The range check comes first because the cast would cut a larger code point down to an unrelated
// 16-bit one.
bool IsSpace(char32_t c) {
  return c <= 0xFFFF && Tokenizer::IsWhiteSpace(static_cast<char16_t>(c));
}

}  // namespace

bool Uri::IsAbsoluteUri() const {
  // A single letter before the colon is a drive letter of a file path, not a scheme.
  return SchemeLength(text_) > 1;
}

std::string Uri::AbsoluteUri() const {
  if (!IsAbsoluteUri())
    return text_;
  size_t scheme = SchemeLength(text_);
  std::string out = Lower(std::string_view(text_).substr(0, scheme)) + ":";
  std::string_view rest = std::string_view(text_).substr(scheme + 1);
  if (rest.substr(0, 2) != "//")
    return out + std::string(rest);
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the user part, which keeps its case; only the host is lowered.
  size_t at = authority.rfind('@');
  std::string user = at == std::string_view::npos ? "" : std::string(authority.substr(0, at + 1));
  std::string host = Lower(at == std::string_view::npos ? authority : authority.substr(at + 1));
  out += "//" + user + host;
  if (end == std::string_view::npos || rest[end] != '/')
    out += "/";
  if (end != std::string_view::npos)
    out += std::string(rest.substr(end));
  return out;
}

std::string_view TrimText(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!IsSpace(Utf8::Next(text, next)))
      break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so the loop stops at its lead byte.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    size_t pos = start;
    if (!IsSpace(Utf8::Next(text, pos)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace docdb
