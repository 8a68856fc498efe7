/*
 * Gives account tests a temporary site: settings and databases in a scratch folder, stored
 * accounts and domains, and browsers that hold a session id. The constructor swaps the
 * process-wide options for its own and the destructor puts the old ones back. Tests add domains
 * and accounts, sign a browser in directly or through an operation, then send requests with Call
 * or Route. Both build the request from the browser and write a returned session cookie back to
 * it, so successive calls continue one session.
 */
#include "tests/web/accounts_fixture.h"

#include <filesystem>
#include <fstream>

#include "catalogue/db_sys_admin.h"
#include "docdb/document/bson_document.h"
#include "docdb/engine/zolt_engine.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/ascii_text.h"
#include "host/ruv_globals.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "web/crypto/password_hash.h"

namespace web::accounts_test {

// The result has four fields joined by '$': scheme, rounds, salt and a 32-byte derived key, the
// last two in Base64. The salt is fixed, so equal password and rounds give equal text, and the
// caller sets the cost through rounds.
std::string CheapHash(const std::string& password, int rounds) {
  const std::string salt = "fixture-salt-16b";
  return "pbkdf2-sha256$" + std::to_string(rounds) + "$" + storage::Base64Encode(salt) + "$" +
         storage::Base64Encode(Pbkdf2Sha256(password, salt, rounds, 32));
}

// The current options are saved in the initializer list, before LoadSettings replaces them. The
// index folder has to exist before a database is opened in it.
AccountsFixture::AccountsFixture() : saved_options_(host::RuvGlobals::Options) {
  std::filesystem::create_directory(folder_.Path() / "index");
  LoadSettings(R"("ConsoleUrl": "https://console.example:2000/")");
  ClearDomainCache();
}

AccountsFixture::~AccountsFixture() {
  ClearDomainCache();
  host::RuvGlobals::Options = saved_options_;
}

// The domain list is cached in process-wide storage, not in the fixture's folder, so it would
// otherwise carry over from one test to the next.
void AccountsFixture::ClearDomainCache() {
  host::RuvGlobalsCatalogue::KeyValStorage().Del(
      catalogue::RuvKeyValStorage::BuildKey(catalogue::RuvVariables::AllDomains, ""));
}

std::string AccountsFixture::Root() const {
  return (folder_.Path() / "index").string();
}

// The argument is raw JSON members without a leading comma, for example "A": 1, which is placed
// after IsInit; an empty argument adds no comma. Each call rewrites the file and replaces the
// whole options object, so members from an earlier call are gone.
void AccountsFixture::LoadSettings(const std::string& setting_members) {
  auto path = folder_.Path() / "appsettings.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before OptionHelper reads it.
  std::ofstream(path) << R"({"Setting": {"IsInit": true)"
                      << (setting_members.empty() ? "" : ", " + setting_members)
                      << R"(}, "Storage": {"IndexDBPath": ")" << Root() << R"("}})";
  auto options = std::make_shared<host::OptionHelper>(path.string());
  options->LoadSettings();
  host::RuvGlobals::Options = options;
}

// Rows go straight into the domain database through the engine, opened with the password from the
// current options. Because this bypasses the catalogue classes, the cached list must be dropped
// afterwards or readers could keep the old one.
void AccountsFixture::AddDomains(const std::vector<std::string>& names) {
  docdb::EngineSettings settings;
  settings.Filename = Root() + "/domains.db9";
  settings.Password = host::RuvGlobals::Options->StorageOption()->EncryptPassword;
  docdb::ZoltEngine engine(settings);
  std::vector<docdb::BsonDocument> rows;
  for (const std::string& name : names)
    rows.push_back(docdb::BsonDocument{{"Domain", name}, {"TotalUsed", int64_t{0}}});
  engine.Insert("DomainInfo", docdb::FromVector(std::move(rows)), docdb::BsonAutoId::Int32);
  ClearDomainCache();
}

// Writes the account, then reads it back so that the caller gets the record as stored. The checks
// are EXPECT because the ASSERT macros need a function returning void; if the read gives nothing,
// the failure is recorded and the unsaved record is returned.
catalogue::SystemUser AccountsFixture::AddAccount(const std::string& email,
                                                  catalogue::SystemUserRole role,
                                                  const std::vector<std::string>& domains,
                                                  const std::string& stored_password, bool active) {
  catalogue::SystemUser account;
  account.Email = email;
  account.Uname = "Name of " + email;
  account.Salt = kSalt;
  account.Password = stored_password;
  account.Role = role;
  account.Domains = std::vector<catalogue::OptionalText>(domains.begin(), domains.end());
  account.IsActived = active;
  catalogue::DBSysAdmin accounts(Root(),
                                 host::RuvGlobals::Options->StorageOption()->EncryptPassword);
  EXPECT_TRUE(accounts.OpenDB()) << accounts.LastErrorMsg();
  EXPECT_TRUE(accounts.InsertUpdateSysUser(account)) << accounts.LastErrorMsg();
  std::optional<catalogue::SystemUser> stored = accounts.UIGetSysUser(email);
  accounts.CloseDB();
  EXPECT_TRUE(stored) << email;
  return stored.value_or(account);
}

std::optional<catalogue::SystemUser> AccountsFixture::Stored(const std::string& email) {
  catalogue::DBSysAdmin accounts(Root(),
                                 host::RuvGlobals::Options->StorageOption()->EncryptPassword);
  accounts.OpenDB();
  std::optional<catalogue::SystemUser> stored = accounts.UIGetSysUser(email);
  accounts.CloseDB();
  return stored;
}

// Builds the session directly, without a login request. If the account is not stored, the ASSERT
// returns early and the browser keeps its previous session id.
void AccountsFixture::SignIn(Browser& browser, const std::string& email, const std::string& domain,
                             const std::vector<std::string>& all_domains) {
  std::optional<catalogue::SystemUser> user = Stored(email);
  ASSERT_TRUE(user) << email;
  // The session's copy of the user carries neither salt nor password; the stored account is
  // untouched.
  user->Salt.reset();
  user->Password.reset();
  // Only a system administrator is given all_domains; other roles keep the domains stored with the
  // account.
  if (user->Role == catalogue::SystemUserRole::SystemAdmin)
    user->Domains = std::vector<catalogue::OptionalText>(all_domains.begin(), all_domains.end());
  std::shared_ptr<Session> session = sessions_.Create();
  session->Set(host::RuvGlobals::SS_CurrentUser, *user);
  session->Set(host::RuvGlobals::SS_CurrentDomain, domain);
  session->Set(host::RuvGlobals::SS_EncryptionKey, std::string(32, 'K'));
  sessions_.SetOwner(session, host::LowerAscii(email));
  browser.session_id = session->Id();
}

std::shared_ptr<Session> AccountsFixture::SessionOf(const Browser& browser) {
  return sessions_.Find(browser.session_id);
}

// The services point at the fixture's own members, so limits and reset keys build up over the
// calls of one test, and the fixture must outlive the result.
AccountServices AccountsFixture::Services() {
  AccountServices services;
  services.throttle = &throttle_;
  services.recovery_limit = &recovery_limit_;
  services.reset_keys = &reset_keys_;
  services.derivations = &derivations_;
  return services;
}

namespace {

HttpRequest BrowserRequest(const Browser& browser, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.target = "/api/account/Test";
  request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  // A browser without a session id sends no Cookie header, like a first visit.
  if (!browser.session_id.empty())
    request.headers.emplace("Cookie",
                            std::string(SessionStore::kCookieName) + "=" + browser.session_id);
  request.body = body;
  request.remote_endpoint = browser.remote;
  return request;
}

void KeepCookie(Browser& browser, const HttpResponse& response) {
  std::string cookie = response.Get("Set-Cookie");
  // An answer that sets no cookie leaves the browser's session id as it was.
  if (!cookie.empty())
    browser.session_id = CookieValue(cookie, SessionStore::kCookieName);
}

}  // namespace

WebApiResult AccountsFixture::Call(Browser& browser,
                                   const std::function<WebApiResult(ApiAccounts&)>& operation) {
  HttpRequest request = BrowserRequest(browser, "");
  HttpResponse response;
  RequestContext context(request, response, sessions_);
  // The lambda ends the life of the ApiAccounts object before the cookie is read from the
  // response.
  WebApiResult result = [&] {
    ApiAccounts api(&context, Services());
    return operation(api);
  }();
  KeepCookie(browser, response);
  return result;
}

WebApiResult AccountsFixture::Route(Browser& browser, WebApiResult (*route)(RequestContext&),
                                    const std::string& body, HttpResponse* response) {
  HttpRequest request = BrowserRequest(browser, body);
  HttpResponse own;
  // Binding to the caller's response, when one is given, lets the test inspect the headers the
  // route set.
  HttpResponse& answer = response ? *response : own;
  RequestContext context(request, answer, sessions_);
  WebApiResult result = route(context);
  KeepCookie(browser, answer);
  return result;
}

}  // namespace web::accounts_test
