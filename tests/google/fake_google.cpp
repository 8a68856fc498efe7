#include "tests/google/fake_google.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "google/google_endpoints.h"
#include "tests/support/test_servers.h"

namespace google_test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Pem(EVP_PKEY* key, bool is_private) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (is_private) {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio, key);
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

std::atomic<int> unique_counter{0};

// The fake server keeps every domain made during a test run, and a busy machine can hand a later
// test process the id of an earlier one: the process's start time tells the two apart.
const std::string& ProcessTag() {
  static const std::string tag =
      std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch() /
                     std::chrono::milliseconds(1) % 100000000);
  return tag;
}

}  // namespace

FakeGoogle::FakeGoogle() {
  test_support::TestServer server("fake-google");
  base_url_ = server.Value("BASE_URL");
  foreign_base_url_ = server.Value("FOREIGN_BASE_URL");
  token_uri_ = server.Value("TOKEN_URI");
  key_json_ = ReadFile(server.Value("KEY_FILE"));
  host::HttpClientOptions options;
  options.proxy = host::WebProxy{};
  client_ = std::make_unique<host::HttpClient>(options);
}

void FakeGoogle::UseFakeEndpoints() const {
  auto endpoints = google::GoogleEndpoints::AllAt(base_url_);
  endpoints.token_uris.push_back(token_uri_);
  google::GoogleEndpoints::SetCurrent(endpoints);
}

nlohmann::json FakeGoogle::Admin(const std::string& method, const std::string& path,
                                 const nlohmann::json& body) {
  host::HttpRequest request;
  request.method = method;
  request.url = base_url_ + "/__admin/" + path;
  if (!body.is_null()) {
    request.body = body.dump();
    request.headers = {{"Content-Type", "application/json"}};
  }
  auto response = client_->Send(request);
  EXPECT_EQ(response.status, 200) << method << " " << path << ": " << response.body;
  return nlohmann::json::parse(response.body, nullptr, false);
}

nlohmann::json FakeGoogle::Seed(const nlohmann::json& doc) {
  return Admin("POST", "seed", doc);
}

std::string FakeGoogle::NewUser(const nlohmann::json& members, const std::string& prefix,
                                const std::string& domain) {
  std::string email = prefix + "-" + std::to_string(::getpid()) + "-" +
                      std::to_string(++unique_counter) + "@" + domain;
  nlohmann::json user = members;
  user["primaryEmail"] = email;
  if (!user.contains("name"))
    user["name"] = {{"fullName", "Test " + prefix}};
  Seed({{"users", nlohmann::json::array({user})}});
  return email;
}

FakeDomain FakeGoogle::NewDomain(const std::string& prefix) {
  std::string name =
      prefix + "-" + ProcessTag() + "-" + std::to_string(++unique_counter) + ".example";
  auto answer = Admin("POST", "customers", {{"domain", name}});
  return FakeDomain{answer.value("domain", name), answer.value("adminEmail", std::string()),
                    answer.value("customerId", std::string()), key_json_};
}

void FakeGoogle::RemoveUser(const std::string& email) {
  Admin("POST", "users/" + email + "/remove", nlohmann::json::object());
}

void FakeGoogle::MoveUser(const std::string& email, const std::string& org_path) {
  Admin("POST", "users/" + email + "/move", {{"orgUnitPath", org_path}});
}

void FakeGoogle::SuspendUser(const std::string& email, bool suspended) {
  Admin("POST", "users/" + email + "/suspend", {{"suspended", suspended}});
}

void FakeGoogle::SetUserPhoto(const std::string& email, const nlohmann::json& photo) {
  Admin("POST", "users/" + email + "/photo", photo);
}

int FakeGoogle::AddFault(const nlohmann::json& rule) {
  return Admin("POST", "faults", rule)["id"].get<int>();
}

nlohmann::json FakeGoogle::FaultCounters(int id) {
  return Admin("GET", "faults/" + std::to_string(id));
}

