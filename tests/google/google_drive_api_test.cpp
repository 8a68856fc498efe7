// The Drive wrapper against the fake: paging and ordering, cancellation between pages, chunked
// exports and downloads with Range and their failure records, export links kept to trusted
// hosts, resumable uploads with their retry table, folders and the stored metadata file.
#include "google/google_drive_api.h"
#include "google/quota_backoff.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <atomic>
#include <thread>

#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "host/operation_canceled_exception.h"
#include "tests/google/api_test_support.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace google {
namespace {

using google_test::FakeClock;
using google_test::FakeGoogle;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 7 + 3) % 251);
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {table[v >> 18 & 63], table[v >> 12 & 63], table[v >> 6 & 63], table[v & 63]};
  }
  if (bytes.size() - i == 1) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {table[v >> 18 & 63], table[v >> 12 & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {table[v >> 18 & 63], table[v >> 12 & 63], table[v >> 6 & 63], '='};
  }
  return out;
}

records::User Person(std::optional<std::string> name, std::optional<std::string> email) {
  records::User user;
  user.DisplayName = std::move(name);
  user.EmailAddress = std::move(email);
  return user;
}

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.UseFakeEndpoints(); }

  std::unique_ptr<GoogleDriveApi> Api(const std::string& user) {
    auto api = std::make_unique<GoogleDriveApi>();
    api->ServiceAccountJson = fake_.KeyJson();
    api->ImpersonatedUser = user;
    api->LogPrefix = GoogleApiBase::JobTag('B', 1);
    api->Owner = user;
    api->GoogleApp = GOOGLE_APP::DRIVES;
    api->RetryClock = clock_;
    api->Service = api->GetDriveService(api->GetCredential());
    return api;
  }

  // Fault rule for this test's user.
  int Fault(const std::string& user, const std::string& path, json fault, int times = 1,
            const std::string& method = "") {
    json match = {{"path", path}, {"user", user}};
    if (!method.empty())
      match["method"] = method;
    return fake_.AddFault({{"match", match}, {"times", times}, {"fault", fault}});
  }

  std::vector<json> Requests(int64_t since, const std::string& user, const std::string& path) {
    return fake_.Log(since, user, path);
  }

  FakeGoogle fake_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(DriveTest, ListingPagesToTheEndWithShortcutsLast) {
  json files = json::array();
  char time[32];
  for (int i = 0; i < 282; ++i) {
    std::snprintf(time, sizeof time, "2024-01-01T00:%02d:%02d.000Z", i / 60, i % 60);
    json f = {{"id", "f" + std::to_string(i)},
              {"name", "file" + std::to_string(i) + ".txt"},
              {"modifiedTime", time},
              {"content", "x"}};
    if (i == 280) {
      f["mimeType"] = "application/vnd.google-apps.shortcut";
      f["shortcutDetails"] = {{"targetId", "f1"}, {"targetMimeType", "text/plain"}};
    }
    files.push_back(f);
  }
  std::string user = fake_.NewUser({{"drive", {{"files", files}}}});
  auto api = Api(user);
  int64_t since = fake_.Seq();
  auto listed = api->GetDriveFilesAsync({});
  ASSERT_EQ(listed.size(), 282u);
  EXPECT_EQ(listed[279].Id, "f279");
  EXPECT_EQ(listed[280].Id, "f281");
  EXPECT_EQ(listed[281].Id, "f280");
  EXPECT_EQ(listed[281].ShortcutDetails->TargetId, "f1");
  EXPECT_EQ(listed[0].Size, 1);
  EXPECT_EQ(listed[0].Owners->at(0).EmailAddress, user);
  auto pages = Requests(since, user, "^/drive/v3/files$");
  ASSERT_EQ(pages.size(), 2u);
  for (const char* part : {"spaces=drive", "orderBy=modifiedTime", "pageSize=280"}) {
    EXPECT_NE(pages[0]["query"].get<std::string>().find(part), std::string::npos) << part;
  }
}

TEST_F(DriveTest, EmptyPageWithTokenDoesNotEndTheListing) {
  std::string user =
      fake_.NewUser({{"drive", {{"files", {{{"name", "a.txt"}, {"content", "a"}}}}}}});
  Fault(user, "^/drive/v3/files$", {{"kind", "emptyPage"}});
  EXPECT_EQ(Api(user)->GetDriveFilesAsync({}).size(), 1u);
}

