// The wizard's domain steps: the domain with its service-account key, the proof of access by
// reading the directory, and the choice of users.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backup/directory_rows.h"
#include "catalogue/catalogue_paths.h"
#include "catalogue/domain_info.h"
#include "globals/ruv_globals_catalogue.h"
#include "google/directory_helper.h"
#include "google/google_api_exception.h"
#include "google/service_account_permission_checker.h"
#include "host/ascii_text.h"
#include "host/http_client.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "web/api/api_setup_wizard.h"
#include "web/payload/settings_payloads.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// Writes the key into a new file that only the server's account may read; the name is new, so
// nothing already there (a planted link included) is ever opened.
void WriteKeyFile(const std::string& path, const std::string& text) {
  // Passing the mode at creation leaves no moment when the file exists with wider rights, as a
  // later chmod would. O_EXCL turns an existing name into an error, and O_CLOEXEC keeps the
  // descriptor out of programs the server starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot create the key file: " + std::string(std::strerror(errno)));
  size_t done = 0;
  // A write may take only part of the text, so the loop resumes at done: for 2300 bytes with a
  // first write of 2000, the second pass sends the last 300. An interrupted call has written
  // nothing and is simply repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("Cannot write the key file.");
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// WizardGrantAccess passes an empty path when the session holds no file name; that fails to open
// just like a deleted file, so both end in the same request to restart.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("The uploaded key is gone; please restart this wizard.");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The token endpoint's refusal, or the transport failure, somewhere in the chain of nested
// errors.
const google::TokenResponseException* FindTokenRefusal(const std::exception& error) {
  // The error itself is tried before what it wraps, so the outermost refusal wins. The pointer
  // refers into the caught error and may be used only while that error is alive.
  if (auto refusal = dynamic_cast<const google::TokenResponseException*>(&error))
    return refusal;
  try {
    // Does nothing when the error wraps no other, and control then reaches the nullptr below.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return FindTokenRefusal(inner);
  } catch (...) {
  }
  return nullptr;
}

// Walks the nested errors as FindTokenRefusal does. Code 7 covers a failed connection to a host as
// well as to a proxy, so the caller blames the proxy only when one is configured.
bool IsRefusedConnection(const std::exception& error) {
  // CURLE_COULDNT_CONNECT.
  if (auto http = dynamic_cast<const host::HttpException*>(&error); http && http->CurlCode() == 7)
    return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return IsRefusedConnection(inner);
  } catch (...) {
  }
  return false;
}

// "host:port" of a proxy address such as "http://proxy.lan:3128/".
std::string ProxyName(std::string proxy) {
  if (size_t scheme = proxy.find("://"); scheme != std::string::npos)
    proxy.erase(0, scheme + 3);
  if (size_t at = proxy.rfind('@'); at != std::string::npos)
    proxy.erase(0, at + 1);
  return proxy.substr(0, proxy.find('/'));
}

std::string ConfiguredProxy() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  return app && app->Proxy ? *app->Proxy : std::string();
}

std::string PhotoFolder(const host::StorageOptions& storage, const std::string& domain) {
  return (fs::path(storage.IndexDBPath) / domain / host::RuvGlobals::PhotosFolderName).string();
}

}  // namespace

// ASCII case is ignored, so "Example.com" and "example.com" count as one domain. WizardGrantAccess
// asks early to spare the user the later steps, and InitDomain asks again just before storing.
bool ApiSetupWizard::IsDomainInUse(const std::string& domain) {
  for (const catalogue::DomainInfo& info : host::RuvGlobalsCatalogue::GetDomainList(true)) {
    if (host::LowerAscii(info.Domain()) == host::LowerAscii(domain))
      return true;
  }
  return false;
}

// An added domain shares the storage of the running installation, while a first setup uses what
// WizardStorageAsync left in the session. Empty means that source has nothing, and the caller must
// refuse.
std::optional<host::StorageOptions> ApiSetupWizard::StepStorage() const {
  if (adding_domain_) {
    auto options = host::RuvGlobals::Options;
    if (options && options->StorageOption())
      return *options->StorageOption();
    return std::nullopt;
  }
  if (!SessionContainKey(WizardStorageOptions))
    return std::nullopt;
  return GetSessionVal<host::StorageOptions>(WizardStorageOptions);
}

