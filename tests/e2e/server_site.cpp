/*
 * Lays out a private installation of the server, seeds its databases directly through the
 * catalogue classes, and starts the executable under a faked wall clock so that an hourly cron
 * entry fires soon after. AddDomain has to come before StartBeforeBackup, because SetCrontab looks
 * the domain up and changes its row. Databases are closed again before a server is started on the
 * same index folder. The settings and the seeding code use one password constant, and they must
 * keep agreeing on it.
 */
#include "tests/e2e/server_site.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/e2e/site_files.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json Settings(const google_test::FakeGoogle& fake, const fs::path& index, const fs::path& data) {
  const std::string base = fake.BaseUrl() + "/";
  return {
      {"Setting",
       {{"IsInit", true}, {"Port", SiteFiles::FreePort()}, {"Proxy", ""}, {"BackupThreads", 8}}},
      {"Storage",
       {{"IndexDBPath", index.string()},
        {"EncryptPassword", kCataloguePassword},
        {"Method", 0},
        {"IsCompress", true},
        {"LocalStorageOption", {{"BasePath", data.string()}}}}},
      {"GoogleEndpoints",
       {{"DirectoryRoot", base},
        {"DriveRoot", base},
        {"GmailRoot", base},
        {"CalendarRoot", base},
        {"PeopleRoot", base},
        {"TasksRoot", base},
        {"StorageRoot", base},
        {"BatchRoot", base},
        {"TokenUris", json::array({fake.TokenUri()})}}}};
}

// Local time, because the texts end up in the crontab, in FAKETIME and in the comparison with the
// server's log line, and these must share one time zone. The formatted text has to fit in 63
// characters; the longest used here has 20.
std::string LocalText(std::chrono::system_clock::time_point at, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

// Must run inside a test, since the folder takes its name from the current test and the process
// id.
ServerSite::ServerSite(const google_test::FakeGoogle& fake) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      "e2e-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name();
  // A slash would nest folders: a test named "Cancels/SIGTERM" gives "Cancels-SIGTERM".
  std::replace(name.begin(), name.end(), '/', '-');  // parameterised names
  folder_ = fs::path(RAROZURID_EXECUTABLE).parent_path() / name;
  // Leftovers of an earlier process with the same id must go first, because creating the hard link
  // fails when its name exists.
  fs::remove_all(folder_);
  fs::create_directories(Index());
  fs::create_directories(Data());
  executable_ = folder_ / "RarOzurid";
  fs::create_hard_link(RAROZURID_EXECUTABLE, executable_);
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before a server can read it.
  std::ofstream(folder_ / "appsettings.json") << Settings(fake, Index(), Data()).dump(2);
  std::ofstream(folder_ / "logging.json") << SiteFiles::LoggingConfiguration();
}

ServerSite::~ServerSite() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "The server's folder is kept: " << folder_ << "\n";
    return;
  }
  // The error code overload does not throw on a file system error, which would end the process
  // from within a destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// A failed ASSERT leaves only this function, so the caller's test goes on with the failure
// recorded.
void ServerSite::AddDomain(const google_test::FakeDomain& domain,
                           const std::function<void(catalogue::DomainInfo&)>& edit) {
  catalogue::DomainInfo info;
  info.SetDomain(domain.Name);
  info.AdminEmail = domain.AdminEmail;
  // Relative to the index folder: the key is written below to Index() joined with this path.
  // `edit` runs afterwards, so a changed path is followed there too.
  info.JwtJsonFile = info.Domain() + "/jwt.json";
  info.Retentions = -1;
  if (edit)
    edit(info);
  catalogue::DBDomains domains(Index().string(), kCataloguePassword);
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  ASSERT_GT(domains.InsertDomain(info), 0) << domains.LastErrorMsg();
  domains.CloseDB();

  // Users directly in the root unit are the directory's own; the root unit backs up new ones.
  catalogue::DBDomainUsers users(Index().string(), info.Domain(), kCataloguePassword);
  // Exactly one row must change: the root unit has to exist once the database is open, as nothing
  // here inserts it.
  ASSERT_TRUE(users.OpenDB()) << users.LastErrorMsg();
  ASSERT_EQ(users.Update("BackupUserOrgUnit", "IsAutoBackup = true", "OrgPath = @0",
                         {docdb::BsonValue(catalogue::DBDomainUsers::kRootOrgPath)}),
            1);
  users.CloseDB();

  ASSERT_TRUE(storage::MirtFileHelper().MirtWriteJwtContentAsync(
      domain.KeyJson, (Index() / info.JwtJsonFile.value()).string()));
}

