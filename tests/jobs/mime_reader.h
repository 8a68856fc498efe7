#pragma once
// Reads a mail as the sink stored it, through GMime, into plain fields the tests compare. Kept
// apart from the tests so that GMime's headers and flags stay out of their precompiled header.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jobs_test {

struct ParsedMail {
  std::vector<std::string> header_names;  // the message's own headers, in order
  std::string subject;                    // decoded
  std::string from_name;
  std::string from_address;
  std::vector<std::pair<std::string, std::string>> to;  // display name, address
  std::optional<std::string> x_priority;
  std::optional<std::string> importance;
  std::string mime_type;  // of the body, "text/html"
  std::string charset;
  std::string text;  // the body, decoded to UTF-8
};

// Throws std::runtime_error when the bytes are not a mail with a single text body.
ParsedMail ParseMail(const std::string& raw);

}  // namespace jobs_test
