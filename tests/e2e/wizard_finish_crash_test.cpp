// The built server killed with SIGKILL at random points of the setup wizard's finish. After
// every kill the server starts again, and either the settings file records the set-up (then
// the catalogue holds one domain row and one administrator) or the wizard can be run again from
// its first step and finishes, leaving one domain row and one administrator. No key file is
// ever left encrypted with a secret the settings do not hold.
//
// A dozen kills by default; RAROZURID_CRASH_KILLS asks for more, RAROZURID_CRASH_SEED replays a
// seed (the seed of a run is printed).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/site_files.h"
#include "tests/google/fake_google.h"

namespace e2e::wizard_finish_crash_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Real-time limit for each wait on the server: its start, the lines of a finish and its exit.
constexpr std::chrono::seconds kBound(120);

// Unset and empty both give `otherwise`; text that does not begin with a number makes stoul throw,
// which fails the test.
uint32_t FromEnvironment(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::stoul(text)) : otherwise;
}

// A status of 0 means that no complete response header arrived.
struct Answer {
  int status = 0;
  std::string cookie;
  std::string body;
};

// One request over its own connection; an empty answer when the server is gone.
Answer Exchange(int port, const std::string& request) {
  Answer answer;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  // send may take only part of the request, so the rest is offered again. MSG_NOSIGNAL matters
  // because the server may be killed in the middle of a request: SIGPIPE would otherwise end the
  // test process.
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += static_cast<size_t>(n);
  }
  std::string text;
  char buffer[8192];
  // Reads until the server closes the connection, which is why the client sends "Connection:
  // close". A reset by a killed server ends the loop too, keeping what had arrived.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  size_t end = text.find("\r\n\r\n");
  if (text.size() < 12 || end == std::string::npos)
    return answer;
  // In "HTTP/1.1 200 OK" the code starts after nine characters, so the 12 characters checked above
  // are the least that hold it.
  answer.status = std::stoi(text.substr(9, 3));
  std::string headers = text.substr(0, end);
  // Only name and value are kept, ready to be sent back: "__session=abc; Path=/" gives
  // "__session=abc".
  if (size_t at = headers.find("__session="); at != std::string::npos)
    answer.cookie = headers.substr(at, headers.find(';', at) - at);
  answer.body = text.substr(end + 4);
  return answer;
}

// A wizard client of one browser session.
class WizardClient {
 public:
  WizardClient(int port, std::string code) : port_(port), code_(std::move(code)) {}

