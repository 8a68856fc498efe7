#pragma once
// The messages of one level in a SysLogCapture text ("level|message" lines).
#include <sstream>
#include <string>
#include <vector>

namespace jobs_test {

inline std::vector<std::string> SysLogLines(const std::string& log, const std::string& level) {
  const std::string prefix = level + "|";
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix))
      lines.push_back(line.substr(prefix.size()));
  return lines;
}

}  // namespace jobs_test
