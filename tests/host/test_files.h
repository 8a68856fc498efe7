#pragma once
// What the host's tests read back from the files and the runs of the server's executable.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace host::test_files {

// The whole file as bytes; empty when it cannot be opened.
inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exit status and the output of one run of the executable.
struct RunResult {
  int exit_status;
  std::string output;
};

}  // namespace host::test_files
