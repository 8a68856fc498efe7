#pragma once
// A JSON value carried as it is: the compact text of one complete JSON value. Reading captures
// the value found (a JSON null included); writing puts the text in place unchanged, so whoever
// fills Json must give valid JSON.
#include <string>

namespace jobs {

struct JsonElement {
  std::string Json = "null";

  friend bool operator==(const JsonElement&, const JsonElement&) = default;
};

}  // namespace jobs
