#pragma once
// Temporary: the names the Drive task uses of the filter language until it lands. Compiles no
// rule: any non-blank rule text is refused.
#include <stdexcept>
#include <string>
#include <vector>

namespace records {
struct DriveFile;
}

namespace backup {

class DriveFilterExpression {
 public:
  static std::vector<DriveFilterExpression> ParseMany(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      if (text.find_first_not_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument("Drive filter rules are not available yet");
    }
    return {};
  }
  bool Evaluate(const records::DriveFile&) const { return false; }
};

}  // namespace backup
