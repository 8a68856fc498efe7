/*
 * Runs the wrk load generator as a child process and turns its printed text into numbers. A
 * WrkLoad becomes a command line, the child writes to a file in the given folder, and Finish waits
 * for it, reads that file and parses it into a WrkReport. The load starts when a WrkRun is
 * constructed, so two objects can overlap; RunWrk is the plain form that starts and waits in one
 * call.
 */
#include "bench/web_bench/wrk_run.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace web_bench {
namespace {

// wrk prints times as a number and one of us, ms, s, m, h.
double Milliseconds(double value, const std::string& unit) {
  // For example, 850us becomes 0.85 and 1.20s becomes 1200. An unknown unit throws, since a guess
  // would distort the result by a large factor.
  if (unit == "us")
    return value / 1000;
  if (unit == "ms")
    return value;
  if (unit == "s")
    return value * 1000;
  if (unit == "m")
    return value * 60'000;
  if (unit == "h")
    return value * 3'600'000;
  throw std::runtime_error("wrk printed an unknown time unit: " + unit);
}

// The rate and the two percentiles must be present, or the parse throws with the whole text. The
// remaining figures are optional and keep the report's defaults when their line is absent; wrk
// leaves out the error lines when it has nothing to report.
WrkReport Parse(const std::string& text) {
  WrkReport report;
  report.text = text;
  std::smatch match;
  static const std::regex kRate(R"(Requests/sec:\s+([0-9.]+))");
  // The percentile patterns begin at a line break, because wrk also prints percentages at the end
  // of its thread statistics lines, and those must not match.
  static const std::regex kP50(R"(\n\s+50%\s+([0-9.]+)(us|ms|s|m|h)\b)");
  static const std::regex kP99(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m|h)\b)");
  static const std::regex kCount(R"(\n\s*([0-9]+) requests in )");
  static const std::regex kErrors(
      R"(Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+))");
  static const std::regex kNonSuccess(R"(Non-2xx or 3xx responses: ([0-9]+))");
  static const std::regex kBad(R"(BAD_ANSWERS ([0-9]+))");
  if (!std::regex_search(text, match, kRate))
    throw std::runtime_error("wrk printed no request rate:\n" + text);
  report.requests_per_second = std::stod(match[1]);
  if (!std::regex_search(text, match, kP50))
    throw std::runtime_error("wrk printed no latency distribution:\n" + text);
  report.p50_ms = Milliseconds(std::stod(match[1]), match[2]);
  if (!std::regex_search(text, match, kP99))
    throw std::runtime_error("wrk printed no 99th percentile:\n" + text);
  report.p99_ms = Milliseconds(std::stod(match[1]), match[2]);
  if (std::regex_search(text, match, kCount))
    report.requests = std::stoll(match[1]);
  if (std::regex_search(text, match, kErrors)) {
    // The four kinds of error are added up: connect 0, read 3, write 0, timeout 2 gives 5.
    for (int i = 1; i <= 4; ++i)
      report.socket_errors += std::stoll(match[i]);
  }
  if (std::regex_search(text, match, kNonSuccess))
    report.non_success = std::stoll(match[1]);
  // This line comes from a load script, not from wrk itself. Callers tell a script that never
  // reported from one that found no wrong answer by the sign of the count.
  if (std::regex_search(text, match, kBad))
    report.bad_answers = std::stoll(match[1]);
  return report;
}

std::vector<std::string> Arguments(const WrkLoad& load) {
  std::vector<std::string> args = {"wrk",
                                   "-t" + std::to_string(load.threads),
                                   "-c" + std::to_string(load.connections),
                                   "-d" + std::to_string(load.seconds) + "s",
                                   "--timeout",
                                   std::to_string(load.timeout_seconds) + "s",
                                   "--latency"};
  for (const std::string& header : load.headers) {
    args.push_back("-H");
    args.push_back(header);
  }
  if (!load.script.empty()) {
    args.push_back("-s");
    args.push_back(load.script.string());
  }
  args.push_back(load.url);
  // The double dash ends wrk's own options; what follows the URL and the dash is handed to the
  // script.
  if (!load.script_args.empty()) {
    args.push_back("--");
    args.insert(args.end(), load.script_args.begin(), load.script_args.end());
  }
  return args;
}

}  // namespace

// The output name is built from load_, since the parameter has been moved from by then. This
// relies on load_ being declared before output_ in the class.
WrkRun::WrkRun(WrkLoad load, const std::filesystem::path& folder, const std::vector<int>& cpus)
    : load_(std::move(load)), output_(folder / ("wrk-" + load_.name + ".txt")) {
  child_ = std::make_unique<ChildProcess>(Arguments(load_), output_, cpus);
}

WrkReport WrkRun::Finish() {
  int code = 0;
  // The wait allows 30 s beyond the load itself, so a 10 s load may take 40 s before it counts as
  // failed.
  const bool exited = child_->Wait(std::chrono::seconds(load_.seconds + 30), code);
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  // The output is read before this check so that the exception can show what wrk printed.
  if (!exited || code != 0)
    throw std::runtime_error("wrk (" + load_.name + ") did not end well:\n" + text.str());
  return Parse(text.str());
}

WrkReport RunWrk(const WrkLoad& load, const std::filesystem::path& folder,
                 const std::vector<int>& cpus) {
  return WrkRun(load, folder, cpus).Finish();
}

std::string Summary(const WrkReport& report) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%.1f requests/s, p50 %.3f ms, p99 %.3f ms, %lld requests, %lld socket errors, "
                "%lld answers outside 2xx/3xx",
                report.requests_per_second, report.p50_ms, report.p99_ms,
                static_cast<long long>(report.requests),
                static_cast<long long>(report.socket_errors),
                static_cast<long long>(report.non_success));
  std::string summary = text;
  // The count is added only for loads whose script reported one; otherwise the summary would show
  // a meaningless negative number.
  if (report.bad_answers >= 0)
    summary += ", " + std::to_string(report.bad_answers) + " wrong answers";
  return summary;
}

}  // namespace web_bench
