/*
 * Turns values into display text and picks text apart: sizes, durations, names, word replacement,
 * hashes and password rules. The methods share no state and work on UTF-8 bytes. Where characters
 * matter, they go through one strict decoder that moves forward on invalid input too, so loops
 * over damaged text still end. Number formatting uses integer arithmetic, which keeps rounding
 * exact and independent of the locale. Several methods pass a missing text through as missing,
 * while others turn it into an empty string.
 */
#include <cxxabi.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <memory>

#include "host/ruv_utilities.h"

namespace host {
namespace {

// Groups of three digits separated by ",", whatever the machine's locale says.
std::string WithThousands(unsigned __int128 value) {
  std::string text;  // built from the last digit on, then turned round
  int count = 0;
  // The body runs before the test, so 0 still gives one digit. For 1234567 a comma goes in after
  // 7, 6, 5 and again after 4, 3, 2, giving 1,234,567 once reversed.
  do {
    if (count > 0 && count % 3 == 0)
      text.push_back(',');
    text.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
    ++count;
  } while (value != 0);
  return std::string(text.rbegin(), text.rend());
}

// Magnitude of a signed value, safe for the most negative one.
unsigned __int128 Magnitude(std::int64_t value) {
  // Widened before the sign changes: the most negative 64-bit value has no positive counterpart in
  // 64 bits.
  return value < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(value))
                   : static_cast<unsigned __int128>(value);
}

// Decodes the UTF-8 sequence at text[*pos] and advances past it; an invalid byte decodes as
// -1 and counts as one character.
int32_t NextCodePoint(std::string_view text, size_t* pos) {
  // Reads without a bounds check, so *pos must lie inside the text on entry.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(*pos);
  // The leading one bits of the first byte give the sequence length. A continuation byte or an
  // impossible lead gives 0.
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || *pos + length > text.size()) {
    ++*pos;
    return -1;
  }
  // The shifted mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For C3 A9 this leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  int32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) {
      // Only one byte is skipped, so a valid character that starts right after the broken lead is
      // still found.
      ++*pos;
      return -1;
    }
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values beyond Unicode. C0 80, for instance, would
  // decode to 0, below the 0x80 that two bytes must reach.
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    ++*pos;
    return -1;
  }
  *pos += length;
  return code;
}

// The code point that ends just before text[end]; -1 when none or invalid.
int32_t PreviousCodePoint(std::string_view text, size_t end) {
  if (end == 0)
    return -1;
  size_t start = end - 1;
  // Steps back over continuation bytes to a possible lead, at most four bytes from the end, the
  // longest UTF-8 sequence.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  size_t pos = start;
  int32_t code = NextCodePoint(text, &pos);
  // The decoded sequence must finish exactly at end. A letter followed by a stray continuation
  // byte stops one short and gives -1.
  return pos == end ? code : -1;
}

