/*
 * Validates, repairs, decodes and re-encodes UTF-8 that may carry surrogates as three-byte
 * sequences. SequenceLength is the one decoder: IsValid, Rebuild, Normalize and Next call it and
 * differ in whether they admit surrogates and in how they treat a failure. The checking and
 * repairing functions ask IsValid first, so text without defects skips the slower pass through
 * Rebuild or Normalize. Functions that turn UTF-8 into UTF-16 or another case walk it with Next,
 * and AppendUtf16 joins surrogate pairs on the way back.
 */
#include "docdb/document/utf8.h"

#include <unicode/uchar.h>

#include <cstring>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at pos (0 when invalid). allow_surrogates admits ED A0..BF.
size_t SequenceLength(const unsigned char* s, size_t n, size_t pos, bool allow_surrogates,
                      char32_t& cp, size_t& invalid_len) {
  unsigned char b0 = s[pos];
  // On failure the caller skips invalid_len bytes. It grows with each accepted byte, so E2 82 41
  // gives 2 and the 41 is decoded afresh.
  invalid_len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t need;
  // These bounds apply to the second byte only. Narrowing them shuts out overlong forms (E0 80
  // 80), surrogates when not allowed (ED A0 80) and values above 10FFFF (F4 90 80 80).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED && !allow_surrogates)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  // The lead byte gives 5, 4 or 3 bits and each later byte 6 more: E2 82 AC goes 2, 82, 20AC.
  char32_t value = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < need; ++i) {
    if (pos + i >= n)
      return 0;
    unsigned char b = s[pos + i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h)
      return 0;
    value = (value << 6) | (b & 0x3F);
    invalid_len = i + 1;
  }
  cp = value;
  return need;
}

bool IsSurrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

// Copies well-formed sequences; at a defect it throws if strict, else writes U+FFFD. With
// wtf8_input the three bytes of a surrogate are one defect; without it ED A0 80 is three invalid
// bytes and gives three U+FFFD.
std::string Rebuild(const unsigned char* s, size_t n, bool wtf8_input, bool strict) {
  std::string out;
  out.reserve(n);
  size_t pos = 0;
  while (pos < n) {
    char32_t cp;
    size_t bad;
    size_t len = SequenceLength(s, n, pos, wtf8_input, cp, bad);
    // cp is set only when len is not 0, so len has to be tested first.
    if (len == 0 || IsSurrogate(cp)) {
      if (strict) {
        throw EncodingException(len == 0 ? "Unable to translate bytes at index " +
                                               std::to_string(pos) + " from UTF-8 to Unicode."
                                         : "Unable to translate Unicode character at index " +
                                               std::to_string(pos) + " to UTF-8.");
      }
      Utf8::Append(out, kReplacement);
      pos += len == 0 ? bad : len;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s + pos), len);
    pos += len;
  }
  return out;
}

const unsigned char* U(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool Utf8::IsValid(std::string_view text) {
  const unsigned char* s = U(text);
  size_t n = text.size(), pos = 0;
  // Most texts are ASCII: all their bytes at once, the last word overlapping the one before.
  if (n >= 8) {
    uint64_t bits = 0;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      bits |= word;
    }
    // With n = 11 the loop reads bytes 0 to 7 and this word bytes 3 to 10, so no tail loop is
    // needed.
    uint64_t last;
    std::memcpy(&last, s + n - 8, 8);
    if (((bits | last) & 0x8080808080808080ull) == 0)
      return true;
  } else {
    // Short texts (names, keys) likewise, byte by byte.
    unsigned char bits = 0;
    for (size_t i = 0; i < n; ++i)
      bits |= s[i];
    if (bits < 0x80)
      return true;
  }
  while (pos < n) {
    // Eight ASCII bytes at a time.
    while (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + pos, 8);
      if (word & 0x8080808080808080ull)
        break;
      pos += 8;
    }
    if (pos >= n)
      break;
    if (s[pos] < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp;
    size_t bad;
    size_t len = SequenceLength(s, n, pos, false, cp, bad);
    if (len == 0)
      return false;
    pos += len;
  }
  return true;
}

void Utf8::CheckStrict(std::string_view text) {
  // IsValid gives no position, so Rebuild searches again and throws with the byte index of the
  // first defect.
  if (!IsValid(text))
    Rebuild(U(text), text.size(), true, true);
}