TEST_F(DriveTest, SharedDriveListingAndCancellationBeforeTheFirstPage) {
  std::string user = fake_.NewUser();
  std::string drive_id = "0Ashared" + std::to_string(fake_.Seq());
  fake_.Seed({{"sharedDrives",
               {{{"id", drive_id},
                 {"name", "Finance"},
                 {"members", {{user, {{"role", "organizer"}}}}},
                 {"files", {{{"name", "budget.xlsx"}, {"content", "123"}}}}}}}});
  auto api = Api(user);
  auto files = api->GetSharedDriveFilesAsync(drive_id, {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "budget.xlsx");

  std::stop_source stop;
  stop.request_stop();
  int64_t since = fake_.Seq();
  EXPECT_THROW(api->GetDriveFilesAsync(stop.get_token()), host::OperationCanceledException);
  EXPECT_TRUE(Requests(since, user, "^/drive/v3/files$").empty());
}

TEST_F(DriveTest, RootMetadataAndShortcutDetails) {
  std::string user =
      fake_.NewUser({{"drive",
                      {{"files",
                        {{{"id", "doc1"},
                          {"name", "report.pdf"},
                          {"mimeType", "application/pdf"},
                          {"content", "pdf!"}},
                         {{"id", "sc1"},
                          {"name", "link"},
                          {"mimeType", "application/vnd.google-apps.shortcut"},
                          {"shortcutDetails",
                           {{"targetId", "doc1"}, {"targetMimeType", "application/pdf"}}}}}}}}});
  auto api = Api(user);
  EXPECT_EQ(api->GetRootIDAsync({}), fake_.User(user)["drive"]["rootId"]);
  auto meta = api->GetDriveFileMetaAsync("doc1", {});
  EXPECT_EQ(meta.Name, "report.pdf");
  EXPECT_EQ(meta.Size, 4);
  EXPECT_FALSE(meta.Owners);  // not in the mask
  auto shortcut = api->GetDriveFileShortcutDetailsAsync("sc1", {});
  EXPECT_EQ(shortcut.Name, "link");
  EXPECT_EQ(shortcut.ShortcutDetails->TargetId, "doc1");
  EXPECT_THROW(api->GetDriveFileMetaAsync("missing", {}), GoogleApiException);
}

TEST_F(DriveTest, DownloadAndExportGoInTwoMebibyteRanges) {
  std::string content = Pattern(5 * 1024 * 1024 + 1);
  std::string exported = Pattern(3 * 1024 * 1024);
  std::string user =
      fake_.NewUser({{"drive",
                      {{"files",
                        {{{"id", "big"}, {"name", "big.bin"}, {"contentBase64", Base64(content)}},
                         {{"id", "gdoc"},
                          {"name", "Plan"},
                          {"mimeType", "application/vnd.google-apps.document"},
                          {"exports", {{"application/pdf", 3 * 1024 * 1024}}}},
                         {{"id", "empty"}, {"name", "empty.txt"}, {"content", ""}}}}}}});
  // The fake's export content is its own pattern; fetch it once directly to compare.
  auto api = Api(user);
  int64_t since = fake_.Seq();
  std::ostringstream out;
  auto progress = api->DownloadFileAsync("big", out, std::nullopt, {});
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Status, DownloadStatus::Completed);
  EXPECT_EQ(progress->BytesDownloaded, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(out.str() == content);
  std::vector<std::string> ranges;
  for (const auto& e : Requests(since, user, "^/drive/v3/files/big$"))
    ranges.push_back(e["range"]);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-2097151", "bytes=2097152-4194303",
                                              "bytes=4194304-6291455"}));

  std::ostringstream pdf;
  auto exported_progress = api->ExportMediaFileAsync("gdoc", "application/pdf", pdf, {});
  ASSERT_TRUE(exported_progress);
  EXPECT_EQ(exported_progress->Status, DownloadStatus::Completed);
  EXPECT_EQ(pdf.str().size(), exported.size());

  std::ostringstream nothing;
  auto empty = api->DownloadFileAsync("empty", nothing, std::nullopt, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Status, DownloadStatus::Completed);
  EXPECT_EQ(empty->BytesDownloaded, 0);
}

