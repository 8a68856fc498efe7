/*
 * Prepares an installed server for console tests, then starts it and polls its port. The
 * constructor rewrites appsettings.json, keeping the port it finds there, and accounts go straight
 * into the catalogue with their passwords already hashed. Accounts are to be added before Start,
 * which launches the executable from that same folder. Failures are reported through gtest, and
 * Start also returns null.
 */
#include "tests/e2e/console_site.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalogue/db_sys_admin.h"
#include "storage/Azure/azure_shared_key_signer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The server reads the count from the stored text; it writes 600,000 itself.
constexpr int kSeedRounds = 1000;

// The server's stored form: "pbkdf2-sha256$<count>$<Base64 salt>$<Base64 key>".
std::string HashPassword(const std::string& password) {
  // The strings serve as byte buffers that OpenSSL fills in place. The salt is drawn anew on each
  // call, so equal passwords give different stored texts.
  std::string salt(16, '\0');
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) !=
          1 ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kSeedRounds, EVP_sha256(),
                        static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    ADD_FAILURE() << "the password derivation failed";
    return "";
  }
  return "pbkdf2-sha256$" + std::to_string(kSeedRounds) + "$" + storage::Base64Encode(salt) + "$" +
         storage::Base64Encode(key);
}

// Makes a single loopback connection and closes it without sending anything; a refusal just means
// the server is not listening yet.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

ConsoleSite::ConsoleSite(const google_test::FakeGoogle& fake, const std::string& service_base_url)
    : site_(fake) {
  const fs::path file = site_.Folder() / "appsettings.json";
  json settings = json::parse(std::ifstream(file));
  json& setting = settings["Setting"];
  // Must come before Url(), which builds the address from port_.
  port_ = setting["Port"].get<int>();
  setting["ConsoleUrl"] = Url();
  setting["ServiceBaseUrl"] = service_base_url;
  // The temporary stream closes at the end of this statement, so the settings are on file before
  // the constructor returns.
  std::ofstream(file, std::ios::trunc) << settings.dump(2);
}

std::string ConsoleSite::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ConsoleSite::AddAccounts(const std::vector<ConsoleAccount>& accounts) {
  catalogue::DBSysAdmin catalogue(site_.Index().string(), kCataloguePassword);
  // A failed ASSERT leaves only this function, so callers have to check for a fatal failure
  // themselves.
  ASSERT_TRUE(catalogue.OpenDB()) << catalogue.LastErrorMsg();
  for (const ConsoleAccount& account : accounts) {
    catalogue::SystemUser user;
    user.Uname = account.Name;
    user.Email = account.Email;
    user.Password = HashPassword(account.Password);
    user.Role = account.Role;
    user.Domains =
        std::vector<catalogue::OptionalText>(account.Domains.begin(), account.Domains.end());
    ASSERT_TRUE(catalogue.InsertUpdateSysUser(user)) << account.Email;
  }
  catalogue.CloseDB();
}

std::unique_ptr<ServerProcess> ConsoleSite::Start(std::chrono::seconds bound) {
  ServerStart start;
  start.executable = site_.Folder() / "RarOzurid";
  auto server = std::make_unique<ServerProcess>(start);
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!Accepts(port_)) {
    // A zero wait only polls; a status here means the process has exited, so there is no point in
    // using up the bound.
    if (server->WaitExit(std::chrono::seconds(0))) {
      ADD_FAILURE() << "the server ended before its console answered on port " << port_ << ":\n"
                    << server->Output();
      return nullptr;
    }
    // Checked after a connection attempt, so even a zero bound gets one try.
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "nothing answers on port " << port_ << " after " << bound.count() << " s:\n"
                    << server->Output();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return server;
}

}  // namespace e2e
