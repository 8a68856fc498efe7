/*
 * Sets up a temporary site for overview tests, with its own folders, settings, fixed time, domains
 * and signed-in sessions. OverviewSite replaces process-wide state, namely the options, the domain
 * cache and the engine clock, and its destructor undoes this, so two sites should not overlap in
 * one process. A test adds domains, obtains a session from SignIn and passes it to an Exchange,
 * which holds the request, the response and the context a handler works on. Parsed turns the
 * handler's result into JSON for comparison.
 */
#include "tests/web/support_overview_site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalogue/db_domains.h"
#include "catalogue/domain_info_cache.h"
#include "catalogue/ruv_key_val_storage.h"
#include "catalogue/system_user.h"
#include "globals/ruv_globals_catalogue.h"
#include "google/clock.h"
#include "host/ascii_text.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "web/api/domain_run_state.h"

namespace web_test {
namespace {

class FixedClock : public google::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() override { return now_; }
  // Returns at once, so code that waits on this clock does not slow a test; the time does not
  // advance either.
  void SleepFor(std::chrono::milliseconds, std::stop_token) override {}

 private:
  std::chrono::system_clock::time_point now_;
};

void ForgetDomainEntries(const std::string& domain) {
  catalogue::RuvKeyValStorage& store = host::RuvGlobalsCatalogue::KeyValStorage();
  // Entries are deleted under the name as given and in lower case; for a name already in lower
  // case the second delete just repeats the first.
  for (const std::string& key : {domain, host::LowerAscii(domain)})
    store.Del(catalogue::RuvKeyValStorage::BuildKey(catalogue::RuvVariables::NextBackupTimes, key));
  web::DomainRunState::Update(domain, 1);
}

}  // namespace

OverviewSite::OverviewSite(Options options) {
  namespace fs = std::filesystem;
  fs::create_directories(IndexPath());
  fs::create_directories(DataPath());
  nlohmann::json settings = {{"Setting", {{"IsInit", options.initialised}}},
                             {"Storage",
                              {{"IndexDBPath", IndexPath()},
                               {"EncryptPassword", "overview-test"},
                               {"Method", options.method},
                               {"LocalStorageOption", {{"BasePath", DataPath()}}}}}};
  const fs::path file = folder_.Path() / "appsettings.json";
  std::ofstream(file) << settings.dump();
  auto loaded = std::make_shared<host::OptionHelper>(file.string());
  loaded->LoadSettings();
  // The password is taken from the loaded options, so AddDomain opens the database with the same
  // value that code reading the options uses.
  password_ = loaded->StorageOption()->EncryptPassword;
  saved_options_ = host::RuvGlobals::Options;
  host::RuvGlobals::Options = loaded;
  // Clears domains cached by an earlier test before this site's own are added.
  catalogue::DomainInfoCache::Write({});
  // The engine clock is set to the instant of Now() in the local time zone, so engine code and
  // test expectations agree on the time wherever the test runs.
  jobs::EngineClock::Set(std::make_shared<FixedClock>(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          Now().ToInstant(host::LocalTimeZone()))));
}

OverviewSite::~OverviewSite() {
  // These entries live in process-wide storage and would outlast the temporary folder, so they are
  // removed for each domain that AddDomain recorded.
  for (const std::string& domain : domains_)
    ForgetDomainEntries(domain);
  host::RuvGlobalsCatalogue::KeyValStorage().Del(
      catalogue::RuvKeyValStorage::BuildKey(catalogue::RuvVariables::LowDiskSpaceWarning, ""));
  jobs::EngineClock::Set(nullptr);
  catalogue::DomainInfoCache::Write({});
  host::RuvGlobals::Options = saved_options_;
}

std::string OverviewSite::IndexPath() const {
  return (folder_.Path() / "index").string();
}

std::string OverviewSite::DataPath() const {
  return (folder_.Path() / "data").string();
}

const std::string& OverviewSite::Password() const {
  return password_;
}

// `edit` runs after the name is set and before the insert, so it can change any field of the row.
// A failed ASSERT returns from this function only; the test itself goes on unless it checks for
// that.
void OverviewSite::AddDomain(const std::string& domain,
                             const std::function<void(catalogue::DomainInfo&)>& edit) {
  catalogue::DomainInfo info;
  info.SetDomain(domain);
  if (edit)
    edit(info);
  catalogue::DBDomains domains(IndexPath(), password_);
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  ASSERT_GT(domains.InsertDomain(info), 0) << domains.LastErrorMsg();
  domains.CloseDB();
  // Recorded only once the insert has succeeded, for the cleanup in the destructor.
  domains_.push_back(domain);
  ASSERT_FALSE(host::RuvGlobalsCatalogue::GetDomainList(true).empty());
}

std::shared_ptr<web::Session> OverviewSite::SignIn(catalogue::SystemUserRole role,
                                                   const std::string& current,
                                                   std::vector<std::string> domains,
                                                   const std::string& name) {
  catalogue::SystemUser user;
  user.UID = 7;
  user.Uname = name;
  user.Email = "jane@" + current;
  user.Role = role;
  user.Domains = std::vector<catalogue::OptionalText>(domains.begin(), domains.end());
  std::shared_ptr<web::Session> session = sessions_.Create();
  session->Set(host::RuvGlobals::SS_CurrentUser, user);
  session->Set(host::RuvGlobals::SS_CurrentDomain, current);
  session->Set(host::RuvGlobals::SS_EncryptionKey, std::string(kFormKey));
  return session;
}

// 10:00 local time on 12 June 2024, the same day that LocalToday uses for history rows, so both
// sets of test data line up.
host::DateTime OverviewSite::Now() {
  using namespace std::chrono;
  host::DateTime now;
  now.clock = date::local_days{date::year{2024} / 6 / 12} + hours(10);
  now.kind = host::DateTimeKind::Local;
  return now;
}

// Fractions and negative values work: 1.5 gives 10:01:30 and -30 gives 09:30. Anything finer than
// a tick is cut off.
host::DateTime OverviewSite::NowPlusMinutes(double minutes) {
  host::DateTime at = Now();
  at.clock += std::chrono::duration_cast<host::DateTime::Ticks>(
      std::chrono::duration<double, std::ratio<60>>(minutes));
  return at;
}

// The request is completed inside the initializer list because context_ is constructed from it. A
// null session leaves the Cookie header out, which makes the request anonymous.
Exchange::Exchange(OverviewSite& site, std::string method, std::string target, std::string body,
                   const std::shared_ptr<web::Session>& session)
    : request_([&] {
        web::HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.body = std::move(body);
        request.remote_endpoint = "192.0.2.7:50000";
        if (session)
          request.headers.emplace(
              "Cookie", std::string(web::SessionStore::kCookieName) + "=" + session->Id());
        return request;
      }()),
      context_(request_, response_, site.Sessions()) {}

// Text that is not valid JSON makes parse throw, which fails the test.
nlohmann::json Parsed(const web::WebApiResult& result) {
  return nlohmann::json::parse(result.ToJson());
}

}  // namespace web_test
