/*
 * Decides whether a setup wizard step may run, and manages the set-up code and the key folder.
 * CheckWizardAsync is the gate: origin first, then a login or the set-up code, and the session
 * window last. It reads the flag that TakeAddingDomainFlag stores, so a domain step must call that
 * first. The window and the adding deadline live in the session, while the settings, the code and
 * the throttle are shared by all requests.
 */
#include "web/api/api_setup_wizard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/setup_code.h"
#include "web/api/setup_code_throttle.h"

namespace web {
namespace {

namespace fs = std::filesystem;

double WizardSecondsSince(const host::DateTime& then) {
  auto elapsed = host::DateTime::Now().clock - then.clock;
  return std::chrono::duration<double>(elapsed).count();
}

host::DateTime WizardNowPlusMinutes(int minutes) {
  host::DateTime now = host::DateTime::Now();
  now.clock += std::chrono::minutes(minutes);
  return now;
}

bool WizardAllowsRemote() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  // Settings that are not loaded count as not allowing remote use.
  return app && app->AllowRemote;
}

}  // namespace

bool IsSetUpRecorded() {
  auto options = host::RuvGlobals::Options;
  return options && options->RecordedIsInit();
}

ApiSetupWizard::ApiSetupWizard(RequestContext* context, std::vector<InterfacePrefix> interfaces)
    : ApiBase(context), interfaces_(std::move(interfaces)) {}

MultipartForm ApiSetupWizard::RequestForm() const {
  if (!context_)
    throw std::invalid_argument("The request has no body.");
  return MultipartForm::Parse(context_->Request().Header("Content-Type"), context_->Request().body);
}

bool ApiSetupWizard::IsWizardAccessAllowed() const {
  if (!context_)
    return false;
  return IsWizardOriginAllowed(context_->RemoteAddress(), WizardAllowsRemote(), interfaces_);
}

bool ApiSetupWizard::IsWizard() {
  host::DateTime start = GetSessionVal<host::DateTime>(WizardStartAt);
  // Either value means that no start time was stored. This check does not open a window itself;
  // the start must have been stored before.
  if (start == host::DateTime{} || start == host::DateTime::MinValue())
    return false;
  // Exactly 3600 seconds still passes.
  if (WizardSecondsSince(start) > kWindowSeconds)
    return false;
  // Slides the window: started at 10:00 and checked at 10:50, it now lasts until 11:50.
  SetSession(WizardStartAt, host::DateTime::Now());
  return true;
}

WebApiResult ApiSetupWizard::AddNewDomain() {
  // Stores the end of the window, not its start, and checks do not move it: opened at 9:00, it is
  // closed from 9:30 on.
  SetSession(host::RuvGlobals::WizardAddingDomain, WizardNowPlusMinutes(kAddingWindowMinutes));
  return WebApiResult(200, "ok");
}

bool ApiSetupWizard::IsAddingDomain() const {
  if (!SessionContainKey(host::RuvGlobals::WizardAddingDomain))
    return false;
  host::DateTime until = GetSessionVal<host::DateTime>(host::RuvGlobals::WizardAddingDomain);
  return host::DateTime::Now().clock < until.clock;
}

void ApiSetupWizard::TakeAddingDomainFlag() {
  // Both must hold; before set-up is recorded the flag stays false and the gate asks for the
  // set-up code instead.
  adding_domain_ = IsAddingDomain() && IsSetUpRecorded();
}

std::optional<WebApiResult> ApiSetupWizard::CheckSetupCode() {
  static const char* const kRefused =
      "The set-up code is missing or wrong. Type the code that the server printed when it "
      "started; the server's log names the file that holds it.";
  const std::string address = context_ ? context_->RemoteAddress() : std::string();
  SetupCodeThrottle& throttle = SetupCodeThrottle::Instance();
  // Comes before the comparison, so even the right code is refused while the address has to wait.
  if (int64_t wait = throttle.SecondsToWait(address); wait > 0) {
    return WebApiResult(5002, "Too many wrong set-up codes. Wait " + std::to_string(wait) +
                                  " seconds, then type the code again.");
  }
  std::shared_ptr<const host::SetupCode> code = host::SetupCode::Current();
  const std::string typed = context_ ? context_->Request().Header(kSetupCodeHeader) : "";
  // With no current code or an empty header the call is refused too, and counts as a failure.
  if (code && !typed.empty() && code->Matches(typed)) {
    throttle.RecordSuccess(address);
    return std::nullopt;
  }
  throttle.RecordFailure(address);
  return WebApiResult(5002, kRefused);
}

std::optional<WebApiResult> ApiSetupWizard::CheckWizardAsync() {
  if (!IsWizardAccessAllowed()) {
    return WebApiResult(
        5001,
        "Use the Setup Wizard on your local network, or set Setting.WizardAllowsRemote "
        "to true in appsettings.json");
  }
  // Must come before the recorded check: the flag is true only once set-up is recorded, so the
  // other order would refuse every domain step with 50019.
  if (adding_domain_) {
    if (std::optional<WebApiResult> refusal = CheckLogin(99))
      return refusal;
  } else if (IsSetUpRecorded()) {
    return WebApiResult(50019, "RAROzurid has been initialized");
  } else if (std::optional<WebApiResult> refusal = CheckSetupCode()) {
    return refusal;
  }
  // Last because a passing check extends the window; a call refused above must not do so.
  if (IsWizard())
    return std::nullopt;
  return WebApiResult(5018, "Session timeout, please restart this wizard");
}

std::string ApiSetupWizard::KeyFolder() {
  auto options = host::RuvGlobals::Options;
  if (!options)
    throw std::runtime_error("The settings are not loaded.");
  const std::string folder =
      (fs::path(options->SettingsPath()).parent_path() / "wizard-keys").string();
  // An existing entry is accepted here and judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot create '" + folder + "': " + std::strerror(errno));
  struct stat info {};
  // lstat does not follow links, so a symbolic link fails the folder test. The mask finds any
  // right of group or others: 0750 leaves 050 and is refused, 0700 leaves 0.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    throw std::runtime_error("The key folder '" + folder +
                             "' must be a folder of the server's own account with mode 0700.");
  }
  return folder;
}

void ApiSetupWizard::IssueSetupCode() {
  auto options = host::RuvGlobals::Options;
  // A code that is already current is kept, so a second call does not replace the one printed.
  if (!options || host::SetupCode::Current())
    return;
  const std::string path = host::SetupCode::FilePathBeside(options->SettingsPath());
  if (options->RecordedIsInit()) {
    // A server killed between saving the set-up and retiring its code leaves the file behind.
    std::error_code ec;
    // The error_code form does not throw, so a file that is absent or cannot be removed does not
    // stop the caller.
    fs::remove(path, ec);
    return;
  }
  auto code = std::make_shared<const host::SetupCode>(host::SetupCode::Generate());
  // Written before it is installed: if writing throws, no code becomes current.
  code->WriteFile(path);
  host::SetupCode::Install(code, path);
  std::printf("\nSet-up code for the first set-up in the browser: %s\n\n", code->Text().c_str());
  // Output to a pipe or file is buffered, so without the flush the code could appear late.
  std::fflush(stdout);
  host::GetLogger("SysLogger")->warn("Not set up yet: the set-up code is in {}", path);
}

void ApiSetupWizard::CleanTempFolderAsync() {
  // Throws when the folder fails its checks, and then nothing is deleted.
  const fs::path folder = KeyFolder();
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".json")
      fs::remove(entry.path());
  }
}

}  // namespace web