std::string Utf8::ToLenient(std::string_view text) {
  if (IsValid(text))
    return std::string(text);
  return Rebuild(U(text), text.size(), true, false);
}

std::string Utf8::DecodeLenient(const uint8_t* bytes, size_t count) {
  std::string_view view(reinterpret_cast<const char*>(bytes), count);
  if (IsValid(view))
    return std::string(view);
  return Rebuild(bytes, count, false, false);
}

std::string Utf8::DecodeStrict(const uint8_t* bytes, size_t count) {
  std::string_view view(reinterpret_cast<const char*>(bytes), count);
  if (IsValid(view))
    return std::string(view);
  return Rebuild(bytes, count, false, true);
}

void Utf8::Normalize(std::string& text) {
  if (IsValid(text))
    return;
  // s points into text, so text may be replaced only after the loop.
  const unsigned char* s = U(text);
  size_t n = text.size(), pos = 0;
  std::string out;
  out.reserve(n);
  // Holds a high surrogate until the next code point shows whether its low half follows: ED A0 BD
  // ED B8 80 becomes U+1F600, written F0 9F 98 80.
  char16_t pending = 0;
  while (pos < n) {
    char32_t cp;
    size_t bad;
    size_t len = SequenceLength(s, n, pos, true, cp, bad);
    if (len == 0) {
      cp = kReplacement;
      len = bad;
    }
    pos += len;
    if (cp < 0x10000) {
      AppendUtf16(out, static_cast<char16_t>(cp), pending);
    } else {
      // A code point above FFFF cannot complete a pair, so a waiting high surrogate goes out
      // alone, before it.
      if (pending != 0)
        Append(out, pending);
      pending = 0;
      Append(out, cp);
    }
  }
  if (pending != 0)
    Append(out, pending);
  text = std::move(out);
}

size_t Utf8::LenientLength(std::string_view text) {
  if (IsValid(text))
    return text.size();
  return Rebuild(U(text), text.size(), true, false).size();
}

// pos must be below text.size(), as s[pos] is read unchecked. Each call moves pos on by at least
// one byte, which is what ends the loops built on it.
char32_t Utf8::Next(std::string_view text, size_t& pos) {
  const unsigned char* s = U(text);
  if (s[pos] < 0x80)
    return s[pos++];
  char32_t cp;
  size_t bad;
  size_t len = SequenceLength(s, text.size(), pos, true, cp, bad);
  if (len == 0) {
    pos += bad;
    return kReplacement;
  }
  pos += len;
  return cp;
}

void Utf8::Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    Append(out, kReplacement);
  }
}

// A high surrogate is held in pending_high instead of written. Start it at 0, pass the same
// variable for each unit, and append it after the last one if it is not 0, or a trailing high
// surrogate is lost.
void Utf8::AppendUtf16(std::string& out, char16_t unit, char16_t& pending_high) {
  if (pending_high != 0) {
    char16_t high = pending_high;
    pending_high = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // D83D then DE00: 10000 + (3D << 10) + 200 = 1F600.
      Append(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
      return;
    }
    // No low half came, so the held unit is written alone; the current unit is then handled afresh
    // and may itself be held.
    Append(out, high);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pending_high = unit;
    return;
  }
  Append(out, unit);
}

size_t Utf8::Utf16Length(std::string_view text) {
  size_t pos = 0, units = 0;
  while (pos < text.size())
    units += Next(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::u16string Utf8::ToUtf16(std::string_view text) {
  std::u16string out;
  // No code point needs more UTF-16 units than it has UTF-8 bytes, so this is enough room.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = Next(text, pos);
    if (cp >= 0x10000) {
      // For U+1F600, F600 >> 10 is 3D, giving D83D, and F600 & 3FF is 200, giving DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf8::FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  char16_t pending = 0;
  for (char16_t unit : text)
    AppendUtf16(out, unit, pending);
  if (pending != 0)
    Append(out, pending);
  return out;
}

char32_t Utf8::ToUpper(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  if (IsSurrogate(cp))
    return cp;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

char32_t Utf8::ToLower(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (IsSurrogate(cp))
    return cp;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

// Maps one code point to one code point, though the byte length may change. Invalid bytes come out
// as U+FFFD, while lone surrogates are kept.
std::string Utf8::ToUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size())
    Append(out, ToUpper(Next(text, pos)));
  return out;
}

std::string Utf8::ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size())
    Append(out, ToLower(Next(text, pos)));
  return out;
}

}  // namespace docdb