void FakeGoogle::RemoveFault(int id) {
  Admin("DELETE", "faults/" + std::to_string(id));
}

std::vector<nlohmann::json> FakeGoogle::Log(int64_t since, const std::string& user,
                                            const std::string& path) {
  std::string query = "log?since=" + std::to_string(since);
  if (!user.empty())
    query += "&user=" + user;
  if (!path.empty()) {
    std::string encoded;
    for (unsigned char c : path) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    query += "&path=" + encoded;
  }
  auto answer = Admin("GET", query);
  return answer["entries"].get<std::vector<nlohmann::json>>();
}

int64_t FakeGoogle::Seq() {
  return Admin("GET", "seq")["seq"].get<int64_t>();
}

nlohmann::json FakeGoogle::User(const std::string& email) {
  return Admin("GET", "users/" + email);
}

std::vector<nlohmann::json> FakeGoogle::GenerateDomain(uint32_t seed,
                                                       const nlohmann::json& options) {
  nlohmann::json request = options;
  request["seed"] = seed;
  if (!request.contains("prefix")) {
    request["prefix"] = std::string("gen")
                            .append(std::to_string(seed))
                            .append("-")
                            .append(std::to_string(::getpid()))
                            .append("-")
                            .append(std::to_string(++unique_counter));
  }
  return Admin("POST", "generate", request)["users"].get<std::vector<nlohmann::json>>();
}

nlohmann::json FakeGoogle::Mutate(uint32_t seed, const std::string& user,
                                  const nlohmann::json& changes) {
  nlohmann::json request = changes;
  request["seed"] = seed;
  request["user"] = user;
  return Admin("POST", "mutate", request);
}

void FakeGoogle::SetLatency(int ms, const std::string& user) {
  nlohmann::json request = {{"ms", ms}};
  if (!user.empty())
    request["user"] = user;
  Admin("POST", "latency", request);
}

