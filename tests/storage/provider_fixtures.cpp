#include "tests/storage/provider_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/Google/google_storage_provider.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/SMB/smb_storage_provider.h"
#include "storage/provider_commons.h"
#include "tests/support/test_servers.h"

// libsmbclient keeps a few process-wide allocations (talloc) for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtalloc.so\nleak:libsmbclient.so\nleak:libsamba\n";
}

namespace storage::fixtures {
namespace {

// Kept in the environment, so that the child processes of the crash tests write where their
// parent looks.
std::string LocalBase() {
  static const std::string base = [] {
    constexpr const char* kVariable = "RAROZURID_LOCAL_STORAGE_TESTS_BASE";
    if (const char* inherited = std::getenv(kVariable))
      return std::string(inherited);
    auto path = std::filesystem::temp_directory_path() /
                ("rarozurid-storage-tests-" + NewGuidHex().substr(0, 8));
    ::setenv(kVariable, path.c_str(), 1);
    return path.string();
  }();
  return base;
}

ProviderKind Local() {
  ProviderKind kind;
  kind.name = "Local";
  kind.make = [] {
    host::LocalProviderOptions options;
    options.BasePath = LocalBase();
    return std::make_unique<LocalStorageProvider>(&options);
  };
  kind.reports_free_space = true;
  kind.keeps_properties = true;
  return kind;
}

ProviderKind Smb() {
  ProviderKind kind;
  kind.name = "SMB";
  test_support::TestServer server("samba");
  if (!server.IsRunning())
    return kind;
  std::string node =
      server.Value("HOST") + ":" + server.Value("PORT") + "\\" + server.Value("SHARE");
  std::string user = server.Value("USER"), password = server.Value("PASSWORD");
  auto make = [node, user](std::string password) {
    // The provider keeps a pointer to its options, so each provider owns a copy.
    struct Owned : SMBStorageProvider {
      explicit Owned(std::unique_ptr<host::SMBProviderOptions> o)
          : SMBStorageProvider(o.get()), options(std::move(o)) {}
      std::unique_ptr<host::SMBProviderOptions> options;
    };
    auto options = std::make_unique<host::SMBProviderOptions>();
    options->Node = node;
    options->User = user;
    options->Password = password;
    return std::unique_ptr<IStorageProvider>(new Owned(std::move(options)));
  };
  kind.make = [make, password] { return make(password); };
  kind.make_with_bad_credentials = [make] { return make("wrong-Smb-password"); };
  kind.secrets = {password, "wrong-Smb-password"};
  return kind;
}

ProviderKind S3() {
  ProviderKind kind;
  kind.name = "S3";
  test_support::TestServer server("s3rver");
  if (!server.IsRunning())
    return kind;
  host::AmazonProviderOptions options;
  options.ServiceUrl = server.Value("URL");
  options.Bucket = server.Value("BUCKET");
  options.AccessKey = server.Value("ACCESS_KEY");
  options.SecretKey = server.Value("SECRET_KEY");
  kind.make = [options] { return std::make_unique<AmazonStorageProvider>(options); };
  auto bad = options;
  bad.AccessKey = "WRONGKEYID";
  bad.SecretKey = "Wrong-S3-Secret-Value";
  kind.make_with_bad_credentials = [bad] { return std::make_unique<AmazonStorageProvider>(bad); };
  kind.secrets = {bad.SecretKey};
  kind.delete_of_missing_succeeds = true;
  kind.keeps_properties = true;
  return kind;
}

ProviderKind Azure() {
  ProviderKind kind;
  kind.name = "Azure";
  test_support::TestServer server("azurite");
  if (!server.IsRunning())
    return kind;
  host::AzureProviderOptions options;
  options.ConnectionString = server.Value("CONNECTION_STRING");
  kind.make = [options] { return std::make_unique<AzureStorageProvider>(options); };
  auto bad = options;
  std::string key = server.Value("KEY");
  std::string wrong = "V3JvbmdBenVyZUtleVdyb25nQXp1cmVLZXlXcm9uZ0F6dXJlS2V5IQ==";
  bad.ConnectionString.replace(bad.ConnectionString.find(key), key.size(), wrong);
  kind.make_with_bad_credentials = [bad] { return std::make_unique<AzureStorageProvider>(bad); };
  kind.secrets = {key, wrong};
  kind.delete_of_missing_succeeds = true;
  kind.keeps_properties = true;
  return kind;
}

ProviderKind Gcs() {
  ProviderKind kind;
  kind.name = "GCS";
  test_support::TestServer server("fake-google");
  if (!server.IsRunning())
    return kind;
  std::ifstream in(server.Value("KEY_FILE"));
  std::string key((std::istreambuf_iterator<char>(in)), {});
  GoogleStorageProvider::SetServiceRoot(server.Value("BASE_URL"));
  GoogleStorageProvider::SetAcceptedTokenUris({server.Value("TOKEN_URI")});
  host::GoogleProviderOptions options;
  options.CredentialJsonBase64 = Base64Encode(key);
  options.Bucket = server.Value("BUCKET");
  kind.make = [options] { return std::make_unique<GoogleStorageProvider>(&options); };
  nlohmann::json stranger = nlohmann::json::parse(key);
  stranger["client_email"] = "stranger@nowhere.iam.gserviceaccount.com";
  auto bad = options;
  bad.CredentialJsonBase64 = Base64Encode(stranger.dump());
  kind.make_with_bad_credentials = [bad] { return std::make_unique<GoogleStorageProvider>(&bad); };
  kind.secrets = {"PRIVATE KEY",
                  nlohmann::json::parse(key).value("private_key", "").substr(40, 40)};
  kind.keeps_properties = true;
  return kind;
}

}  // namespace

std::vector<ProviderKind> AvailableProviders() {
  std::vector<ProviderKind> kinds;
  for (ProviderKind kind : {Local(), Smb(), S3(), Azure(), Gcs()}) {
    if (kind.make)
      kinds.push_back(kind);
  }
  return kinds;
}

std::vector<std::string> AllProviderNames() {
  return {"Local", "SMB", "S3", "Azure", "GCS"};
}

std::vector<std::string> NetworkProviderNames() {
  return {"SMB", "S3", "Azure", "GCS"};
}

ProviderKind Provider(const std::string& name) {
  for (auto& kind : AvailableProviders()) {
    if (kind.name == name)
      return kind;
  }
  return {};
}

std::string UniquePrefix() {
  static std::atomic<int> counter{0};
  return "t" + NewGuidHex().substr(0, 10) + "-" + std::to_string(counter++);
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int ServerPort(const std::string& kind) {
  return test_support::TestServer(kind == "S3"      ? "s3rver"
                                  : kind == "Azure" ? "azurite"
                                  : kind == "GCS"   ? "fake-google"
                                                    : "samba")
      .Port();
}

std::string ReadAll(Stream& stream) {
  std::string out;
  char buffer[65536];
  while (size_t n = stream.Read(buffer, sizeof buffer))
    out.append(buffer, n);
  return out;
}

}  // namespace storage::fixtures
