#pragma once
// What every installation made for a whole-server test needs: a free loopback port for its
// console, the shipped logging configuration with the system lines from Debug up, and reading a
// file it left whole.
#include <filesystem>
#include <string>

namespace e2e {

struct SiteFiles {
  // A loopback port nobody listens on now.
  static int FreePort();
  static std::string LoggingConfiguration();
  // Empty when the file cannot be read.
  static std::string ReadText(const std::filesystem::path& path);
};

}  // namespace e2e