WebApiResult ApiSetupWizard::WizardDomainAsync() {
  TakeAddingDomainFlag();
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  const MultipartForm form = RequestForm();
  if (form.Files().empty())
    return WebApiResult(5019, "Service account credential file must be specified");
  const std::string typed_domain = form.Field("domain").value_or("");
  if (typed_domain.empty())
    return WebApiResult(5020, "Domain must be specified");
  const std::string administrator = form.Field("administrator").value_or("");
  if (administrator.empty())
    return WebApiResult(5021, "Administrator email must be specified");
  // The checked form is what goes into the session, because InitDomain later uses it as a folder
  // name and as part of a blob name. Its own try block keeps a bad name apart from a bad key,
  // which gives 5022.
  std::string domain;
  try {
    domain = catalogue::CataloguePaths::CheckedDomain(typed_domain);
  } catch (const std::exception&) {
    return WebApiResult(5020, "Domain must be a DNS name such as example.com");
  }
  try {
    std::string text = form.Files().front().content;
    // A UTF-8 byte order mark is dropped before both the check and the write, so the stored file
    // holds exactly the text that was validated.
    if (text.starts_with("\xEF\xBB\xBF"))
      text.erase(0, 3);
    google::GoogleServiceAccount key =
        google::ServiceAccountPermissionChecker::ValidateCredential(text);
    const std::string path = host::RuvUtilities::GetTempFile(KeyFolder(), ".json");
    WriteKeyFile(path, text);
    catalogue::DomainInfo info;
    info.SetDomain(domain);
    info.AdminEmail = administrator;
    info.JwtJsonFile = path;
    SetSession(WizardDomainSettings, info);
    // The client ID goes back to the page because the user must enter it in the Google Admin
    // console before WizardGrantAccess can succeed.
    return WebApiResult(200, "ok", key.client_id.value_or(""));
  } catch (const std::exception& e) {
    return WebApiResult(5022, e.what());
  }
}

