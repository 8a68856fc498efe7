// The wizard's last step: the domain made from what the earlier steps left in the session. The
// order keeps every point of a crash recoverable: the installation's own secrets are saved
// before any file is encrypted with them, the key is in the storage before any row names it, the
// administrator and domain rows are updated in place by a repeated finish, and IsInit is saved
// last.
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "catalogue/domain_info.h"
#include "catalogue/system_user.h"
#include "globals/ruv_globals_catalogue.h"
#include "globals/ruv_globals_storage.h"
#include "host/installation_secret.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "host/setup_code.h"
#include "jobs/ruv_schedule_manager.h"
#include "jobs/schedule_parameter.h"
#include "storage/Store/mirt_file_helper.h"
#include "web/api/api_setup_wizard.h"
#include "web/crypto/crypto_string.h"
#include "web/crypto/password_hash.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// Spreads the hourly backups ten minutes apart by the number of other domains: 0 gives minute 0, 3
// gives 30 and 5 gives 50. From 6 on, 60 would be no valid minute, so a random one from 3 to 58 is
// drawn.
int32_t ScheduleMinute(size_t domains) {
  if (domains * 10 <= 59)
    return static_cast<int32_t>(domains * 10);
  std::random_device seed;
  return std::uniform_int_distribution<int32_t>(3, 58)(seed);
}

// Compares whole items between commas, so "12" is not found in "123,45" as a plain substring
// search would have it. Blanks are not trimmed: in "12, 45" the second item is " 45".
bool HasIdIn(const std::string& selection, const std::string& id) {
  size_t start = 0;
  // The bound includes size() so that an empty last item, as after the comma in "12,", is still
  // looked at.
  while (start <= selection.size()) {
    size_t end = selection.find(',', start);
    if (selection.substr(start, end == std::string::npos ? end : end - start) == id)
      return true;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return false;
}

// Makes the settings' storage section carry this installation's own secrets, saved before
// anything is written with them. IsInit keeps its value.
void SaveInstallationSecrets(host::StorageOptions& storage, bool first_set_up) {
  // live is the settings object itself, while storage is the caller's copy. A new secret has to
  // reach both, because InitDomain goes on to encrypt the key file with the copy's KeyFileSecret.
  auto options = host::RuvGlobals::Options;
  host::StorageOptions& live = *options->StorageOption();
  if (first_set_up) {
    storage.TempFilePath = (fs::path(storage.IndexDBPath) / "temp").string();
    live = storage;
  } else if (live.KeyFileSecret.empty()) {
    live.KeyFileSecret = host::NewInstallationSecret();
    storage.KeyFileSecret = live.KeyFileSecret;
  } else {
    // An installation that already has its key secret keeps it, since files written earlier depend
    // on it; nothing is saved again.
    return;
  }
  options->SaveConfigAsync();
  storage::MirtFileHelper::ConfigureSharedSecret(live.KeyFileSecret);
}

}  // namespace

WebApiResult ApiSetupWizard::WizardFinish() {
  TakeAddingDomainFlag();
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  // Each key stands for a finished step, so this refuses both an expired session and a skipped
  // page. An added domain needs no start time or storage choice, because it uses the live
  // settings.
  bool complete = SessionContainKey(WizardDomainSettings) && SessionContainKey(WizardUsers) &&
                  SessionContainKey(WizardOrgs) && SessionContainKey(WizardSelectedUsers);
  if (!adding_domain_)
    complete =
        complete && SessionContainKey(WizardStartAt) && SessionContainKey(WizardStorageOptions);
  if (!complete)
    return WebApiResult(5023, "Session timeout, please restart this wizard");
  const MultipartForm form = RequestForm();
  const std::string full_name = form.Field("loginfullname").value_or("");
  const std::string email = form.Field("loginemail").value_or("");
  const std::string password = form.Field("password").value_or("");
  if (full_name.empty())
    return WebApiResult(5028, "Full name must be specified");
  if (email.empty())
    return WebApiResult(5028, "Login account must be specified");
  if (password.empty())
    return WebApiResult(5029, "Password must be specified");
  if (email.find('@', 1) == std::string::npos)
    return WebApiResult(5030, "Administrator email must be specified");
  if (!host::RuvUtilities::CheckPassword(password)) {
    return WebApiResult(5031,
                        "Passwords must be at least 8 characters in length and contain at least "
                        "one letter and one number");
  }
  try {
    // InitDomain reports expected failures as text, answered with 5032, and an empty string means
    // success. Exceptions take the other way out and give 5033.
    std::string error =
        InitDomain(full_name, email, password, form.Field("logincompany").value_or(""));
    if (!error.empty())
      return WebApiResult(5032, error);
    return WebApiResult(200, "ok");
  } catch (const std::exception& e) {
    host::GetLogger("SysLogger")
        ->error("WizardFinish failed during domain initialization. {}", e.what());
    return WebApiResult(5033, e.what());
  }
}