void ServerSite::SetCrontab(const std::string& domain, const std::string& crontab) {
  catalogue::DBDomains domains(Index().string(), kCataloguePassword);
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  std::optional<catalogue::DomainInfo> info = domains.GetDomainInfo(domain);
  ASSERT_TRUE(info) << domain;
  // EXPECT rather than ASSERT, so that the database is closed even when the update fails.
  EXPECT_EQ(domains.UpdateDomain(info->UID, {{"BakCrontab", crontab}}), 1)
      << domains.LastErrorMsg();
  domains.CloseDB();
}

// Null only when the clock library is missing; otherwise the caller gets the process even if a
// failure was recorded. The lead must be positive, since doubling zero would never reach the limit
// that ends the loop.
std::unique_ptr<ServerProcess> ServerSite::StartBeforeBackup(const std::string& domain,
                                                             std::chrono::seconds lead,
                                                             size_t kill_at_line) {
  const std::string library = RAROZURID_FAKETIME_LIBRARY;
  if (library.empty() || !fs::exists(library)) {
    ADD_FAILURE() << "libfaketime is missing (scripts/install-deps installs faketime)";
    return nullptr;
  }
  using namespace std::chrono;
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (;; lead *= 2) {
    // The first whole minute at least `lead` away; the fake clock starts `lead` before it.
    const auto fire = ceil<minutes>(system_clock::now() + lead);
    const std::string crontab = LocalText(fire, "%M") + " * * * *";
    SetCrontab(domain, crontab);
    ServerStart start;
    start.executable = executable_;
    start.kill_at_line = kill_at_line;
    // The @ makes the clock start at the given time and run on. The ASAN_OPTIONS entry replaces
    // the inherited one, so the inherited options are copied in front of the added one.
    start.environment = {
        "LD_PRELOAD=" + library,
        "FAKETIME=" + LocalText(fire - lead, "@%Y-%m-%d %H:%M:%S"),
        "FAKETIME_DONT_FAKE_MONOTONIC=1",
        // The sanitizer runtime wants to be first; the preloaded clock goes first all the same.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0",
    };
    auto server = std::make_unique<ServerProcess>(start);
    // The text stops before the time, so a schedule for the wrong hour is found as well and can be
    // told from no schedule at all.
    const std::string scheduled = "Scheduler started with cron '" + crontab + "', next run: ";
    std::optional<std::string> line = server->WaitForLine(
        [&](const std::string& text) { return text.find(scheduled) != std::string::npos; },
        seconds(60));
    // A server that ended first (killed at its line) or never scheduled is the caller's to see.
    if (!line || line->find(scheduled + LocalText(fire, "%Y-%m-%d %H:%M:%S")) != std::string::npos)
      return server;
    // A start slower than the lead finds the minute gone and waits an hour: again, with more.
    if (lead >= seconds(30)) {
      ADD_FAILURE() << "the schedule missed its minute even with " << lead.count()
                    << " s of lead:\n"
                    << server->Output();
      return server;
    }
    // The old process has to end before the next round, which changes the same catalogue and
    // starts a server on the same port.
    server->Signal(SIGTERM);
    server->WaitExit(seconds(60));
  }
}

// Without a logs folder the error code makes the iteration empty and the result an empty string.
// The files are joined in directory order, which need not be the order of time.
std::string ServerSite::SystemLog() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_ / "logs", ec)) {
    if (entry.path().filename().string().starts_with("Srv_"))
      text += SiteFiles::ReadText(entry.path());
  }
  return text;
}

}  // namespace e2e