  // Fields and key go out as a multipart form for POST only; with any other method they are
  // ignored. A non-empty key becomes the file part after the fields.
  json Call(const std::string& method, const std::string& path,
            const std::vector<std::pair<std::string, std::string>>& fields = {},
            const std::string& key = "") {
    static const std::string kBoundary = "crash-test-boundary";
    std::string body;
    if (method == "POST") {
      for (const auto& [name, value] : fields) {
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
      }
      if (!key.empty()) {
        body += "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"key.json\"\r\n\r\n" +
                key + "\r\n";
      }
      body += "--" + kBoundary + "--\r\n";
    }
    std::string request = method + " /api/wizard/" + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nConnection: close\r\nX-Setup-Code: " + code_ + "\r\n";
    if (!cookie_.empty())
      request += "Cookie: " + cookie_ + "\r\n";
    if (method == "POST") {
      request += "Content-Type: multipart/form-data; boundary=" + kBoundary +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    Answer answer = Exchange(port_, request + "\r\n" + body);
    if (!answer.cookie.empty())
      cookie_ = answer.cookie;
    // Parsing does not throw here: a reply cut off by the kill gives a discarded value. Such a
    // value cannot be indexed, so only callers that expect an answer look up its "code".
    return json::parse(answer.body, nullptr, false);
  }

 private:
  int port_;
  std::string code_;
  // Empty until a response sets it, then sent with each request, which ties the wizard's steps to
  // one session.
  std::string cookie_;
};

// The servers of a test share one folder and one port, so each must have ended before the next is
// started.
class WizardFinishCrashTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    domain_ = fake_.NewDomain("crash");
    folder_ = fs::path(RAROZURID_EXECUTABLE).parent_path() /
              ("e2e-" + std::to_string(::getpid()) + "-wizard-crash");
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "data");
    fs::create_hard_link(RAROZURID_EXECUTABLE, folder_ / "RarOzurid");
    port_ = SiteFiles::FreePort();
    const std::string base = fake_.BaseUrl() + "/";
    // IsInit is false and there is no Storage section: the server starts not set up, and the
    // storage settings have to come from the wizard.
    json settings = {{"Setting", {{"IsInit", false}, {"Port", port_}, {"Proxy", ""}}},
                     {"GoogleEndpoints",
                      {{"DirectoryRoot", base},
                       {"DriveRoot", base},
                       {"GmailRoot", base},
                       {"CalendarRoot", base},
                       {"PeopleRoot", base},
                       {"TasksRoot", base},
                       {"StorageRoot", base},
                       {"BatchRoot", base},
                       {"TokenUris", json::array({fake_.TokenUri()})}}}};
    std::ofstream(folder_ / "appsettings.json") << settings.dump(2);
    std::ofstream(folder_ / "logging.json") << SiteFiles::LoggingConfiguration();
  }
  void TearDown() override {
    if (!HasFailure()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    } else {
      std::cerr << "The server's folder is kept: " << folder_ << "\n";
    }
  }

  // Returns once the web server has reported its start, so requests can follow at once. A start
  // without that line is recorded as a failure, yet the process is still returned.
  std::unique_ptr<ServerProcess> Start(size_t kill_at_line = 0) {
    ServerStart start;
    start.executable = folder_ / "RarOzurid";
    start.kill_at_line = kill_at_line;
    auto server = std::make_unique<ServerProcess>(start);
    auto line = server->WaitForLine(
        [](const std::string& text) {
          return text.find("Web server started") != std::string::npos;
        },
        kBound);
    EXPECT_TRUE(line) << server->Output();
    return server;
  }
  // Comments in the file are accepted, but a half-written file throws and so fails the test.
  json Settings() const {
    return json::parse(SiteFiles::ReadText(folder_ / "appsettings.json"), nullptr, true, true);
  }
  bool RecordedSetUp() const { return Settings()["Setting"].value("IsInit", false); }

  // Every step up to the finish; the client whose finish is next.
  std::unique_ptr<WizardClient> ThroughUsers() {
    // The code is read from the running server's folder for each new client, and only its first
    // line is used.
    const std::string code = SiteFiles::ReadText(folder_ / "setup-code.txt");
    auto client = std::make_unique<WizardClient>(port_, code.substr(0, code.find('\n')));
    EXPECT_EQ(client->Call("GET", "WizardWelcome")["code"], 200);
    json storage = client->Call("POST", "WizardStorage",
                                {{"Method", "0"},
                                 {"IndexPath", (folder_ / "index").string()},
                                 {"Json", json{{"BasePath", (folder_ / "data").string()}}.dump()}});
    EXPECT_EQ(storage["code"], 200) << storage.dump();
    json key = client->Call("POST", "WizardDomain",
                            {{"domain", domain_.Name}, {"administrator", domain_.AdminEmail}},
                            domain_.KeyJson);
    EXPECT_EQ(key["code"], 200) << key.dump();
    json access = client->Call("POST", "WizardGrantAccess");
    EXPECT_EQ(access["code"], 200) << access.dump();
    json users = client->Call("GET", "WizardGetUsers?orgPath=TOTAL");
    // Saves just the first listed user, as a list with a trailing comma: the id 42 is sent as
    // "42,".
    EXPECT_EQ(client->Call("POST", "WizardSaveUsers",
                           {{"userList", users["data"][0].value("UserID", "") + ","}})["code"],
              200);
    return client;
  }
  static json Finish(WizardClient& client) {
    return client.Call("POST", "WizardFinish",
                       {{"loginfullname", "John Smith"},
                        {"loginemail", "john@example.com"},
                        {"password", "crash-pass-1"}});
  }
  // One domain row, one administrator, and the key file readable with the saved secret.
  void ExpectOneDomainAndOneAdministrator() {
    // Path, password and secret come from the settings file as the server left it, so data
    // encrypted with any other value fails the checks below.
    json storage = Settings()["Storage"];
    const std::string index = storage.value("IndexDBPath", "");
    const std::string password = storage.value("EncryptPassword", "");
    catalogue::DBDomains domains(index, password);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    EXPECT_EQ(domains.GetDomains().size(), 1u);
    domains.CloseDB();
    catalogue::DBSysAdmin accounts(index, password);
    ASSERT_TRUE(accounts.OpenDB()) << accounts.LastErrorMsg();
    // Accounts are checked by id: 1 must exist and 2 must not, which would show a second account
    // added by a repeated finish.
    EXPECT_TRUE(accounts.UIGetSysUser(1));
    EXPECT_FALSE(accounts.UIGetSysUser(2));
    accounts.CloseDB();
    storage::MirtFileHelper helper(storage.value("KeyFileSecret", ""));
    EXPECT_EQ(helper.MirtReadJwtFileAsync((fs::path(index) / domain_.Name / "jwt.json").string()),
              domain_.KeyJson);
  }

  google_test::FakeGoogle fake_;
  google_test::FakeDomain domain_;
  fs::path folder_;
  int port_ = 0;
};

