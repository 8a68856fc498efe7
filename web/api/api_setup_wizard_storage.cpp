// The wizard's first page: the welcome call, the storage step and the folder picker's helpers.
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "globals/ruv_globals_storage.h"
#include "host/configuration_json_context.h"
#include "host/installation_secret.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "web/api/api_setup_wizard.h"
#include "web/payload/settings_payloads.h"

namespace web {
namespace {

namespace fs = std::filesystem;

const char* const kWizardBadOrigin =
    "Use the Setup Wizard on your local network, or set Setting.AllowRemote to true in "
    "appsettings.json";

std::string WizardTrimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return std::string();
  // Cannot fail here, since the search above has found at least one other character. For " ab "
  // start is 1 and end is 2, which gives a length of 2.
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// Base64 turns each started group of three bytes into four characters, so 5 bytes need 4 * ((5 +
// 2) / 3) = 8. EVP_EncodeBlock also writes a closing zero, which falls on the string's own
// terminator, and returns the length without it.
std::string WizardBase64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

// A form without the field means compression is on. Once the field is there, only "true" counts,
// whatever its case and outer blanks: " TRUE " gives true, while "1", "on" and an empty value give
// false.
bool ParseIsCompress(const std::optional<std::string>& field) {
  if (!field)
    return true;
  std::string value = WizardTrimmed(*field);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : value)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "true";
}

std::shared_ptr<host::StorageOptions> WizardLoadedStorage() {
  auto options = host::RuvGlobals::Options;
  return options ? options->StorageOption() : nullptr;
}

// The installation's own secrets: those already saved (a finish cut short saved them), else new
// ones; never the built-in defaults.
void TakeInstallationSecrets(host::StorageOptions& options) {
  // The two secrets are decided separately, so one may be kept while the other is new. A saved
  // catalogue password must be reused, because an interrupted finish may already have created the
  // catalogue with it; the built-in default counts as not set.
  auto loaded = WizardLoadedStorage();
  const std::string catalogue = loaded ? loaded->EncryptPassword : std::string();
  options.EncryptPassword =
      catalogue.empty() || catalogue == host::OptionHelper::kDefaultCatalogPassword
          ? host::NewInstallationSecret()
          : catalogue;
  const std::string key = loaded ? loaded->KeyFileSecret : std::string();
  options.KeyFileSecret = key.empty() ? host::NewInstallationSecret() : key;
}

// Returns nothing when the settings are acceptable, else the refusal to send. The matching section
// of options is filled only after its checks have passed. Text that cannot be parsed may throw,
// which the caller's try block answers with 5050.
std::optional<WebApiResult> ReadStorageProvider(host::StorageOptions& options,
                                                const std::string& json, const MultipartForm& form,
                                                const FolderPicker& picker) {
  using host::StorageMethod;
  switch (options.Method) {
    case StorageMethod::Local: {
      auto record = host::ConfigurationJsonContext::ReadLocalProviderOptions(json);
      if (record.BasePath.empty())
        return WebApiResult(5007, "Local data directory must be specified");
      if (!picker.IsUsable(record.BasePath)) {
        return WebApiResult(5007,
                            "Local data directory must be an absolute path outside the "
                            "system folders, without \".\" or \"..\" parts");
      }
      options.LocalStorageOption = record;
      break;
    }
    case StorageMethod::SharedFolder: {
      auto record = host::ConfigurationJsonContext::ReadSMBProviderOptions(json);
      if (record.Node.empty())
        return WebApiResult(5008, "UNC network path must be specified");
      options.SMBStorageOption = record;
      break;
    }
    case StorageMethod::AmazonS3: {
      auto record = host::ConfigurationJsonContext::ReadAmazonProviderOptions(json);
      // Three checks leave exactly two ways to sign in: both keys without a profile, or a profile
      // without keys. An access key alone fails the first check, nothing at all fails the second,
      // and both keys plus a profile fail the third.
      const bool access = !record.AccessKey.empty();
      const bool secret = !record.SecretKey.empty();
      if (access != secret)
        return WebApiResult(5010, "Access Key and Secret Key must be specified together");
      if (!access && record.ProfileName.empty())
        return WebApiResult(5010, "Access Key and Secret Key or Profile Name must be specified");
      if (access && !record.ProfileName.empty())
        return WebApiResult(5010, "Use Access Key and Secret Key or Profile Name, not both");
      if (record.Bucket.empty())
        return WebApiResult(5011, "Bucket must be specified");
      if (record.ServiceUrl.empty())
        return WebApiResult(5013, "Service URL must be specified.");
      // The threshold must be at least 1, while a timeout of 0 is accepted.
      if (record.ChunkedUploadThreshold < 1)
        return WebApiResult(5017, "Chunked upload threshold must be greater than zero");
      if (record.Timeout < 0)
        return WebApiResult(5018, "Request timeout cannot be negative");
      options.AWSStorageOption = record;
      break;
    }
    case StorageMethod::AzureStorage: {
      auto record = host::ConfigurationJsonContext::ReadAzureProviderOptions(json);
      if (record.ConnectionString.empty())
        return WebApiResult(5014, "Azure connection string must be specified");
      options.AzureStorageOption = record;
      break;
    }
    case StorageMethod::GoogleCloud: {
      auto record = host::ConfigurationJsonContext::ReadGoogleProviderOptions(json);
      if (record.Bucket.empty())
        return WebApiResult(5016, "Storage Bucket must be specified");
      // Relies on WizardStorageAsync having refused a Google Cloud form without a file; front() on
      // an empty list would be undefined. The credential travels inside the settings as Base64, so
      // no separate file has to be kept.
      record.CredentialJsonBase64 = WizardBase64(form.Files().front().content);
      options.GoogleStorageOption = record;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

ApiSetupWizard::InitFolders ApiSetupWizard::GetInitFolder() {
  InitFolders folders;
  const std::string root = "/";
  // The root is the only drive of this platform: suggest folders in the account's home folder.
  const char* home = std::getenv("HOME");
  // An unset HOME and an empty one both fall back to the root.
  fs::path base = home && *home ? fs::path(home) : fs::path(root);
  folders.index_path =
      host::RuvUtilities::GetRuntimeDirectory((base / host::RuvGlobals::IndexFolderName).string());
  folders.data_path =
      host::RuvUtilities::GetRuntimeDirectory((base / host::RuvGlobals::DataFolderName).string());
  // Measured on the base folder, since the suggested folders inside it may not exist yet.
  folders.free_bytes = FolderPicker::FreeBytes(base.string());
  return folders;
}

WebApiResult ApiSetupWizard::WizardWelcomeAsync() {
  if (!IsWizardAccessAllowed())
    return WebApiResult(5001, kWizardBadOrigin);
  const bool adding = IsAddingDomain();
  // Once setup is recorded, the wizard serves only a signed-in user who is adding a domain; others
  // get a 302 result whose data names the page to open. Before that there are no accounts to sign
  // in with, so the setup code is asked for instead.
  if (IsSetUpRecorded()) {
    if (!CurrentUser()) {
      WebApiResult result(302, "Please log in to add a new domain.");
      result.set_data(std::string("/login.html"));
      return result;
    }
    if (!adding) {
      WebApiResult result(
          302, "Please click the Domain dropdown menu / Add domain to start this wizard");
      result.set_data(std::string("/overview.html"));
      return result;
    }
    if (std::optional<WebApiResult> refusal = CheckLogin(99))
      return *refusal;
  } else if (std::optional<WebApiResult> refusal = CheckSetupCode()) {
    return *refusal;
  }
  // Cleaning and the start mark come after every refusal, so a refused call changes nothing here.
  // WizardFinish requires WizardStartAt for a first setup, which makes this call the necessary
  // beginning.
  CleanTempFolderAsync();
  SetSession(WizardStartAt, host::DateTime::Now());
  InitFolders folders = GetInitFolder();
  return WebApiResult(200, "ok",
                      SetupPathsPayload{adding, folders.index_path, folders.data_path,
                                        host::RuvUtilities::ToPrettySize(folders.free_bytes)});
}

WebApiResult ApiSetupWizard::WizardStorageAsync() {
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  const MultipartForm form = RequestForm();
  std::optional<std::string> method_text = form.Field("Method");
  host::StorageOptions options;
  options.Method = static_cast<host::StorageMethod>(std::stoi(method_text.value_or("")));
  // Set before the provider test and the session save, so later steps see the same secrets that
  // InitDomain finally writes to the settings.
  TakeInstallationSecrets(options);
  std::optional<std::string> index = form.Field("IndexPath");
  if (!index)
    return WebApiResult(5005, "Local index directory must be specified");
  if (index->empty())
    return WebApiResult(5003, "Local index directory must be specified");
  FolderPicker picker;
  // The path is checked before CreateDirectoryEx, so a refused path is not created.
  if (!picker.IsUsable(*index)) {
    return WebApiResult(5003,
                        "Local index directory must be an absolute path outside the "
                        "system folders, without \".\" or \"..\" parts");
  }
  options.IndexDBPath = *index;
  if (!host::RuvUtilities::CreateDirectoryEx(options.IndexDBPath))
    return WebApiResult(5004, "Failed to create local index directory.");
  options.IsCompress = ParseIsCompress(form.Field("IsCompress"));
  std::string json = form.Field("Json").value_or("");
  if (json.empty())
    return WebApiResult(5006, "Storage settings must be specified.");
  // Has to stand before ReadStorageProvider, which takes the first uploaded file without looking
  // whether there is one.
  if (options.Method == host::StorageMethod::GoogleCloud && form.Files().empty())
    return WebApiResult(5015, "Service account credential file must be specified");
  try {
    if (std::optional<WebApiResult> invalid = ReadStorageProvider(options, json, form, picker))
      return *invalid;
    // The returned provider is dropped; what counts is that the call does not throw. InitDomain
    // repeats the test, because the storage may have changed by then.
    host::RuvGlobalsStorage::TestStorageProviderAsync(&options);
  } catch (const std::exception& e) {
    host::GetLogger("SysLogger")->error("Init. storage provider failed : {}", e.what());
    return WebApiResult(5050, e.what());
  }
  // Reached only after a successful test, so a failed attempt leaves any earlier choice in the
  // session untouched.
  SetSession(WizardStorageOptions, options);
  return WebApiResult(200, "ok");
}

// Browsing folders belongs to the first setup alone, so even a signed-in user is refused once
// setup is recorded. The refusals share one 403 listing and differ in the description.
FolderPicker::Listing ApiSetupWizard::GetLocalFoldersAsync(const std::string& id) {
  FolderPicker::Listing refused;
  refused.status = 403;
  if (!IsWizardAccessAllowed()) {
    refused.description = kWizardBadOrigin;
    return refused;
  }
  if (IsSetUpRecorded()) {
    refused.description = "RAROzurid has been initialized";
    return refused;
  }
  if (std::optional<WebApiResult> wrong = CheckSetupCode()) {
    refused.description = wrong->msg.value_or("");
    return refused;
  }
  if (!IsWizard()) {
    refused.description = "Session timeout, please restart this wizard";
    return refused;
  }
  return FolderPicker().List(id);
}

WebApiResult ApiSetupWizard::GetFreeSpaceAsync(const std::string& dir) {
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  if (!FolderPicker().IsUsable(dir))
    return WebApiResult(400, "Invalid path");
  std::error_code ec;
  // A folder that does not exist yet skips the scan and only has its free space reported. In an
  // existing one, a subfolder leads to a refusal, while plain files do not.
  if (fs::is_directory(dir, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      // An entry whose type cannot be read counts as no directory, so it does not stop the check.
      std::error_code kind;
      if (entry.is_directory(kind))
        return WebApiResult(5017, "Please choose an empty directory.");
    }
  }
  return WebApiResult(200, "ok", host::RuvUtilities::ToPrettySize(FolderPicker::FreeBytes(dir)));
}

WebApiResult ApiSetupWizard::WizardCreateFolder(const std::string& dir_field,
                                                const std::string& newfolder_field) {
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  if (dir_field.empty())
    return WebApiResult(400, "Invalid target directory.");
  if (newfolder_field.empty())
    return WebApiResult(400, "Invalid folder name.");
  // Trimming comes after the empty checks, so a name of blanks only differs from a missing one: ""
  // is refused above, while "  " becomes empty here and merely confirms that dir exists.
  const std::string dir = WizardTrimmed(dir_field);
  const std::string name = WizardTrimmed(newfolder_field);
  FolderPicker picker;
  // Tested apart from the general name check so that the user is told about the separator and not
  // just "Invalid path".
  if (name.find('/') != std::string::npos)
    return WebApiResult(400, "Folder name must not contain path separators.");
  if (!picker.IsUsable(dir) || (!name.empty() && !FolderPicker::IsFolderName(name)))
    return WebApiResult(400, "Invalid path");
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return WebApiResult(400, "Target directory does not exist: " + dir);
  if (name.empty())
    return WebApiResult(200, "ok");
  const std::string path = (fs::path(dir) / name).string();
  try {
    // Creates one level only, which is why dir had to exist. A folder already there under this
    // name is not an error and also answers 200.
    fs::create_directory(path);
  } catch (const std::exception& e) {
    host::GetLogger("SysLogger")
        ->warn("WizardCreateFolder failed: dir='{}', newfolder='{}', path='{}', error='{}'", dir,
               name, path, e.what());
    return WebApiResult(5018, std::string("Failed to create new folder: ") + e.what());
  }
  return WebApiResult(200, "ok");
}

}  // namespace web
