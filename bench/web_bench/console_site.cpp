/*
 * Builds a working console in a scratch folder and runs its web server in this process. The
 * constructor goes through logging, settings and seeding in that order, because Seed reads the
 * catalogue path and password from the global options that LoadSettings publishes. Seeding stores
 * one domain and then the accounts, closing each store when done. Start can then bring the server
 * up on that data, and Stop or the destructor takes it down. Most failures on the way surface as
 * exceptions.
 */
#include "bench/web_bench/console_site.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "catalogue/domain_info_cache.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/logging_configuration.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "web/crypto/crypto_string.h"
#include "web/crypto/password_hash.h"
#include "web/web_server_helper.h"

namespace web_bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCataloguePassword = "web-bench-catalogue";

nlohmann::json FileTarget(const fs::path& file) {
  return {{"type", "AsyncWrapper"},
          {"target",
           {{"wrappedFile",
             {{"type", "File"},
              {"fileName", file.string()},
              {"layout", "${date} | ${level:uppercase=true:padding=-5} | ${message}"}}}}}};
}

void ConfigureLogging(const fs::path& folder) {
  nlohmann::json file = {
      {"spdlog",
       {{"autoreload", false},
        {"throwConfigExceptions", true},
        {"targets",
         {{"System", FileTarget(folder / "logs" / "Srv_${shortdate}.log")},
          {"Web", FileTarget(folder / "logs" / "Web_${shortdate}.log")}}},
        {"rules", nlohmann::json::array(
                      {{{"logger", "SysLogger"}, {"minLevel", "Info"}, {"writeTo", "System"}},
                       {{"logger", "WebServer"}, {"minLevel", "Info"}, {"writeTo", "Web"}}})}}}};
  fs::create_directories(folder / "logs");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Configure reads it.
  std::ofstream(folder / "logging.json") << file.dump(2);
  host::LoggingConfiguration::Configure(folder / "logging.json");
}

void LoadSettings(const fs::path& folder) {
  // Port 0 lets the system choose a free port, which is why Start has to ask the server for the
  // real one.
  nlohmann::json settings = {
      {"Setting", {{"IsInit", true}, {"Port", 0}, {"SSL", false}}},
      {"Storage",
       {{"IndexDBPath", (folder / "index").string()}, {"EncryptPassword", kCataloguePassword}}}};
  fs::create_directories(folder / "index");
  std::ofstream(folder / "appsettings.json") << settings.dump(2);
  auto options = std::make_shared<host::OptionHelper>((folder / "appsettings.json").string());
  options->LoadSettings();
  // Process-wide: Seed here and the benchmark rows read their catalogue path and password through
  // this pointer.
  host::RuvGlobals::Options = options;
}

}  // namespace

ConsoleSite::ConsoleSite(const fs::path& folder, int accounts) : folder_(folder) {
  ConfigureLogging(folder_);
  LoadSettings(folder_);
  Seed(accounts);
}

ConsoleSite::~ConsoleSite() {
  try {
    Stop();
  } catch (...) {
    // The stop's failure was reported by an explicit Stop, where there was one.
  }
}

std::string ConsoleSite::Email(int account) {
  return account == 0 ? std::string("admin@") + kDomain
                      : "user" + std::to_string(account) + "@" + kDomain;
}

void ConsoleSite::Seed(int accounts) {
  const std::string root = host::RuvGlobals::Options->StorageOption()->IndexDBPath;
  const std::string password = host::RuvGlobals::Options->StorageOption()->EncryptPassword;
  {
    catalogue::DomainInfo info;
    info.SetDomain(std::string(kDomain));
    catalogue::DBDomains domains(root, password);
    if (!domains.OpenDB() || domains.InsertDomain(info) <= 0)
      throw std::runtime_error("the domain could not be stored: " + domains.LastErrorMsg());
    domains.CloseDB();
    catalogue::DomainInfoCache::Write({});
    // An empty list stops the set-up here, before any time is spent on hashing and accounts.
    if (host::RuvGlobalsCatalogue::GetDomainList(true).empty())
      throw std::runtime_error("the domain list is empty");
  }
  const auto start = std::chrono::steady_clock::now();
  // Hashed once and shared by all accounts, since hashing is slow on purpose. At 200 ms a hash,
  // 1,000 accounts would otherwise take 200 s to seed. The same single run supplies the time that
  // HashMilliseconds returns.
  const std::string hash = web::PasswordHash::Hash(kPassword);
  hash_ms_ =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  catalogue::DBSysAdmin store(root, password);
  if (!store.OpenDB())
    throw std::runtime_error("the accounts catalogue could not be opened: " + store.LastErrorMsg());
  for (int i = 0; i < accounts; ++i) {
    catalogue::SystemUser account;
    account.Uname = i == 0 ? std::string("Administrator") : "Bench User " + std::to_string(i);
    account.Email = Email(i);
    account.Salt = web::CryptoString::GetRndSalt();
    account.Password = hash;
    // Account 0 keeps the default role and gets no domain list. Of the others, odd numbers become
    // DomainAdmin and even ones DomainOperator, so accounts 1 and 2 differ in role.
    if (i > 0) {
      account.Role = i % 2 ? catalogue::SystemUserRole::DomainAdmin
                           : catalogue::SystemUserRole::DomainOperator;
      account.Domains = std::vector<catalogue::OptionalText>{std::string(kDomain)};
    }
    if (!store.InsertUpdateSysUser(account))
      throw std::runtime_error("account " + std::to_string(i) +
                               " could not be stored: " + store.LastErrorMsg());
  }
  store.CloseDB();
}

int ConsoleSite::Start() {
  server_ = std::make_unique<web::WebServerHelper>();
  server_->StartWebServerAsync();
  return server_->Port();
}

// Can be called again: once server_ is reset, a second call does nothing. If stopping throws,
// server_ is kept and the destructor tries once more, dropping any exception.
void ConsoleSite::Stop() {
  if (server_)
    server_->StopWebServerAsync();
  server_.reset();
}

}  // namespace web_bench
