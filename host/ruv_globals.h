#pragma once
// Process-wide state every subsystem reads: fixed names, the settings holder, the web
// service's URLs, the backup bulkhead and the running-job counter. Members are written only at
// start-up and shut-down. The storage and catalogue halves live in globals/.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "host/bulkhead.h"
#include "host/option_helper.h"

namespace host {

class RuvGlobals {
 public:
  static constexpr const char* SS_CurrentDomain = "SS_CurrentDomain";
  static constexpr const char* SS_CurrentUser = "SS_CurrentUser";
  static constexpr const char* SS_CaptchaCode = "SS_CaptchaCode";
  static constexpr const char* WizardAddingDomain = "WizardAddingDomain";
  static constexpr const char* SS_EncryptionKey = "SS_EncryptionKey";
  static constexpr const char* IndexFolderName = "rarozurid/index";
  static constexpr const char* DataFolderName = "rarozurid/data";
  static constexpr const char* PhotosFolderName = "photos";
  static constexpr const char* StorageContainerName = "rarozurid";
  static constexpr const char* TestBlobPrefix = "RarOzuridTestFile";
  static constexpr const char* PasswordRecoveryPath = "/d5ura/v1/Account/RetrivePassword";
  static constexpr const char* ReportSendPath = "/d5ura/v1/Report/Send";

  static std::shared_ptr<OptionHelper> Options;
  static std::shared_ptr<Bulkhead> BackupBulkhead;
  static std::atomic<int32_t> RunningJobCount;
  static std::mutex GlobalLock;

  // The origin of the report-mail and password-recovery web service ("Setting:ServiceBaseUrl");
  // empty while it is not configured or the settings are not loaded.
  static std::string ServiceBaseUrl();
  // The base followed by the service's path; empty while the base is, so that callers see the
  // service as not configured rather than a bare path.
  static std::string PasswordRecoveryUrl();
  static std::string ReportSendUrl();

  // True when a new bulkhead of AppConfigs::BackupThreads slots was made; once one exists it
  // stays for the life of the process.
  static bool UpdateMaxBackupThreads();
};

}  // namespace host
