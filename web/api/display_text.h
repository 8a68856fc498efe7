#pragma once
// Text forms of the console's page header and overview: Unicode simple upper-casing, the first
// letter of every word upper-cased, and HTML tags stripped. Bytes that are not UTF-8 pass
// through unchanged.
#include <string>
#include <string_view>

namespace web {

std::string UpperCase(std::string_view text);
// Every word character that follows a non-word character (or starts the text) upper-cased;
// word characters are letters, non-spacing marks, decimal digits and connectors such as "_".
std::string FirstLettersUpper(std::string_view text);
// The text with every "<…>" tag (at least one character inside) removed.
std::string WithoutTags(const std::string& text);

}  // namespace web
