#pragma once
// The text rules of the filter language: rules are read as UTF-16 code units (positions count
// them), characters are classed by their Unicode category one code unit at a time, and texts
// compare ordinally by UTF-16 code units. Invalid UTF-8 reads as U+FFFD, one per bad byte.
// Nothing here throws but std::bad_alloc.
#include <string>
#include <string_view>

namespace backup::drive_filter_text {

std::u16string ToUtf16(std::string_view utf8);
// A lone surrogate is written as U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

// Unicode categories Lu, Ll, Lt, Lm, Lo.
bool IsLetter(char16_t c);
// Unicode category Nd.
bool IsDecimalDigit(char16_t c);
// Categories Zs, Zl, Zp, the controls tab to carriage return, and U+0085.
bool IsWhiteSpace(char16_t c);
bool IsBlank(std::u16string_view text);

// Whether the two texts are equal after invariant upper-casing; `upper` must be written in
// upper-case ASCII letters.
bool EqualsUpper(std::u16string_view text, std::string_view upper);

// Ordinal order of two UTF-8 texts by their UTF-16 code units: negative, 0 or positive.
int CompareOrdinal(std::string_view a, std::string_view b);

}  // namespace backup::drive_filter_text