TEST_F(WizardFinishCrashTest, AKillAtAnyPointOfTheFinishLeavesAServerThatCanBeSetUp) {
  const uint32_t kills = FromEnvironment("RAROZURID_CRASH_KILLS", 12);
  const uint32_t seed = FromEnvironment("RAROZURID_CRASH_SEED", std::random_device()());
  std::cout << "WizardFinishCrashTest seed " << seed << "\n";
  std::mt19937 random(seed);

  // A whole finish, measured: the kills fall among its lines.
  size_t finish_lines = 0;
  {
    auto server = Start();
    ASSERT_TRUE(server);
    auto client = ThroughUsers();
    // The difference in line counts is the length of a finish: 40 lines before and 52 after give
    // 12.
    const size_t before = server->Lines().size();
    json done = Finish(*client);
    ASSERT_EQ(done["code"], 200) << done.dump() << server->Output();
    finish_lines = server->Lines().size() - before;
    // Killed rather than stopped, so the check that follows sees only what was already stored when
    // the finish answered 200.
    server->Signal(SIGKILL);
    server->WaitExit(kBound);
    ExpectOneDomainAndOneAdministrator();
  }
  ASSERT_GT(finish_lines, 0u);

  for (uint32_t kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // A fresh installation each time, so that every kill falls in a first set-up.
    fs::remove_all(folder_ / "index");
    fs::remove_all(folder_ / "data");
    fs::create_directories(folder_ / "data");
    // The settings are read back before the file is rewritten, which keeps the port and the Google
    // roots while the previous round's set-up is taken out.
    json settings = Settings();
    settings["Setting"]["IsInit"] = false;
    settings.erase("Storage");
    std::ofstream(folder_ / "appsettings.json") << settings.dump(2);

    auto server = Start();
    ASSERT_TRUE(server);
    auto client = ThroughUsers();
    const size_t target =
        server->Lines().size() + std::uniform_int_distribution<size_t>(0, finish_lines + 1)(random);
    // The request blocks until it is answered or cut off, so it runs on a thread of its own while
    // this one counts lines.
    auto finish = std::async(std::launch::async, [&client] { return Finish(*client); });
    size_t seen = 0;
    // The predicate counts the lines it is shown. The result is not needed: the kill is sent as
    // well when the output ends or the bound passes.
    server->WaitForLine([&](const std::string&) { return ++seen > target; }, kBound);
    server->Signal(SIGKILL);
    // Once the process is gone its connection is closed, so the pending request returns and get()
    // cannot hang on it. Its answer is dropped, as the kill may have come before or after the
    // reply.
    ASSERT_TRUE(server->WaitExit(kBound));
    finish.get();
    server.reset();

    auto again = Start();
    ASSERT_TRUE(again);
    // Both outcomes are allowed. Without a recorded set-up the whole wizard runs again over
    // whatever the killed finish left in the index folder, and must still end with single rows.
    if (!RecordedSetUp()) {
      auto retry = ThroughUsers();
      json done = Finish(*retry);
      ASSERT_EQ(done["code"], 200) << done.dump() << again->Output();
    }
    // Holds on both paths: the setup code must not outlive a completed set-up, even if the kill
    // came before its removal.
    EXPECT_FALSE(fs::exists(folder_ / "setup-code.txt"));
    ExpectOneDomainAndOneAdministrator();
    again->Signal(SIGKILL);
    again->WaitExit(kBound);
  }
}

}  // namespace
}  // namespace e2e::wizard_finish_crash_test
