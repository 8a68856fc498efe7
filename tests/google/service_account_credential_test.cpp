// Key file checks, the JWT-bearer exchange against the fake token endpoint, token caching and
// renewal on the injected clock, one renewal at a time, and the token kept to trusted hosts.
#include "google/service_account_credential.h"

#include <gtest/gtest.h>

#include <thread>

#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/google_service.h"
#include "google/service_account_credential_factory.h"
#include "tests/google/fake_google.h"

namespace google {
namespace {

using google_test::FakeClock;
using google_test::FakeGoogle;
using nlohmann::json;

const std::vector<std::string> kDrive = {"https://www.googleapis.com/auth/drive"};

class CredentialTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.UseFakeEndpoints(); }

  json Key() { return json::parse(fake_.KeyJson()); }

  size_t TokenRequests(int64_t since, const std::string& user) {
    return fake_.Log(since, user, "^/token$").size();
  }

  FakeGoogle fake_;
};

TEST_F(CredentialTest, KeyFileChecks) {
  json good = Key();
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string message;
  } cases[] = {
      {"type with capitals", [](json& k) { k["type"] = "Service_Account"; },
       "Credential JSON must describe a service account."},
      {"no type", [](json& k) { k.erase("type"); },
       "Credential JSON must describe a service account."},
      {"no key, no token uri",
       [](json& k) {
         k.erase("private_key");
         k.erase("token_uri");
       },
       "Service-account JSON is missing 'private_key'."},
      {"blank e-mail", [](json& k) { k["client_email"] = "  \t"; },
       "Service-account JSON is missing 'client_email'."},
      {"foreign token endpoint", [](json& k) { k["token_uri"] = "https://attacker.example/token"; },
       "The credential must use a Google OAuth token endpoint."},
      {"unreadable key",
       [](json& k) {
         k["private_key"] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
       },
       "Service-account JSON has a 'private_key' that is not a PEM RSA private key."},
      {"number for a text", [](json& k) { k["client_email"] = 42; },
       "The JSON value of 'client_email' could not be converted to a string."},
  };
  for (const auto& c : cases) {
    json key = good;
    c.edit(key);
    try {
      ServiceAccountCredentialFactory::Create(key.dump(), std::nullopt, kDrive, nullptr);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidDataException& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  try {
    ServiceAccountCredentialFactory::Create("null", std::nullopt, kDrive, nullptr);
    ADD_FAILURE() << "null accepted";
  } catch (const InvalidDataException& e) {
    EXPECT_STREQ(e.what(), "Service-account JSON is empty.");
  }
  EXPECT_THROW(ServiceAccountCredentialFactory::Create("{not json", std::nullopt, kDrive, nullptr),
               InvalidDataException);
  // A key cut off inside its private key: the error names the byte, never the text read.
  std::string cut = Key().dump();
  cut.resize(cut.find("PRIVATE KEY") + 20);
  try {
    ServiceAccountCredentialFactory::Create(cut, std::nullopt, kDrive, nullptr);
    ADD_FAILURE() << "a cut key accepted";
  } catch (const InvalidDataException& e) {
    EXPECT_EQ(std::string(e.what()).find("PRIVATE"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not valid JSON (byte "), std::string::npos) << e.what();
  }
}

TEST_F(CredentialTest, UniverseDomainOnlyWhenNotBlank) {
  json key = Key();
  key["universe_domain"] = "   ";
  auto blank = ServiceAccountCredentialFactory::Create(key.dump(), std::nullopt, kDrive, nullptr);
  EXPECT_FALSE(blank->Settings().universe_domain);
  key["UNIVERSE_DOMAIN"] = "example.universe";  // names are matched without regard to case
  key.erase("universe_domain");
  auto set = ServiceAccountCredentialFactory::Create(key.dump(), std::nullopt, kDrive, nullptr);
  EXPECT_EQ(set->Settings().universe_domain, "example.universe");
}

TEST_F(CredentialTest, TokenIsCachedAndRenewedFiveMinutesBeforeExpiry) {
  std::string user = fake_.NewUser();
  auto clock = std::make_shared<FakeClock>();
  auto credential = ServiceAccountCredentialFactory::Create(fake_.KeyJson(), user, kDrive, nullptr);
  credential->SetClock(clock);
  int64_t since = fake_.Seq();
  std::string first = credential->GetAccessToken();
  EXPECT_EQ(credential->GetAccessToken(), first);
  clock->Advance(std::chrono::seconds(3599 - 300 - 2));
  EXPECT_EQ(credential->GetAccessToken(), first);
  EXPECT_EQ(TokenRequests(since, user), 1u);
  clock->Advance(std::chrono::seconds(3));
  std::string second = credential->GetAccessToken();
  EXPECT_NE(second, first);
  EXPECT_EQ(TokenRequests(since, user), 2u);
}

TEST_F(CredentialTest, ConcurrentCallersShareOneRenewal) {
  std::string user = fake_.NewUser();
  auto credential = ServiceAccountCredentialFactory::Create(fake_.KeyJson(), user, kDrive, nullptr);
  int64_t since = fake_.Seq();
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] { tokens[i] = credential->GetAccessToken(); });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& t : tokens)
    EXPECT_EQ(t, tokens[0]);
  EXPECT_EQ(TokenRequests(since, user), 1u);
}

TEST_F(CredentialTest, RefusalsCarryGooglesErrorAndDescription) {
  struct Case {
    std::string name;
    std::string user;
    std::vector<std::string> scopes;
    long status;
    std::string error;
    std::string description;
  } cases[] = {
      {"unknown user", "nobody@example.com", kDrive, 400, "invalid_grant",
       "Invalid email or User ID"},
      {"scope not delegated",
       fake_.NewUser(),
       {"https://www.googleapis.com/auth/admin.directory.user"},
       401,
       "unauthorized_client",
       "Client is unauthorized to retrieve access tokens using this method, or client not "
       "authorized for any of the scopes requested."},
  };
  for (const auto& c : cases) {
    auto credential =
        ServiceAccountCredentialFactory::Create(fake_.KeyJson(), c.user, c.scopes, nullptr);
    try {
      credential->GetAccessToken();
      ADD_FAILURE() << c.name << ": token granted";
    } catch (const TokenResponseException& e) {
      EXPECT_EQ(e.HttpStatus(), c.status) << c.name;
      EXPECT_EQ(e.Error(), c.error) << c.name;
      EXPECT_EQ(e.Description(), c.description) << c.name;
    }
  }
}

TEST_F(CredentialTest, KeyOfAnotherAccountIsRefused) {
  // A key whose account the fake does not know signs an assertion Google cannot verify.
  std::string key = google_test::NewServiceAccountKey(fake_, kDrive, /*register_account=*/false);
  auto credential = ServiceAccountCredentialFactory::Create(key, std::nullopt, kDrive, nullptr);
  try {
    credential->GetAccessToken();
    ADD_FAILURE() << "token granted";
  } catch (const TokenResponseException& e) {
    EXPECT_EQ(e.Description(), "Invalid JWT Signature.");
  }
}

class ServiceTest : public CredentialTest {
 protected:
  std::shared_ptr<GoogleService> MakeService(const std::string& user) {
    auto credential =
        ServiceAccountCredentialFactory::Create(fake_.KeyJson(), user, kDrive, nullptr);
    GoogleServiceOptions options{"drive", "RarOzurid Test", fake_.BaseUrl() + "/drive/v3/", "", ""};
    return std::make_shared<GoogleService>(credential, nullptr, options);
  }
};

TEST_F(ServiceTest, RevokedTokenIsRenewedOnceOn401) {
  std::string user = fake_.NewUser();
  auto service = MakeService(user);
  service->Call("GET", fake_.BaseUrl() + "/drive/v3/files", std::nullopt, {});
  fake_.Admin("POST", "tokens/revoke?user=" + user);
  int64_t since = fake_.Seq();
  json answer =
      service->Call("GET", fake_.BaseUrl() + "/drive/v3/files?fields=files(id)", std::nullopt, {});
  EXPECT_TRUE(answer.is_object());
  // The refused call carries no user the fake knows; other test binaries' calls all do.
  std::vector<std::pair<std::string, int>> calls;
  for (const auto& e : fake_.Log(since))
    if (!e.contains("user") || e["user"].is_null() || e["user"] == user)
      calls.emplace_back(e["path"], e["status"]);
  std::vector<std::pair<std::string, int>> expected = {
      {"/drive/v3/files", 401}, {"/token", 200}, {"/drive/v3/files", 200}};
  EXPECT_EQ(calls, expected);
}

TEST_F(ServiceTest, PersistentRejectionBecomesApiError) {
  std::string user = fake_.NewUser();
  auto service = MakeService(user);
  fake_.AddFault({{"match", {{"path", "^/drive/v3/files$"}, {"user", user}}},
                  {"times", -1},
                  {"fault",
                   {{"kind", "error"},
                    {"status", 401},
                    {"reason", "authError"},
                    {"message", "Invalid Credentials"}}}});
  try {
    service->Call("GET", fake_.BaseUrl() + "/drive/v3/files", std::nullopt, {});
    ADD_FAILURE() << "no error";
  } catch (const GoogleApiException& e) {
    EXPECT_EQ(e.Code(), 401);
    EXPECT_TRUE(e.HasReason("authError"));
    EXPECT_STREQ(e.what(), "Invalid Credentials");
  }
}

TEST_F(ServiceTest, TokenGoesOnlyToConfiguredHosts) {
  std::string user = fake_.NewUser();
  auto service = MakeService(user);
  int64_t since = fake_.Seq();
  for (std::string url :
       {fake_.ForeignBaseUrl() + "/drive/v3/files", std::string("ftp://127.0.0.1/x"),
        std::string("http://user@") + fake_.BaseUrl().substr(7) + "/drive/v3/files"}) {
    host::HttpRequest request;
    request.url = url;
    EXPECT_THROW(service->Send(request), std::runtime_error) << url;
  }
  for (const auto& e : fake_.Log(since))
    EXPECT_NE(e["port"], "foreign") << e.dump();
}

}  // namespace
}  // namespace google
