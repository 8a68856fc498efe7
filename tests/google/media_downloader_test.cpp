// Media downloads against the fake when the body breaks off: a cut or stalled request goes on
// from the first byte not written, at most three times per download, and the content arrives
// whole; one failure more ends the download as failed.
#include "google/media_downloader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "google/google_drive_api.h"
#include "host/network_throttling.h"
#include "tests/google/api_test_support.h"

namespace google {
namespace {

using nlohmann::json;

// Printable, so that the fake takes it as its "content" text.
std::string Letters(size_t size) {
  std::string out(size, 'a');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

class MediaDownloaderTest : public google_test::FakeGoogleApiTest {
 protected:
  std::string UserWith(const std::string& content) {
    return fake_.NewUser(
        {{"drive", {{"files", {{{"id", "big"}, {"name", "big.bin"}, {"content", content}}}}}}});
  }
  void AddFault(const std::string& user, int skip, int times, json fault) {
    fake_.AddFault({{"match", {{"path", "^/drive/v3/files/big$"}, {"user", user}}},
                    {"skip", skip},
                    {"times", times},
                    {"fault", std::move(fault)}});
  }
  std::vector<std::string> Ranges(int64_t since, const std::string& user) {
    std::vector<std::string> ranges;
    for (const auto& e : fake_.Log(since, user, "^/drive/v3/files/big$"))
      ranges.push_back(e["range"]);
    return ranges;
  }
};

TEST_F(MediaDownloaderTest, CutBodiesResumeAtTheFirstMissingByteUpToThreeTimes) {
  const std::string content = Letters(5 * 1024 * 1024 + 1);
  const std::string r0 = "bytes=0-2097151", r1 = "bytes=2097152-4194303",
                    r2 = "bytes=4194304-6291455";
  struct Case {
    int cuts;  // of the second range
    DownloadStatus status;
    std::vector<std::string> ranges;
    size_t written;
  } cases[] = {
      {3, DownloadStatus::Completed, {r0, r1, r1, r1, r1, r2}, content.size()},
      {4, DownloadStatus::Failed, {r0, r1, r1, r1, r1}, 2097152},
  };
  for (const auto& c : cases) {
    std::string user = UserWith(content);
    AddFault(user, 1, c.cuts, {{"kind", "cut"}, {"after", 1000}});
    auto api = Client<GoogleDriveApi>(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
    int64_t since = fake_.Seq();
    std::ostringstream out;
    auto progress = api->DownloadFileAsync("big", out, std::nullopt, {});
    ASSERT_TRUE(progress) << c.cuts;
    EXPECT_EQ(progress->Status, c.status) << c.cuts;
    EXPECT_EQ(Ranges(since, user), c.ranges) << c.cuts;
    ASSERT_EQ(out.str().size(), c.written) << c.cuts;
    EXPECT_TRUE(out.str() == content.substr(0, c.written)) << c.cuts;
    EXPECT_EQ(progress->Exception != nullptr, c.status == DownloadStatus::Failed) << c.cuts;
  }
}

TEST_F(MediaDownloaderTest, StalledBodyEndsByTheNetworkTimeoutAndResumes) {
  const std::string content = Letters(100000);
  std::string user = UserWith(content);
  AddFault(user, 0, 1, {{"kind", "stall"}, {"after", 1000}});
  // The client's idle timeout is the process network timeout, one second here.
  host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 1);
  struct RestoreTimeout {
    ~RestoreTimeout() { host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 120); }
  } restore;
  auto api = Client<GoogleDriveApi>(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  int64_t since = fake_.Seq();
  std::ostringstream out;
  auto progress = api->DownloadFileAsync("big", out, std::nullopt, {});
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Status, DownloadStatus::Completed);
  EXPECT_EQ(Ranges(since, user), (std::vector<std::string>{"bytes=0-2097151", "bytes=0-2097151"}));
  EXPECT_TRUE(out.str() == content);
}

// A later range answered with the whole content: only the bytes not yet written are kept.
TEST_F(MediaDownloaderTest, WholeContentAnsweredToALaterRangeSkipsTheWrittenPart) {
  const std::string content = Letters(2 * 1024 * 1024 + 100);
  std::string user = UserWith(content);
  AddFault(user, 1, 1,
           {{"kind", "raw"},
            {"status", 200},
            {"headers", {{"Content-Type", "application/octet-stream"}}},
            {"body", content}});
  auto api = Client<GoogleDriveApi>(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  std::ostringstream out;
  auto progress = api->DownloadFileAsync("big", out, std::nullopt, {});
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Status, DownloadStatus::Completed);
  EXPECT_EQ(progress->BytesDownloaded, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(out.str() == content);
}

}  // namespace
}  // namespace google