std::string ApiSetupWizard::InitDomain(const std::string& full_name, const std::string& email,
                                       const std::string& password, const std::string& company) {
  auto logger = host::GetLogger("SysLogger");
  auto options = host::RuvGlobals::Options;
  host::StorageOptions storage = adding_domain_
                                     ? *options->StorageOption()
                                     : GetSessionVal<host::StorageOptions>(WizardStorageOptions);
  const auto settings = GetSessionVal<catalogue::DomainInfo>(WizardDomainSettings);
  auto users = GetSessionVal<std::vector<catalogue::BackupUser>>(WizardUsers);
  const auto units = GetSessionVal<std::vector<catalogue::BackupUserOrgUnit>>(WizardOrgs);
  const auto selection = GetSessionVal<std::string>(WizardSelectedUsers);
  const std::string domain = settings.Domain();
  const std::string uploaded = settings.JwtJsonFile.value_or("");
  // An added domain never replaces one of the same name that another finish stored meanwhile.
  if (adding_domain_ && IsDomainInUse(domain))
    return "Domain already in use.";

  std::unique_ptr<storage::IStorageProvider> provider;
  try {
    // The storage is tried before SaveInstallationSecrets, so a provider that fails here leaves
    // the saved settings as they were.
    provider = host::RuvGlobalsStorage::TestStorageProviderAsync(&storage);
  } catch (const std::exception& e) {
    logger->error("{}", e.what());
    return e.what();
  }
  SaveInstallationSecrets(storage, !adding_domain_);

  const std::string folder = (fs::path(storage.IndexDBPath) / domain).string();
  if (!host::RuvUtilities::CreateDirectoryEx(folder)) {
    logger->error("Failed to create domain directory: {}", folder);
    return "Failed to create domain directory.";
  }
  const std::string jwt = (fs::path(folder) / "jwt.json").string();
  // Must come after SaveInstallationSecrets, which may have just filled in this secret.
  storage::MirtFileHelper helper(storage.KeyFileSecret);
  if (!helper.MirtWriteJwtFileAsync(uploaded, jwt)) {
    logger->error("MirtWriteJwtFileAsync failed: {} {}", uploaded, jwt);
    return "Failed to save JWT file.";
  }
  ::chmod(jwt.c_str(), 0600);
  catalogue::DomainInfo info;
  info.SetDomain(domain);
  info.AdminEmail = settings.AdminEmail;
  // This is the name inside the backup storage, for example "example.com/jwt.json", not the local
  // path in jwt. The same string names the blob and goes into the domain row, so the two must stay
  // equal.
  info.JwtJsonFile = domain + "/jwt.json";
  if (!provider->SaveBlobFileAsync(host::RuvGlobals::StorageContainerName, *info.JwtJsonFile, jwt))
    return "Failed to save the service account key to the backup storage. Check the storage and "
           "retry.";
  provider.reset();

  // A finish cut short may have stored this domain already; it does not count itself.
  size_t known = 0;
  for (const catalogue::DomainInfo& other : host::RuvGlobalsCatalogue::GetDomainList(false))
    known += other.Domain() == domain ? 0 : 1;
  info.BakType = 1;
  // Only the minute varies and the stars mean every hour: with two other domains the text is "20 *
  // * * *".
  info.BakCrontab = std::to_string(ScheduleMinute(known)) + " * * * *";
  // Stays -1 when the catalogue cannot be opened, so a failed open and a failed insert meet in the
  // same check below. The id also ties both scheduled jobs to this row.
  int32_t uid = -1;
  {
    catalogue::DBDomains domains(storage.IndexDBPath, storage.EncryptPassword);
    if (domains.OpenDB() || domains.IsOpened())
      uid = domains.InsertDomain(info);
    domains.CloseDB();
  }
  if (uid <= 0)
    return "Failed to save domain settings: " + domain;
  host::RuvGlobalsCatalogue::GetDomainList(true);
  {
    catalogue::DBDomainUsers catalogue_users(storage.IndexDBPath, domain, storage.EncryptPassword);
    catalogue_users.OpenDB();
    catalogue_users.InsertOrgUnits(units);
    for (catalogue::BackupUser& user : users) {
      if (!selection.empty() && HasIdIn(selection, user.UserID.value_or("")))
        user.IsBackup = true;
    }
    const int32_t stored = catalogue_users.InsertUpdateUsers(users, true);
    // The merge takes a new row's IsBackup from its unit only; the choice is written after it.
    for (const catalogue::BackupUser& user : users) {
      // The id is bound as @0 instead of being joined into the condition, so its characters cannot
      // change the expression.
      if (user.IsBackup) {
        catalogue_users.Update("BackupUser", "IsBackup = true", "UserID = @0",
                               {docdb::BsonValue(user.UserID.value_or(""))});
      }
    }
    // Closed before the result is checked, so the early return does not leave the database open.
    catalogue_users.CloseDB();
    if (stored <= 0)
      return "Failed to save user account.";
  }
  {
    catalogue::DBSysAdmin accounts(storage.IndexDBPath, storage.EncryptPassword);
    accounts.OpenDB();
    catalogue::SystemUser account;
    account.Uname = full_name;
    account.Email = email;
    account.Salt = CryptoString::GetRndSalt();
    account.Password = PasswordHash::Hash(password);
    account.CompanyName = company;
    account.Comment = "System administrator user";
    account.IsActived = true;
    account.Domains = std::vector<catalogue::OptionalText>{domain};
    if (adding_domain_) {
      account.Role = catalogue::SystemUserRole::DomainAdmin;
    } else {
      // The fixed id makes a repeated first setup address the same account row instead of adding a
      // second administrator.
      account.UID = 1;
      account.Role = catalogue::SystemUserRole::SystemAdmin;
    }
    const bool saved = accounts.InsertUpdateSysUser(account);
    const std::string error = accounts.LastErrorMsg();
    accounts.CloseDB();
    if (!saved)
      return error;
  }

  auto app = options->AppOption();
  app->IsInit = true;
  // The first administrator becomes the mail recipient only when none is set; a configured address
  // is kept.
  if (!adding_domain_ && (!app->EmailTo || app->EmailTo->empty()))
    app->EmailTo = email;
  options->SaveConfigAsync();
  // Comes after the save of IsInit: until setup is recorded, WizardWelcomeAsync still asks for the
  // code, so retiring it sooner could block a retry.
  if (!adding_domain_)
    host::SetupCode::Retire();

  std::error_code ec;
  // The uploaded key and the session values go only now, because each failure return above leaves
  // them in place for another WizardFinish. A file that cannot be removed does not undo the
  // finished setup.
  fs::remove(uploaded, ec);
  ClearSession("Wizard");
  jobs::ScheduleParameter backup;
  backup.SetDomain(domain);
  backup.JobType = jobs::RuvMethod::BackupAddSchedule;
  backup.Id = uid;
  backup.Parameters = *info.BakCrontab;
  jobs::RuvScheduleManager::PushNewJob(backup);
  jobs::ScheduleParameter restore;
  restore.SetDomain(domain);
  restore.JobType = jobs::RuvMethod::RestoreAddSchedule;
  restore.Id = uid;
  jobs::RuvScheduleManager::PushNewJob(restore);
  // The session holds its own copy of the signed-in user, taken before this domain existed.
  // Without the update that copy would lack the new domain for the rest of the session.
  if (adding_domain_) {
    if (std::optional<catalogue::SystemUser> current = CurrentUser()) {
      if (!current->Domains)
        current->Domains.emplace();
      current->Domains->push_back(domain);
      SetSession(host::RuvGlobals::SS_CurrentUser, *current);
    }
  }
  CleanTempFolderAsync();
  return std::string();
}

}  // namespace web
