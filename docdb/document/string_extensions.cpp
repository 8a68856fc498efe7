#include "docdb/document/string_extensions.h"

#include <openssl/evp.h>

#include <optional>

#include "docdb/document/collation.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"

namespace docdb {

namespace {

char32_t Fold(char32_t unit, bool ignore_case) {
  if (!ignore_case)
    return unit;
  if (unit < 0x80)
    return (unit >= 'a' && unit <= 'z') ? unit - 32 : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF)
    return unit;
  return Utf8::ToUpper(unit);
}

// The matching procedure over code units (bytes of an ASCII text, or UTF-16 units). A run of
// several "%" resumes after its whole length, so a mismatch never moves before the text's start.
// Over the bytes of UTF-8 texts (`ascii`) the procedure gives up (nullopt) at the first byte it
// reads that is not ASCII; up to there bytes and UTF-16 units are the same characters.
template <class Units, bool ascii = false>
std::optional<bool> Like(const Units& text, const Units& pattern, bool ignore_case) {
  auto unit = [](const Units& units, int64_t at) -> char32_t {
    if constexpr (ascii) {
      return static_cast<unsigned char>(units[at]);
    } else {
      return units[at];
    }
  };
  const auto n = static_cast<int64_t>(text.size());
  const auto m = static_cast<int64_t>(pattern.size());
  auto equal = [ignore_case](char32_t a, char32_t b) {
    return a == b || Fold(a, ignore_case) == Fold(b, ignore_case);
  };
  int64_t i = 0;
  int64_t j = 0;
  char32_t p = 0;
  bool open = false;     // a % is open
  bool pending = false;  // an _ is pending
  int64_t last = -1;     // where the last % run began
  int64_t run = 1;       // its length
  while (i < n) {
    char32_t c = unit(text, i);
    if (ascii && c >= 0x80)
      return std::nullopt;
    if (j < m) {
      p = unit(pattern, j);
      if (ascii && p >= 0x80)
        return std::nullopt;
      if (!open && p == U'%') {
        last = j;
        open = true;
        while (j < m && pattern[j] == '%')
          ++j;
        run = j - last;
        p = j < m ? unit(pattern, j) : 0;
        if (ascii && p >= 0x80)
          return std::nullopt;
      } else if (p == U'_') {
        pending = true;
        ++j;
      }
    }
    if (open) {
      if (j >= m)
        return true;  // a % ends the pattern: the rest of the text matches
      if (equal(c, p)) {
        open = false;
        ++j;
      }
    } else if (pending) {
      pending = false;
    } else if (equal(c, p)) {
      ++j;
    } else if (last >= 0) {
      i -= j - last - run;
      j = last;
    } else {
      return false;
    }
    ++i;
  }
  for (; j < m; ++j) {
    if (pattern[j] != '%')
      return false;
  }
  return true;
}

}  // namespace

bool StringExtensions::IsNullOrWhiteSpace(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = Utf8::Next(text, pos);
    if (cp > 0xFFFF || !Tokenizer::IsWhiteSpace(static_cast<char16_t>(cp)))
      return false;
  }
  return true;
}

bool StringExtensions::IsWord(std::string_view text) {
  if (IsNullOrWhiteSpace(text))
    return false;
  std::u16string units = Utf8::ToUtf16(text);
  for (size_t i = 0; i < units.size(); ++i) {
    if (!Tokenizer::IsWordChar(units[i], i == 0))
      return false;
  }
  return true;
}

std::string StringExtensions::Sha1(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool StringExtensions::SqlLike(std::string_view text, std::string_view pattern,
                               const Collation& collation) {
  auto options = static_cast<int32_t>(collation.SortOptions());
  bool ignore_case = (options & static_cast<int32_t>(CompareOptions::IgnoreCase)) != 0 ||
                     options == static_cast<int32_t>(CompareOptions::OrdinalIgnoreCase);
  if (options != 0 && options != static_cast<int32_t>(CompareOptions::IgnoreCase)) {
    collation.Compare(std::string_view(), std::string_view());  // refuses invalid options
  }
  if (auto bytes = Like<std::string_view, true>(text, pattern, ignore_case))
    return *bytes;
  return *Like(Utf8::ToUtf16(text), Utf8::ToUtf16(pattern), ignore_case);
}

std::string StringExtensions::SqlLikeStartsWith(std::string_view pattern, bool& has_more) {
  size_t wildcard = pattern.find_first_of("%_");
  if (wildcard == std::string_view::npos) {
    has_more = false;
    return std::string(pattern);
  }
  has_more = wildcard != pattern.size() - 1;
  return std::string(pattern.substr(0, wildcard));
}

}  // namespace docdb