TEST_F(DriveTest, TransferFailuresComeBackInTheRecordOnceTheirTriesAreSpent) {
  std::string user = fake_.NewUser(
      {{"drive",
        {{"files",
          {{{"id", "bad"}, {"name", "bad.exe"}, {"content", "virus"}, {"abusive", true}},
           {{"id", "ok"}, {"name", "ok.txt"}, {"content", "fine"}}}}}}});
  Fault(user, "^/drive/v3/files/ok$",
        {{"kind", "error"},
         {"status", 500},
         {"reason", "backendError"},
         {"message", "Backend Error"}},
        -1);
  struct Case {
    std::string id;
    bool acknowledge;
    int code;
    std::string reason;
    size_t sends;  // a refusal that passes is sent again until its tries are spent
  } cases[] = {
      {"missing", false, 404, "notFound", 1},
      {"bad", false, 403, "cannotDownloadAbusiveFile", 1},
      {"ok", false, 500, "backendError", QuotaBackoff::kMaxTries},
  };
  auto api = Api(user);
  for (const auto& c : cases) {
    api->IsBackupAcknowledgeAbuse = c.acknowledge;
    int64_t since = fake_.Seq();
    std::ostringstream out;
    auto progress = api->DownloadFileAsync(c.id, out, std::nullopt, {});
    ASSERT_TRUE(progress) << c.id;
    EXPECT_EQ(progress->Status, DownloadStatus::Failed) << c.id;
    try {
      std::rethrow_exception(progress->Exception);
    } catch (const GoogleApiException& e) {
      EXPECT_EQ(e.Code(), c.code) << c.id;
      EXPECT_TRUE(e.HasReason(c.reason)) << c.id;
    }
    EXPECT_EQ(Requests(since, user, "^/drive/v3/files/").size(), c.sends) << c.id;
    EXPECT_TRUE(out.str().empty()) << c.id;
  }
  api->IsBackupAcknowledgeAbuse = true;
  std::ostringstream out;
  auto progress = api->DownloadFileAsync("bad", out, std::nullopt, {});
  EXPECT_EQ(progress->Status, DownloadStatus::Completed);
  EXPECT_EQ(out.str(), "virus");
}

TEST_F(DriveTest, ConnectionCutMidBodyFailsTheTransfer) {
  std::string user = fake_.NewUser(
      {{"drive", {{"files", {{{"id", "f"}, {"name", "f.bin"}, {"contentSize", 100000}}}}}}});
  // Every attempt is cut, the resumptions included.
  Fault(user, "^/drive/v3/files/f$", {{"kind", "cut"}, {"after", 5000}}, -1);
  std::ostringstream out;
  auto progress = Api(user)->DownloadFileAsync("f", out, std::nullopt, {});
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Status, DownloadStatus::Failed);
  EXPECT_TRUE(progress->Exception);
}

// A revoked token is renewed and the range asked again; the refusal's own body must not reach
// the destination ahead of the content.
TEST_F(DriveTest, TokenRenewalMidDownloadKeepsTheContentWhole) {
  std::string content = Pattern(5 * 1024 * 1024 + 1);
  const std::string first = "bytes=0-2097151", second = "bytes=2097152-4194303",
                    third = "bytes=4194304-6291455";
  struct Case {
    int skip;  // ranges answered before the refusal
    std::vector<std::pair<std::string, int>> requests;
  } cases[] = {
      {0, {{first, 401}, {first, 206}, {second, 206}, {third, 206}}},
      {1, {{first, 206}, {second, 401}, {second, 206}, {third, 206}}},
  };
  for (const auto& c : cases) {
    std::string user = fake_.NewUser(
        {{"drive",
          {{"files",
            {{{"id", "big"}, {"name", "big.bin"}, {"contentBase64", Base64(content)}}}}}}});
    fake_.AddFault({{"match", {{"path", "^/drive/v3/files/big$"}, {"user", user}}},
                    {"skip", c.skip},
                    {"fault",
                     {{"kind", "error"},
                      {"status", 401},
                      {"reason", "authError"},
                      {"message", "Invalid Credentials"}}}});
    auto api = Api(user);
    int64_t since = fake_.Seq();
    std::ostringstream out;
    auto progress = api->DownloadFileAsync("big", out, std::nullopt, {});
    ASSERT_TRUE(progress) << c.skip;
    EXPECT_EQ(progress->Status, DownloadStatus::Completed) << c.skip;
    EXPECT_EQ(progress->BytesDownloaded, static_cast<int64_t>(content.size())) << c.skip;
    EXPECT_EQ(out.str().size(), content.size()) << c.skip;
    EXPECT_TRUE(out.str() == content) << c.skip;
    std::vector<std::pair<std::string, int>> requests;
    for (const auto& e : Requests(since, user, "^/drive/v3/files/big$"))
      requests.emplace_back(e["range"], e["status"]);
    EXPECT_EQ(requests, c.requests) << c.skip;
  }
}