std::vector<nlohmann::json> FakeGoogle::Written(const std::string& user) {
  auto answer = Admin("GET", user.empty() ? std::string("written") : "written?user=" + user);
  return answer["entries"].get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> FakeGoogle::Created(const std::string& user) {
  std::vector<nlohmann::json> out;
  for (auto& entry : Written(user)) {
    if (entry.contains("id"))
      out.push_back(std::move(entry));
  }
  return out;
}

void FakeGoogle::ClearWritten() {
  Admin("DELETE", "written");
}

nlohmann::json FakeGoogle::SetQuota(int units_per_minute, const nlohmann::json& costs) {
  nlohmann::json request = {{"unitsPerMinute", units_per_minute}};
  if (!costs.is_null())
    request["costs"] = costs;
  return Admin("POST", "quota", request);
}

nlohmann::json FakeGoogle::Quota() {
  return Admin("GET", "quota");
}

void FakeGoogle::AdvanceQuota(int seconds) {
  Admin("POST", "quota/advance", {{"seconds", seconds}});
}

void FakeGoogle::QuotaOff() {
  Admin("DELETE", "quota");
}

void FakeGoogle::SetUploadSink(bool enabled) {
  Admin("POST", "upload-sink", {{"enabled", enabled}});
}

namespace {

std::string PathPart(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string DriveFilesPath(const std::string& owner) {
  return "drive/" + PathPart(owner) + "/files";
}

}  // namespace

std::vector<std::string> FakeGoogle::AddDriveFiles(const std::string& owner,
                                                   const nlohmann::json& specs) {
  return Admin("POST", DriveFilesPath(owner), {{"files", specs}})["ids"]
      .get<std::vector<std::string>>();
}

std::string FakeGoogle::AddDriveFile(const std::string& owner, const nlohmann::json& spec) {
  return AddDriveFiles(owner, nlohmann::json::array({spec})).at(0);
}

std::string FakeGoogle::AddShortcut(const std::string& owner, const std::string& target_id,
                                    const std::string& name, const std::string& parent,
                                    const nlohmann::json& extra) {
  nlohmann::json spec = extra;
  spec["name"] = name;
  spec["shortcutTo"] = target_id;
  if (!parent.empty())
    spec["parents"] = nlohmann::json::array({parent});
  return AddDriveFile(owner, spec);
}

nlohmann::json FakeGoogle::DriveFile(const std::string& owner, const std::string& id) {
  return Admin("GET", DriveFilesPath(owner) + "/" + PathPart(id));
}

std::string FakeGoogle::DriveFileContent(const std::string& owner, const std::string& id,
                                         const std::string& version,
                                         const std::string& export_mime) {
  host::HttpRequest request;
  request.url = base_url_ + "/__admin/" + DriveFilesPath(owner) + "/" + PathPart(id) +
                "/content?version=" + PathPart(version) + "&mimeType=" + PathPart(export_mime);
  auto response = client_->Send(request);
  EXPECT_EQ(response.status, 200) << request.url << ": " << response.body;
  return response.body;
}

nlohmann::json FakeGoogle::ChangeDriveFile(const std::string& owner, const std::string& id,
                                           const nlohmann::json& change) {
  return Admin("PATCH", DriveFilesPath(owner) + "/" + PathPart(id), change);
}

bool FakeGoogle::DeleteDriveFile(const std::string& owner, const std::string& id) {
  return Admin("DELETE", DriveFilesPath(owner) + "/" + PathPart(id))["deleted"].get<bool>();
}

nlohmann::json FakeGoogle::MutateSharedDrive(uint32_t seed, const std::string& drive_id,
                                             const nlohmann::json& changes) {
  return Admin("POST", "mutate", {{"seed", seed}, {"sharedDrive", drive_id}, {"drive", changes}});
}

std::string FakeGoogle::NewSharedDrive(const nlohmann::json& members, const nlohmann::json& files,
                                       const std::string& name) {
  std::string id = std::string("0Afake")
                       .append(std::to_string(::getpid()))
                       .append("x")
                       .append(std::to_string(++unique_counter));
  Admin("POST", "drives",
        {{"drives", nlohmann::json::array({{{"id", id}, {"name", name}, {"members", members}}})}});
  if (!files.empty())
    AddDriveFiles(id, files);
  return id;
}

std::string NewServiceAccountKey(FakeGoogle& fake, const std::vector<std::string>& scopes,
                                 bool register_account, const nlohmann::json& extra) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  std::string email = "sa-" + std::to_string(::getpid()) + "-" + std::to_string(++unique_counter) +
                      "@rarozurid-test.iam.gserviceaccount.com";
  nlohmann::ordered_json file = {
      {"type", "service_account"},
      {"project_id", "rarozurid-test"},
      {"private_key_id", "0123456789abcdef0123456789abcdef01234567"},
      {"private_key", Pem(key, true)},
      {"client_email", email},
      {"client_id", "1042" + std::to_string(100000000 + unique_counter.load())},
      {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
      {"token_uri", fake.TokenUri()},
      {"auth_provider_x509_cert_url", "https://www.googleapis.com/oauth2/v1/certs"},
      {"client_x509_cert_url", "https://www.googleapis.com/robot/v1/metadata/x509/sa"},
      {"universe_domain", "googleapis.com"},
  };
  if (register_account) {
    nlohmann::json account = {{"client_email", email},
                              {"client_id", file["client_id"]},
                              {"private_key_id", file["private_key_id"]},
                              {"publicKeyPem", Pem(key, false)},
                              {"delegatedScopes", scopes}};
    account.update(extra);
    fake.Seed({{"serviceAccounts", nlohmann::json::array({account})}});
  }
  EVP_PKEY_free(key);
  return file.dump();
}

std::chrono::system_clock::time_point FakeClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::SleepFor(std::chrono::milliseconds duration, std::stop_token) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  now_ += duration;
}

void FakeClock::Advance(std::chrono::seconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

std::vector<std::chrono::milliseconds> FakeClock::Sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace google_test
