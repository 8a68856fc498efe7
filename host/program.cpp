#include "host/program.h"

#include <algorithm>
#include <iostream>

#include "host/ruv_utilities.h"

namespace host {
namespace {

bool HasArgument(const std::vector<std::string>& arguments, std::string_view long_form,
                 std::string_view short_form) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const std::string& a) { return a == long_form || a == short_form; });
}

}  // namespace

void Program::PrintUsage(std::ostream& out) {
  out << "RarOzurid - Google Workspace Backup & Restore Tool\n"
         "\n"
         "Usage:\n"
         "  RarOzurid [options]\n"
         "\n"
         "Options:\n"
         "  --console, -c    Run in console mode\n"
         "  --help, -h       Show this help information\n"
         "  --version, -v    Show version information\n"
         "\n"
         "Examples:\n"
         "  RarOzurid                # Run in service mode\n"
         "  RarOzurid --console      # Run in console mode\n"
         "  RarOzurid --version      # Show version information\n";
}

int Program::Main(const std::vector<std::string>& arguments) {
  if (HasArgument(arguments, "--help", "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (HasArgument(arguments, "--version", "-v")) {
    std::cout << "RarOzurid Version: " << RuvUtilities::GetAppVersion() << "\n";
    return 0;
  }
  return 0;
}

}  // namespace host
