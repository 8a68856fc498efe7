#pragma once
// An installation of the built server that serves the web console: a ServerSite whose settings
// also name the console's own address (from which reset links are built) and the outside
// password-recovery service, with console accounts stored in sysadmin.db9 as the server stores
// them. Seeded passwords use a small PBKDF2 count so that seeding and sign-ins stay quick.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_enums.h"
#include "tests/e2e/server_site.h"

namespace e2e {

struct ConsoleAccount {
  std::string Name;
  std::string Email;
  std::string Password;
  catalogue::SystemUserRole Role = catalogue::SystemUserRole::DomainOperator;
  std::vector<std::string> Domains;
};

class ConsoleSite {
 public:
  // `service_base_url`: the recovery service's origin (with a path, a channel of the endpoint).
  ConsoleSite(const google_test::FakeGoogle& fake, const std::string& service_base_url);

  ServerSite& Site() { return site_; }
  // http://127.0.0.1:<the console's port>
  std::string Url() const;
  // Stored in order: the first one added is the first account (key 1).
  void AddAccounts(const std::vector<ConsoleAccount>& accounts);
  // Starts the server and waits until its console port takes connections; none (a test
  // failure, the server's output with it) when the server ends or the bound passes first.
  std::unique_ptr<ServerProcess> Start(std::chrono::seconds bound);

 private:
  ServerSite site_;
  int port_ = 0;
};

}  // namespace e2e