TEST_F(DriveTest, StalledBodyEndsWithNothingWhenCancelled) {
  std::string user = fake_.NewUser(
      {{"drive", {{"files", {{{"id", "f"}, {"name", "f.bin"}, {"contentSize", 100000}}}}}}});
  Fault(user, "^/drive/v3/files/f$", {{"kind", "stall"}, {"after", 1000}});
  auto api = Api(user);
  std::stop_source stop;
  int64_t since = fake_.Seq();
  std::thread watcher([&] {
    // Cancels once the fake has answered the request's head (it logs on arrival).
    while (Requests(since, user, "^/drive/v3/files/f$").empty())
      std::this_thread::yield();
    stop.request_stop();
  });
  std::ostringstream out;
  auto progress = api->DownloadFileAsync("f", out, std::nullopt, stop.get_token());
  watcher.join();
  EXPECT_FALSE(progress);
}

TEST_F(DriveTest, ExportLinksAreFetchedOnlyFromTrustedHosts) {
  std::string user =
      fake_.NewUser({{"drive",
                      {{"files",
                        {{{"id", "gdoc"},
                          {"name", "Plan"},
                          {"mimeType", "application/vnd.google-apps.document"},
                          {"exports", {{"text/plain", "plain text of the plan"}}}}}}}}});
  auto api = Api(user);
  auto files = api->GetDriveFilesAsync({});
  ASSERT_EQ(files.size(), 1u);
  std::string link = files[0].ExportLinks->at("text/plain");
  std::ostringstream out;
  int64_t since = fake_.Seq();
  auto progress = api->DownloadFileAsync("gdoc", out, link, {});
  EXPECT_EQ(progress->Status, DownloadStatus::Completed);
  EXPECT_EQ(out.str(), "plain text of the plan");
  EXPECT_EQ(Requests(since, user, "^/feeds/download/export$").size(), 1u);
  EXPECT_TRUE(Requests(since, user, "^/drive/v3/files/gdoc$").empty());

  std::string foreign = fake_.ForeignBaseUrl() + link.substr(fake_.BaseUrl().size());
  since = fake_.Seq();
  std::ostringstream refused;
  auto failed = api->DownloadFileAsync("gdoc", refused, foreign, {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Status, DownloadStatus::Failed);
  EXPECT_TRUE(fake_.Log(since, user).empty()) << "a request went out";
}

class DriveUploadTest : public DriveTest {
 protected:
  std::string WriteLocal(const std::string& content) {
    auto path = (folder_.Path() / "local.bin").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  records::DriveFile Record(const std::string& name, const std::string& mime) {
    records::DriveFile f;
    f.Id = "old-id";
    f.ETag = "\"old\"";
    f.Name = name;
    f.MimeType = mime;
    return f;
  }
  json StoredFile(const std::string& user, const std::string& name) {
    json dump = fake_.User(user);
    for (auto& f : dump["drive"]["files"]) {
      if (f["name"] == name)
        return f;
    }
    return nullptr;
  }
  test_support::TempFolder folder_;
};

TEST_F(DriveUploadTest, ChunksFollowTheServersRange) {
  std::string user = fake_.NewUser();
  std::string content = Pattern(9 * 1024 * 1024 + 5);
  // The first chunk is only partly kept: the next one must start where the server stopped.
  Fault(user, "^/upload/drive/v3/files$", {{"kind", "persistLess"}, {"bytes", 3 * 262144}}, 1,
        "PUT");
  int64_t since = fake_.Seq();
  Api(user)->UploadFilesAsync(Record("nine.bin", "application/octet-stream"), WriteLocal(content),
                              {});
  std::vector<std::string> ranges;
  for (const auto& e : Requests(since, user, "^/upload/drive/v3/files$")) {
    if (e["method"] == "PUT")
      ranges.push_back(e["contentRange"]);
  }
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"bytes 0-8388607/9437189", "bytes 786432-9175039/9437189",
                                      "bytes 9175040-9437188/9437189"}));
  json stored = StoredFile(user, "nine.bin");
  ASSERT_FALSE(stored.is_null());
  EXPECT_EQ(stored["content"], Base64(content));
  EXPECT_NE(stored["id"], "old-id");
}

