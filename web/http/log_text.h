#pragma once
// Request values put into a log line: CR, LF and every other control character are written as
// escapes, so that a value cannot forge or split a line.
#include <string>
#include <string_view>

namespace web {

std::string LogText(std::string_view value);

}  // namespace web