void AppendUtf8(std::string* out, int32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A letter (upper, lower, title case, modifier or other), a decimal digit or "_", by the exact
// Unicode general categories.
bool IsWordCharacter(int32_t code) {
  if (code == '_')
    return true;
  // Invalid bytes decode as -1 and must not reach the ICU lookup; they count as a word boundary.
  if (code < 0)
    return false;
  return (U_GET_GC_MASK(code) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

// The Unicode simple upper-case mapping.
int32_t ToUpper(int32_t code) {
  return u_toupper(code);
}

// The name group of `"name" <address>` (quoted) or `name <address>` within one line: the
// leftmost match, the name as long as the rest still matches, as a greedy regular expression
// would take it.
std::optional<std::string_view> NameBeforeAddress(std::string_view line, bool quoted) {
  const std::string_view separator = quoted ? "\" <" : " <";
  size_t last_close = line.rfind('>');
  if (last_close == std::string_view::npos)
    return std::nullopt;
  // The address needs at least one character between "<" and ">".
  size_t name_end = std::string_view::npos;
  // Searches from the right, so the first separator that leaves room for an address gives the
  // longest name. The test for 0 keeps at - 1 from wrapping round.
  for (size_t at = line.rfind(separator); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : line.rfind(separator, at - 1)) {
    if (at + separator.size() + 1 <= last_close) {
      name_end = at;
      break;
    }
  }
  if (name_end == std::string_view::npos)
    return std::nullopt;
  if (!quoted) {
    if (name_end == 0)
      return std::nullopt;
    return line.substr(0, name_end);
  }
  size_t open = line.find('"');
  // Requires at least one character between the quotes. In "Ann" <a@b> the opening quote is at 0
  // and name_end is 4, so the name is the three characters from 1.
  if (open == std::string_view::npos || open + 2 > name_end)
    return std::nullopt;
  return line.substr(open + 1, name_end - open - 1);
}

std::optional<std::string_view> FirstNameBeforeAddress(std::string_view text, bool quoted) {
  size_t start = 0;
  // Tries one line at a time, so a name and its address cannot be matched across a line break.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    if (auto name = NameBeforeAddress(text.substr(start, end - start), quoted))
      return name;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string RuvUtilities::ToPrettySize(std::int64_t bytes) {
  static const char* const kUnits[] = {" Bytes", " KB", " MB", " GB", " TB", " PB"};
  if (bytes == 0)
    return "0 Byte";
  // Negative sizes are not scaled: -2048 gives -2,048 Bytes.
  if (bytes < 0)
    return "-" + WithThousands(Magnitude(bytes)) + kUnits[0];
  unsigned __int128 value = static_cast<unsigned __int128>(bytes);
  unsigned __int128 unit = 1;
  size_t index = 0;
  // Dividing once more would leave at least 0.5, which rounds (to even) to 1 only above 512.
  while (index + 1 < std::size(kUnits) && value > 512 * unit) {
    // The switch comes just above half a unit: 512 stays 512 Bytes, while 513 becomes 0.5 KB.
    unit *= 1024;
    ++index;
  }
  if (index == 0)
    return WithThousands(value) + kUnits[0];
  // Works in tenths of the unit, with half a tenth added before the division. For 1536 bytes,
  // (30720 + 1024) / 2048 is 15, shown as 1.5 KB.
  unsigned __int128 tenths = (value * 20 + unit) / (unit * 2);  // half away from zero
  return WithThousands(tenths / 10) + "." + static_cast<char>('0' + static_cast<int>(tenths % 10)) +
         kUnits[index];
}

std::string RuvUtilities::ToPrettySizeEx(std::int64_t bytes) {
  if (bytes <= 1024)
    return "1K";
  // Rounds up without adding to bytes first, which could overflow near the maximum. 1025 gives 1 +
  // 1, so 2K.
  std::int64_t kilobytes = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return WithThousands(static_cast<unsigned __int128>(kilobytes)) + "K";
}

std::string RuvUtilities::ToPrettyDuration(std::int32_t seconds) {
  if (seconds < 1)
    return " - ";
  if (seconds < 2)
    return "1 second";
  if (seconds < 60)
    return std::to_string(seconds) + " seconds";
  if (seconds < 120)
    return "1 minute";
  if (seconds < 3600) {
    int minutes = seconds / 60;
    int rest = seconds % 60;
    // 150 seconds stay at 2 minutes, while 210 seconds go from 3 to 4. 3599 seconds give 60
    // minutes, as the hour form starts at 3600.
    if (rest > 30 || (rest == 30 && minutes % 2 == 1))
      ++minutes;  // ties to even
    return std::to_string(minutes) + " minutes";
  }
  // Tenths of an hour are 360 s; half away from zero.
  std::int64_t tenths = (static_cast<std::int64_t>(seconds) * 2 + 360) / 720;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " hours";
}

// Expects raw text: an ampersand that already begins an entity is escaped again. Going byte by
// byte is sound because UTF-8 uses no ASCII bytes inside longer characters.
std::string RuvUtilities::ToHTMLFriendly(const std::optional<std::string>& text) {
  if (!text)
    return {};
  std::string out;
  out.reserve(text->size());
  for (char c : *text) {
    switch (c) {
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Replaces the word only where no letter, digit or underscore adjoins it: replacing cat by dog
// turns "cat concat cat" into "dog concat dog". A missing replacement deletes the word.
std::optional<std::string> RuvUtilities::ReplaceFullWords(
    const std::optional<std::string>& text, std::string_view word,
    const std::optional<std::string>& replacement) {
  if (!text || word.empty())
    return text;
  const std::string& s = *text;
  std::string out;
  // End of the last replaced match. Skipped matches stay behind it and are copied along with the
  // text before the next replacement.
  size_t copied = 0;
  bool replaced = false;
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + word.size())) {
    size_t end = at + word.size();
    size_t after = end;
    bool touches_before = IsWordCharacter(PreviousCodePoint(s, at));
    // The size test comes first because the decoder reads a byte unconditionally.
    bool touches_after = end < s.size() && IsWordCharacter(NextCodePoint(s, &after));
    if (touches_before || touches_after)
      continue;
    out.append(s, copied, at - copied);
    if (replacement)
      out += *replacement;
    copied = end;
    replaced = true;
  }
  if (!replaced)
    return text;
  out.append(s, copied);
  return out;
}

std::string RuvUtilities::GetRecipientName(const std::optional<std::string>& recipient) {
  if (!recipient || recipient->empty())
    return {};
  // The quoted form goes first, since the plain form would also match it and keep the quotation
  // marks in the name.
  if (auto name = FirstNameBeforeAddress(*recipient, true))
    return std::string(*name);
  if (auto name = FirstNameBeforeAddress(*recipient, false))
    return std::string(*name);
  size_t at = recipient->find('@');
  // Text that begins with @ has no local part and is returned whole.
  if (at != std::string::npos && at > 0)
    return recipient->substr(0, at);
  return *recipient;
}

// An empty list still has one page. Otherwise a partial page counts in full: 21 rows at 10 a page
// give 3.
std::int32_t RuvUtilities::CalculateTotalPages(std::int32_t row_count, std::int32_t page_size) {
  if (row_count <= 0 || page_size <= 0)
    return 1;
  return row_count / page_size + (row_count % page_size != 0 ? 1 : 0);
}

std::string RuvUtilities::GetMd5Hash(const std::optional<std::string>& text) {
  // Empty text gives an empty result, not the MD5 of zero bytes.
  if (!text || text->empty())
    return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text->data(), text->size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::optional<std::string> RuvUtilities::ToFirstLetterUpper(
    const std::optional<std::string>& text) {
  if (!text || text->empty())
    return text;
  size_t rest = 0;
  int32_t first = NextCodePoint(*text, &rest);
  // A text of a single character, or one that starts with an invalid byte, comes back unchanged.
  if (rest == text->size() || first < 0)
    return text;
  std::string out;
  AppendUtf8(&out, ToUpper(first));
  out.append(*text, rest);
  return out;
}

// Needs eight characters, counted as code points, from at least two of three kinds: ASCII digits,
// ASCII letters and everything else. "abcdefg1" passes, "abcdefgh" does not.
bool RuvUtilities::CheckPassword(const std::optional<std::string>& password) {
  if (!password)
    return false;
  size_t characters = 0;
  bool digit = false, letter = false, other = false;
  for (size_t pos = 0; pos < password->size();) {
    int32_t code = NextCodePoint(*password, &pos);
    ++characters;
    if (code >= '0' && code <= '9') {
      digit = true;
    } else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')) {
      letter = true;
    } else {
      other = true;
    }
  }
  return characters >= 8 && digit + letter + other >= 2;
}

std::string RuvUtilities::ShortTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates with malloc, hence free as the deleter. If it fails, the mangled name
  // is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Cut the template arguments, then every enclosing namespace or class, keeping "(anonymous
  // namespace)::" and similar out of the way.
  int depth = 0;
  size_t cut = name.size();
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '(')
      ++depth;
    if (name[i] == ')')
      --depth;
    if (name[i] == '<' && depth == 0) {
      cut = i;
      break;
    }
  }
  // The arguments must go before the search for the last "::", as they can hold scopes of their
  // own: a::Box<b::Item> would otherwise end as Item>.
  name.resize(cut);
  size_t scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

}  // namespace host