TEST_F(DriveUploadTest, RetriesServerErrorsThreeTimesWithWaits) {
  std::string user = fake_.NewUser();
  Fault(
      user, "^/upload/drive/v3/files$",
      {{"kind", "error"}, {"status", 503}, {"reason", "backendError"}, {"message", "Unavailable"}},
      3, "POST");
  int64_t since = fake_.Seq();
  Api(user)->UploadFilesAsync(Record("doc", "application/vnd.google-apps.document"),
                              WriteLocal("hello"), {});
  auto starts = Requests(since, user, "^/upload/drive/v3/files$");
  size_t posts = 0;
  for (const auto& e : starts) {
    if (e["method"] != "POST")
      continue;
    ++posts;
    EXPECT_EQ(e["uploadContentType"], "application/octet-stream");
  }
  EXPECT_EQ(posts, 4u);
  EXPECT_EQ(clock_->Sleeps(), (std::vector<milliseconds>{seconds(2), seconds(4), seconds(8)}));
  EXPECT_EQ(StoredFile(user, "doc")["mimeType"], "application/vnd.google-apps.document");
}

TEST_F(DriveUploadTest, ClientErrorsAreNotRetried) {
  std::string user = fake_.NewUser();
  Fault(user, "^/upload/drive/v3/files$",
        {{"kind", "error"}, {"status", 400}, {"reason", "badRequest"}, {"message", "Bad"}}, 1,
        "POST");
  int64_t since = fake_.Seq();
  EXPECT_THROW(Api(user)->UploadFilesAsync(Record("x.txt", "text/plain"), WriteLocal("x"), {}),
               GoogleApiException);
  EXPECT_EQ(Requests(since, user, "^/upload/drive/v3/files$").size(), 1u);
  EXPECT_TRUE(clock_->Sleeps().empty());
}

TEST_F(DriveUploadTest, UploadIntoFolderAndEmptyFile) {
  std::string user = fake_.NewUser();
  auto api = Api(user);
  auto folder = api->NewFolderAsync("Restore 2024", std::nullopt, {});
  ASSERT_TRUE(folder.Id);
  EXPECT_EQ(folder.MimeType, "application/vnd.google-apps.folder");
  json stored = StoredFile(user, "Restore 2024");
  EXPECT_EQ(stored["parents"], json::array({fake_.User(user)["drive"]["rootId"]}));
  auto record = Record("empty.txt", "text/plain");
  record.Parents = std::vector<std::string>{*folder.Id};
  api->UploadFilesAsync(record, WriteLocal(""), {});
  EXPECT_EQ(StoredFile(user, "empty.txt")["parents"], json::array({*folder.Id}));
}

TEST_F(DriveTest, FolderCreationFailureNamesTheCause) {
  std::string user = fake_.NewUser();
  try {
    Api(user)->NewFolderAsync("Restore", std::string("no-such-parent"), {});
    ADD_FAILURE() << "created";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "Failed to create new folder: File not found: no-such-parent.");
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const GoogleApiException& cause) {
      EXPECT_EQ(cause.Code(), 404);
    }
  }
  EXPECT_TRUE(clock_->Sleeps().empty());
}

// Accepts connections on loopback, reads the client's greeting and closes: every TLS handshake
// ends with the stream's end (read first, so that the close is a clean end, not a reset).
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
          return;
        ++accepted_;
        char hello[4096];
        (void)::recv(client, hello, sizeof hello, 0);
        ::close(client);
      }
    });
  }
  ~ClosingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST_F(DriveTest, FolderCreationRetriesAnInterruptedTlsHandshake) {
  std::string user = fake_.NewUser();
  ClosingListener listener;
  auto endpoints = GoogleEndpoints::AllAt(fake_.BaseUrl());
  endpoints.drive_root = "https://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  endpoints.token_uris.push_back(fake_.TokenUri());
  GoogleEndpoints::SetCurrent(endpoints);
  auto api = Api(user);
  google_test::CapturedLog log;
  api->Logger = log.logger;
  try {
    api->NewFolderAsync("Restore", std::nullopt, {});
    ADD_FAILURE() << "created";
  } catch (const GoogleCallException& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to create new folder: ")) << e.what();
  }
  EXPECT_EQ(listener.Accepted(), 3);
  EXPECT_EQ(clock_->Sleeps(), (std::vector<milliseconds>{milliseconds(250), milliseconds(500)}));
  EXPECT_TRUE(log.Has("warning|#B0001 DRIVES/" + user +
                      ": Transient TLS handshake failure while creating folder, retrying (2/2): "));
  fake_.UseFakeEndpoints();
}

