/*
 * Converts bytes to Base64 text and back, working in groups of three bytes and four characters
 * through a 24-bit word. Decode first strips white space, so that length and padding are judged on
 * the remaining characters alone.
 */
#include "docdb/document/base64.h"

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

[[noreturn]] void Invalid() {
  throw FormatException(
      "The input is not a valid Base-64 string as it contains a non-base 64 character, more than "
      "two padding characters, or an illegal character among the padding characters.");
}

}  // namespace

std::string Base64::Encode(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < count; i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i < count) {
    // One or two bytes are left, and the missing ones count as zero. The single byte 0x4D gives v
    // = 0x4D0000, whose first two six-bit groups are 19 and 16, so the text is "TQ==".
    uint32_t v = bytes[i] << 16;
    if (i + 1 < count)
      v |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<uint8_t> Base64::Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    clean.push_back(c);
  }
  if (clean.size() % 4 != 0)
    Invalid();
  // Only the last two characters can count as padding. An '=' anywhere else goes through Value,
  // which gives -1, and is rejected.
  size_t padding = 0;
  if (!clean.empty() && clean.back() == '=')
    ++padding;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=')
    ++padding;
  std::vector<uint8_t> out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = clean[i + k];
      bool in_padding = i + 4 == clean.size() && k >= 4 - padding;
      // Inside the padding only '=' is accepted, so "AB=C" fails: the '=' before the last
      // character makes padding 1, and then 'C' stands in the padded place.
      int d = in_padding ? (c == '=' ? 0 : -1) : Value(c);
      if (d < 0)
        Invalid();
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (!(i + 4 == clean.size() && padding >= 2))
      out.push_back(static_cast<uint8_t>(v >> 8));
    if (!(i + 4 == clean.size() && padding >= 1))
      out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace docdb