WebApiResult ApiSetupWizard::WizardGrantAccess() {
  TakeAddingDomainFlag();
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  static const char* const kMissing = "Missing domain information, please restart this wizard";
  if (!SessionContainKey(WizardDomainSettings))
    return WebApiResult(5023, kMissing);
  const auto info = GetSessionVal<catalogue::DomainInfo>(WizardDomainSettings);
  const std::string domain = info.Domain();
  if (adding_domain_ && IsDomainInUse(domain))
    return WebApiResult(5060, "Domain already in use.");
  std::optional<host::StorageOptions> storage = StepStorage();
  if (!storage)
    return WebApiResult(5023, kMissing);
  const std::string photos = PhotoFolder(*storage, domain);
  auto logger = host::GetLogger("SysLogger");
  // Errors go to ec and are ignored, so a failed cleanup does not replace the answer or the error
  // being reported.
  auto forget_photos = [&photos] {
    std::error_code ec;
    fs::remove_all(photos, ec);
  };
  try {
    fs::create_directories(photos);
    google::DirectoryHelper directory(ReadWhole(info.JwtJsonFile.value_or("")),
                                      info.AdminEmail.value_or(""));
    std::vector<google::DirectoryUser> users = directory.GetUsersAsync({});
    std::vector<google::DirectoryOrgUnit> units = directory.GetUserOrgsAsync({});
    if (users.empty()) {
      forget_photos();
      return WebApiResult(5024, "No users on this Google Workspace account.");
    }
    std::vector<std::string> ids;
    std::vector<catalogue::BackupUser> rows;
    for (const google::DirectoryUser& user : users) {
      ids.push_back(user.UserID);
      rows.push_back(backup::DirectoryUserRow(user));
    }
    directory.BatchDownloadUserPhotosAsync(ids, photos);
    // Two made-up entries head the tree, and units directly under "/" are hung below "TOTAL":
    // "/Sales" gets the parent "TOTAL", while "/Sales/East" keeps "/Sales".
    std::vector<RestoreOrgItem> tree = {{"NONE", "/", "No Org. User"}, {"TOTAL", "/", "All Users"}};
    std::vector<catalogue::BackupUserOrgUnit> unit_rows;
    for (const google::DirectoryOrgUnit& unit : units) {
      tree.push_back(
          {unit.OrgPath, unit.ParentOrgPath == "/" ? "TOTAL" : unit.ParentOrgPath, unit.OrgName});
      unit_rows.push_back(backup::DirectoryUnitRow(unit));
    }
    // Stored only after every directory call has succeeded, so a failed attempt adds no partial
    // lists for WizardGetUsers or WizardFinish to pick up.
    SetSession(WizardUsers, rows);
    SetSession(WizardOrgs, unit_rows);
    return WebApiResult(200, "ok", tree);
  } catch (const std::exception& e) {
    forget_photos();
    const google::TokenResponseException* refusal = FindTokenRefusal(e);
    // Both the error and its description must match, since "access_denied" alone could have
    // another cause for which the delegation advice would mislead.
    if (refusal && host::LowerAscii(refusal->Error()) == "access_denied" &&
        host::LowerAscii(refusal->Description()) == "requested client not authorized.") {
      logger->warn("API | ApiSetupWizard | Domain-wide delegation is not authorized | Domain={}",
                   domain);
      return WebApiResult(
          5025,
          "Google Workspace has not authorized this service account. Sign in to the Google Admin "
          "console as a super administrator, then select Security > Overview > API controls > "
          "Manage Domain Wide Delegation, add the client ID and OAuth scopes shown in the "
          "previous step, and retry.");
    }
    const std::string proxy = ConfiguredProxy();
    if (!proxy.empty() && IsRefusedConnection(e)) {
      logger->warn(
          "API | ApiSetupWizard | Configured proxy refused the connection | Domain={} | Proxy={}",
          domain, ProxyName(proxy));
      return WebApiResult(5025, "Cannot connect to the configured proxy (" + ProxyName(proxy) +
                                    "). Start the proxy service, or correct or clear the Proxy "
                                    "setting in appsettings.json, and retry.");
    }
    logger->error("API | ApiSetupWizard | WizardGrantAccess failed | Domain={} | {}", domain,
                  google::FullErrorText(e));
    return WebApiResult(5025, e.what());
  }
}

WebApiResult ApiSetupWizard::WizardGetUsers(const std::optional<std::string>& org_path) {
  TakeAddingDomainFlag();
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  if (!SessionContainKey(WizardUsers))
    return WebApiResult(5023, "Missing user information, please restart this wizard");
  try {
    // Turns the tree's made-up entries into filters: "NONE" selects users whose path is "/", and
    // "TOTAL" becomes an empty path that takes everyone. With no argument, only users without an
    // OrgPath are taken.
    std::optional<std::string> path = org_path;
    if (path == "NONE")
      path = "/";
    else if (path == "TOTAL")
      path = "";
    std::vector<WizardUserItem> items;
    for (const catalogue::BackupUser& user :
         GetSessionVal<std::vector<catalogue::BackupUser>>(WizardUsers)) {
      // The comparison is exact, so asking for "/Sales" leaves out a user in "/Sales/East".
      const bool taken = path ? (path->empty() || user.OrgPath == *path)
                              : (!user.OrgPath || user.OrgPath->empty());
      if (taken) {
        items.push_back(WizardUserItem{user.UserID, user.PrimaryEmail, user.IsSuspended,
                                       user.IsDeleted, user.FullName});
      }
    }
    return WebApiResult(200, "OK", items);
  } catch (const std::exception& e) {
    return WebApiResult(5026, e.what());
  }
}

WebApiResult ApiSetupWizard::WizardSaveUsers() {
  TakeAddingDomainFlag();
  if (std::optional<WebApiResult> refusal = CheckWizardAsync())
    return *refusal;
  const std::string list = RequestForm().Field("userList").value_or("");
  if (list.empty())
    return WebApiResult(5027, "You must select a user to back up.");
  // The list is kept as the text that was sent; InitDomain splits it at commas through HasIdIn.
  SetSession(WizardSelectedUsers, list);
  return WebApiResult(200, "OK");
}

}  // namespace web
