#pragma once
// The log lines of one domain's backup run on "SysLogger": "#B0042 Example.com: message", the run
// number in at least four digits and the domain with its first letter upper-cased.
#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <string>

namespace backup {

class BackupRunLog {
 public:
  BackupRunLog(int32_t bid, const std::string& domain);

  // The run number in at least four digits and the domain: "0042 Example.com".
  const std::string& RunAndDomain() const { return run_and_domain_; }

  void LogTrace(const std::string& message) const;
  void LogInfo(const std::string& message) const;
  void LogError(const std::string& message) const;
  // A line of its own form, "#" + RunAndDomain() + text, at error level.
  void LogErrorRaw(const std::string& text) const;

 private:
  std::string Line(const std::string& message) const;

  std::shared_ptr<spdlog::logger> logger_;
  std::string run_and_domain_;
};

}  // namespace backup
