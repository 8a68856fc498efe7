#pragma once
// The wire form of iCalendar content lines: a line of any length is folded at 75 octets and ends
// in CR LF; a parameter value is quoted so that ";", ":" and "," inside it stay part of it.
// Stateless; the caller's text is taken as UTF-8.
#include <string>
#include <string_view>

namespace catalogue {

class ICalendarContentLine {
 public:
  // Appends `line` to `out`, folded so that no physical line exceeds 75 octets before its CR LF;
  // a fold never splits a UTF-8 sequence. Line breaks inside `line` are dropped: a value that is
  // not escaped text must not start a property of its own.
  static void Append(std::string& out, std::string_view line);

  // The value between double quotes, with "^", line breaks and double quotes written as "^^",
  // "^n" and "^'" (the caret encoding of parameter values); other control characters are dropped.
  static std::string QuoteParameter(std::string_view value);
};

}  // namespace catalogue