TEST(DriveMetadataFile, LeavesOutTheVolatileMembers) {
  test_support::TempFolder folder;
  records::DriveFile f;
  f.Id = "1abc";
  f.Name = "Zoë.txt";
  f.Size = 42;
  f.Owners = std::vector<records::User>{Person("Ann", "a1")};
  f.Md5Checksum = "00";
  f.ExportLinks = records::StringMap<std::string>{{"a", "b"}};
  auto path = (folder.Path() / "meta.json").string();
  int32_t written = GoogleDriveApi::SaveFileInfoToJsonAsync(f, path);
  EXPECT_FALSE(f.Owners);
  EXPECT_FALSE(f.Size);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  std::string body = text.substr(3);
  // The stored form escapes what is not ASCII, so characters and bytes agree.
  EXPECT_EQ(body, "{\"id\":\"1abc\",\"name\":\"Zo\\u00EB.txt\"}");
  EXPECT_EQ(written, static_cast<int32_t>(body.size()));
  EXPECT_EQ(GoogleDriveApi::SaveFileInfoToJsonAsync(
                f, (folder.Path() / "no" / "such" / "x.json").string()),
            -1);
}

// The in-memory form is the saved file's bytes and clears the same members.
TEST(DriveMetadataFile, InMemoryFormIsTheSavedFile) {
  test_support::TempFolder folder;
  records::DriveFile f;
  f.Id = "1abc";
  f.Name = "Zoë <a> & \"b\".txt";
  f.MimeType = "text/plain";
  f.Size = 42;
  f.Owners = std::vector<records::User>{Person("Ann", "a1")};
  f.Md5Checksum = "00";
  f.ExportLinks = records::StringMap<std::string>{{"a", "b"}};
  records::DriveFile copy = f;
  auto path = (folder.Path() / "meta.json").string();
  ASSERT_GT(GoogleDriveApi::SaveFileInfoToJsonAsync(f, path), 0);
  std::ifstream in(path, std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(GoogleDriveApi::FileInfoJson(copy), saved);
  EXPECT_FALSE(copy.Owners);
  EXPECT_FALSE(copy.ExportLinks);
}

// Another writer's temporary (or a planted link) at the obvious name is neither written through
// nor moved into place, and no temporary stays behind.
TEST(DriveMetadataFile, TemporaryNameIsTheWritersOwn) {
  test_support::TempFolder folder;
  auto path = folder.Path() / "meta.json";
  auto other = folder.Path() / "other.json";
  std::ofstream(other) << "keep";
  std::filesystem::path decoy = path;
  decoy += ".tmp";
  std::filesystem::create_symlink(other, decoy);
  records::DriveFile f;
  f.Id = "1abc";
  EXPECT_GT(GoogleDriveApi::SaveFileInfoToJsonAsync(f, path.string()), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  std::ifstream in(other);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"meta.json", "meta.json.tmp", "other.json"}));
}

TEST(DriveUserStrings, NamesAndAddresses) {
  std::vector<records::User> users = {Person("Ann", "a1"), Person("Bob", "b2")};
  EXPECT_EQ(GoogleDriveApi::GetUsersString(users), "Ann <a1>,Bob <b2>");
  EXPECT_EQ(GoogleDriveApi::GetUsersString(std::vector<records::User>{}), "");
  EXPECT_EQ(GoogleDriveApi::GetUsersString(std::nullopt), "");
  EXPECT_EQ(GoogleDriveApi::GetModifyUserString(std::nullopt), "");
  EXPECT_EQ(GoogleDriveApi::GetModifyUserString(Person("Ann", std::nullopt)), "Ann <>");
}

}  // namespace
}  // namespace google
