#pragma once
// The "Setting" section of the settings file. A mutable value holder: the settings endpoints
// change members in place and OptionHelper writes them. Two setters clamp their value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/throttling_settings.h"

namespace host {

class AppConfigs {
 public:
  bool IsInit = false;
  bool AllowRemote = false;
  int32_t Port = 0;
  bool SSL = false;
  std::optional<std::string> CertFile;
  // The certificate's password itself, not the path of a file that holds it.
  std::optional<std::string> CertPwd;
  int32_t MaxRequestsPerSecond = 0;
  int32_t PageSize = 15;
  std::optional<std::string> Proxy;
  int32_t BackupThreads = 1;
  bool IsBackupAcknowledgeAbuse = false;
  // Replaced whole, never changed in place, once a save has put new limits on disk.
  std::shared_ptr<ThrottlingSettings> Throttling = std::make_shared<ThrottlingSettings>();
  bool LimitSpeed = false;
  bool LimitSpeedRate = false;
  bool LimitSpeedWorkTimeRate = false;
  std::optional<std::vector<int32_t>> LimitSpeedWordTimeRange;
  std::optional<std::vector<int32_t>> LimitSpeedInDays;
  std::optional<std::string> EmailDeliveryMethod = "Api";
  std::optional<std::string> EmailTo;
  int32_t EmailLevel = 0;
  bool SmtpSSLEnabled = false;
  std::optional<std::string> SmtpHost;
  int32_t SmtpPort = 0;
  std::optional<std::string> SmtpUsername;
  std::optional<std::string> SmtpPassword;
  // HTTPS origin of the report-mail and password-recovery web service; absent: not configured.
  std::optional<std::string> ServiceBaseUrl;
  // Absolute http(s) address of this console as its users reach it; password-reset links are
  // built from it. Absent: password reset is not configured.
  std::optional<std::string> ConsoleUrl;

  int32_t NetworkTimeout() const { return network_timeout_; }
  // Below 30 stores 30, above 1800 stores 1800.
  void SetNetworkTimeout(int32_t seconds) {
    network_timeout_ = seconds < 30 ? 30 : seconds > 1800 ? 1800 : seconds;
  }
  int32_t BackupInterval() const { return backup_interval_; }
  // 0 or below stores 30, above 1440 stores 1440.
  void SetBackupInterval(int32_t value) {
    backup_interval_ = value <= 0 ? 30 : value > 1440 ? 1440 : value;
  }

 private:
  int32_t network_timeout_ = 120;
  int32_t backup_interval_ = 30;
};

}  // namespace host
