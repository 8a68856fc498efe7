#pragma once
// ASCII text helpers for settings, header names and object names (the server runs in the "C"
// locale, so these agree with std::tolower and std::isspace there).
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The blanks std::isspace knows.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// The text with A-Z in lower case.
std::string LowerAscii(std::string_view text);
// The text without its leading and trailing characters of `blanks`.
std::string TrimAny(const std::string& text, std::string_view blanks);
// Whether the text is empty or holds only characters of `blanks`.
bool IsBlankOf(const std::string& text, std::string_view blanks);
// Whether the text is missing, empty or only whitespace.
bool IsBlankOrMissing(const std::optional<std::string>& text);

}  // namespace host
