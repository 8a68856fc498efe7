/*
 * Takes snapshots of CPU time and context switches, either from getrusage for this process or by
 * summing over /proc for a process group. The counters are running totals, so one snapshot says
 * little: the caller takes one before and one after a load, and PerRequest divides the difference
 * by the number of requests.
 */
#include "bench/web_bench/cpu_use.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace web_bench {
namespace {

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// One process's fields from /proc/<pid>/stat and its switches from /proc/<pid>/status; false
// when it is gone or not of `group`.
bool AddProcess(const std::filesystem::path& folder, pid_t group, CpuUse& use) {
  std::ifstream stat(folder / "stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  // The command may hold blanks and parentheses: the fields start after the last ')'.
  size_t end = line.rfind(')');
  // Past the ')' and one blank, so a line "7 (a) b) S 1 7" yields "S 1 7". values[0] is then the
  // state and values[2] the process group.
  if (end == std::string::npos)
    return false;
  std::istringstream fields(line.substr(end + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;)
    values.push_back(value);
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (values.size() < 13 || std::stol(values[2]) != group)
    return false;
  // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  use.user_seconds += std::stod(values[11]) / tick;
  use.system_seconds += std::stod(values[12]) / tick;
  std::ifstream status(folder / "status");
  while (std::getline(status, line)) {
    // sscanf matches from the start of the line, so the first pattern cannot match a
    // "nonvoluntary" line.
    long long count = 0;
    if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &count) == 1)
      use.voluntary_switches += count;
    else if (std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lld", &count) == 1)
      use.involuntary_switches += count;
  }
  return true;
}

}  // namespace

CpuUse OwnCpuUse() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  CpuUse use;
  use.user_seconds = Seconds(usage.ru_utime);
  use.system_seconds = Seconds(usage.ru_stime);
  use.voluntary_switches = usage.ru_nvcsw;
  use.involuntary_switches = usage.ru_nivcsw;
  return use;
}

CpuUse GroupCpuUse(pid_t group) {
  CpuUse use;
  // If /proc cannot be opened, the loop has no entries and the result stays zero.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only names made up entirely of digits are processes; the rest of /proc is passed over.
    if (name.find_first_not_of("0123456789") == std::string::npos)
      AddProcess(entry.path(), group, use);
  }
  return use;
}

std::string PerRequest(const CpuUse& before, const CpuUse& after, int64_t requests) {
  // With no requests the divisor is 1, so the text shows the totals. Otherwise 0.5 s of user time
  // over 10,000 requests prints as 50.0 us.
  const double count = requests > 0 ? static_cast<double>(requests) : 1.0;
  char text[160];
  std::snprintf(text, sizeof text, "%.1f us user + %.1f us system, %.2f context switches",
                (after.user_seconds - before.user_seconds) * 1e6 / count,
                (after.system_seconds - before.system_seconds) * 1e6 / count,
                static_cast<double>(after.voluntary_switches - before.voluntary_switches +
                                    after.involuntary_switches - before.involuntary_switches) /
                    count);
  return text;
}

}  // namespace web_bench
