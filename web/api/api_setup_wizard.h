#pragma once
// The setup wizard's logic, one object per request: the gate every step shares (the network
// origin, the one-time set-up code of first set-up, the wizard's one-hour window, the
// adding-domain window of a signed-in system administrator) and the steps. First set-up is open
// only while the settings file records IsInit false; once it records true, only the domain
// steps run, inside the adding window, each re-checking the caller's level.
#include <optional>
#include <string>
#include <vector>

#include "host/storage_options.h"
#include "web/api/api_base.h"
#include "web/api/folder_picker.h"
#include "web/api/wizard_origin.h"
#include "web/http/multipart_form.h"

namespace web {

class ApiSetupWizard : public ApiBase {
 public:
  // Every first-set-up call carries the set-up code in this header.
  static constexpr const char* kSetupCodeHeader = "X-Setup-Code";
  static constexpr const char* WizardStartAt = "WizardStartAt";
  static constexpr const char* WizardStorageOptions = "WizardStorageOptions";
  static constexpr const char* WizardDomainSettings = "WizardDomainSettings";
  static constexpr const char* WizardUsers = "WizardUsers";
  static constexpr const char* WizardOrgs = "WizardOrgs";
  static constexpr const char* WizardSelectedUsers = "WizardSelectedUsers";
  static constexpr int kWindowSeconds = 3600;
  static constexpr int kAddingWindowMinutes = 30;

  // `interfaces` are the machine's IPv6 prefixes the origin check compares with (tests inject
  // their own).
  explicit ApiSetupWizard(RequestContext* context,
                          std::vector<InterfacePrefix> interfaces = LocalInterfacePrefixes());

  bool IsWizardAccessAllowed() const;
  // Open when the last successful check was at most an hour ago; a check slides the window.
  bool IsWizard();
  WebApiResult AddNewDomain();
  bool IsAddingDomain() const;
  // None when the request carries the current set-up code; a wrong one counts against the
  // client.
  std::optional<WebApiResult> CheckSetupCode();
  // The common step check; none means the step may go on.
  std::optional<WebApiResult> CheckWizardAsync();
  // Deletes the key files that earlier wizard runs left in KeyFolder.
  static void CleanTempFolderAsync();
  // The server's own 0700 folder for uploaded keys, beside the settings file; made when missing.
  // Throws std::runtime_error when the folder is not the server's alone.
  static std::string KeyFolder();

  // Welcome and storage (api_setup_wizard_storage.cpp).
  WebApiResult WizardWelcomeAsync();
  WebApiResult WizardStorageAsync();
  // The listing with its HTTP status; the caller writes the folders or the empty JSON string.
  FolderPicker::Listing GetLocalFoldersAsync(const std::string& id);
  WebApiResult GetFreeSpaceAsync(const std::string& dir);
  WebApiResult WizardCreateFolder(const std::string& dir, const std::string& newfolder);
  struct InitFolders {
    std::string index_path;
    std::string data_path;
    int64_t free_bytes = 0;
  };
  static InitFolders GetInitFolder();

  // Domain, access and users (api_setup_wizard_domain.cpp).
  WebApiResult WizardDomainAsync();
  WebApiResult WizardGrantAccess();
  WebApiResult WizardGetUsers(const std::optional<std::string>& org_path);
  WebApiResult WizardSaveUsers();

  // Finish (api_setup_wizard_finish.cpp).
  WebApiResult WizardFinish();
  // The error text, empty on success.
  std::string InitDomain(const std::string& full_name, const std::string& email,
                         const std::string& password, const std::string& company);

  // While the settings file records no set-up and no code is current: makes the set-up code,
  // prints it on the console, keeps it in its 0600 file and logs only that file's path. Once it
  // records the set-up, removes a file left behind.
  static void IssueSetupCode();

  // Sets the request's adding-domain flag from the open adding window (domain steps).
  void TakeAddingDomainFlag();

 private:
  // The storage settings of the domain steps: the server's own when adding a domain, else the
  // storage step's; none when the session has lost them.
  std::optional<host::StorageOptions> StepStorage() const;
  // True when a configured domain has the name (in any case).
  static bool IsDomainInUse(const std::string& domain);
  // The request body as multipart/form-data, read once the gate has let the step go on.
  MultipartForm RequestForm() const;

  std::vector<InterfacePrefix> interfaces_;
  bool adding_domain_ = false;
};

// The settings file's IsInit (false before the settings are loaded).
bool IsSetUpRecorded();

}  // namespace web
