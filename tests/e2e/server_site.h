#pragma once
// An installation of the built server for one test: a folder beside the build's executable
// (so that a hard link reaches it; the server finds its settings beside its own path) holding
// the executable, appsettings.json (set up, local storage, every Google root at the fake
// server), logging.json (the system lines from Debug up, on the console too), the catalogue
// root and the storage folder. Domains are registered as the setup wizard leaves them: the
// record in domains.db9, the encrypted key file "jwt.json" in the domain's folder.
//
// The server runs a domain's backup at its crontab only. A start therefore preloads
// libfaketime with the wall clock set a little before a whole minute and the domain's crontab
// set to that minute of every hour; the monotonic clock stays real, so every wait of the server
// keeps its length. The fake clock stays within a minute of the real one, as the fake Google
// server wants for the tokens' times.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/domain_info.h"
#include "tests/e2e/server_process.h"
#include "tests/google/fake_google.h"

namespace e2e {

inline constexpr char kCataloguePassword[] = "e2e-catalogue-password";

class ServerSite {
 public:
  explicit ServerSite(const google_test::FakeGoogle& fake);
  // Removes the folder, unless the test failed: then it is kept and named for inspection.
  ~ServerSite();
  ServerSite(const ServerSite&) = delete;
  ServerSite& operator=(const ServerSite&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path Index() const { return folder_ / "index"; }
  std::filesystem::path Data() const { return folder_ / "data"; }

  // Registers the domain, its users (those of the fake's directory, every new one backed up)
  // and its key file; `edit` may change the record before it is stored.
  void AddDomain(const google_test::FakeDomain& domain,
                 const std::function<void(catalogue::DomainInfo&)>& edit = {});
  // Starts the server so that the domain's backup starts about `lead` after the start. A start
  // too slow for its lead (the schedule came after the minute) is stopped and made again with
  // twice the lead.
  std::unique_ptr<ServerProcess> StartBeforeBackup(const std::string& domain,
                                                   std::chrono::seconds lead,
                                                   size_t kill_at_line = 0);
  // The system log files (logs/Srv_*.log), joined.
  std::string SystemLog() const;

 private:
  void SetCrontab(const std::string& domain, const std::string& crontab);

  std::filesystem::path folder_;
  std::filesystem::path executable_;
};

}  // namespace e2e
