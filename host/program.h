#pragma once
// The executable's entry: answers the command line, writes the default configuration files,
// configures logging and hosts the background service until it is told to stop.
#include <iosfwd>
#include <string>
#include <vector>

namespace host {

class Program {
 public:
  // Runs the whole process; the result is the exit status.
  static int Main(const std::vector<std::string>& arguments);
  static void PrintUsage(std::ostream& out);
};

}  // namespace host
