#include "backup/backup_run_log.h"

#include <fmt/format.h>

#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace backup {

namespace {

std::string DomainForLog(const std::string& domain) {
  std::string lower = domain;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return host::RuvUtilities::ToFirstLetterUpper(lower).value_or(std::string());
}

}  // namespace

BackupRunLog::BackupRunLog(int32_t bid, const std::string& domain)
    : logger_(host::GetLogger("SysLogger")),
      run_and_domain_(fmt::format("{:04d} {}", bid, DomainForLog(domain))) {}

std::string BackupRunLog::Line(const std::string& message) const {
  return std::string("#B").append(run_and_domain_).append(": ").append(message);
}

void BackupRunLog::LogTrace(const std::string& message) const {
  logger_->trace(Line(message));
}
void BackupRunLog::LogInfo(const std::string& message) const {
  logger_->info(Line(message));
}
void BackupRunLog::LogError(const std::string& message) const {
  logger_->error(Line(message));
}
void BackupRunLog::LogErrorRaw(const std::string& text) const {
  logger_->error(std::string("#").append(run_and_domain_).append(text));
}

}  // namespace backup
