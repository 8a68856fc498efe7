// A process killed in the middle of an upload or a download loses nothing: the blob keeps its
// previous content, and a download's destination file keeps its old content. The transfer
// runs in a child process that is stopped midway (by a source that stalls, or by a relay that
// holds the server's answers back) and then killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/Google/google_storage_provider.h"
#include "storage/SMB/smb_storage_provider.h"
#include "storage/memory_stream.h"
#include "storage/upload_temporary_name.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/storage/tcp_relay.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

using fixtures::ReadAll;

using fixtures::ReadFile;
using fixtures::ServerPort;

// Yields bytes; after `stall_after` of them it tells the parent and blocks for good.
class StallingSource : public Stream {
 public:
  StallingSource(int64_t stall_after, int ready_fd, int wait_fd)
      : stall_after_(stall_after), ready_fd_(ready_fd), wait_fd_(wait_fd) {}
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override {
    if (produced_ >= stall_after_) {
      char byte = 1;
      (void)!::write(ready_fd_, &byte, 1);
      (void)!::read(wait_fd_, &byte, 1);  // never answered: the parent kills us here
      return 0;
    }
    size_t n = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(size), stall_after_ - produced_));
    std::fill_n(buffer, n, 'N');
    produced_ += static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t stall_after_, produced_ = 0;
  int ready_fd_, wait_fd_;
};

// The transfer a child process runs: a fresh copy of this test binary, so that it inherits
// no library state of the parent, told what to do through its environment.
struct ChildTask {
  std::string action;  // "upload" or "download"
  std::string kind, blob, destination;
  int relay_port = 0;
};

// Runs the task in a child, waits until it is midway (its signal on a pipe, or the relay
// holding the answers back), kills it. A child that ends by itself ends the wait too, and
// fails the test.
void RunAndKill(const ChildTask& task, fixtures::TcpRelay* relay = nullptr) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("CRASH_CHILD_ACTION", task.action.c_str(), 1);
    ::setenv("CRASH_CHILD_KIND", task.kind.c_str(), 1);
    ::setenv("CRASH_CHILD_BLOB", task.blob.c_str(), 1);
    ::setenv("CRASH_CHILD_DESTINATION", task.destination.c_str(), 1);
    ::setenv("CRASH_CHILD_RELAY", std::to_string(task.relay_port).c_str(), 1);
    ::setenv("CRASH_CHILD_FDS", (std::to_string(ready[1]) + " " + std::to_string(hold[0])).c_str(),
             1);
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::execl("/proc/self/exe", "storage_tests", "--gtest_also_run_disabled_tests",
            "--gtest_filter=CrashChild.DISABLED_Transfer", nullptr);
    ::_exit(4);
  }
  ::close(ready[1]);
  if (relay != nullptr) {
    // The child's end of the pipe closes when it exits: that also ends the wait.
    std::thread watcher([&] {
      char byte;
      (void)!::read(ready[0], &byte, 1);
      relay->StopWaiting();
    });
    relay->WaitUntilHolding();
    ::kill(child, SIGKILL);
    watcher.join();
  } else {
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child ended before the transfer was midway";
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child finished on its own";
  for (int fd : {ready[0], hold[0], hold[1]})
    ::close(fd);
}

std::unique_ptr<IStorageProvider> Through(const std::string& kind, int relay_port);

// The child's side: disabled, so that only RunAndKill runs it.
TEST(CrashChild, DISABLED_Transfer) {
  const char* action = std::getenv("CRASH_CHILD_ACTION");
  ASSERT_NE(action, nullptr) << "runs only as the child of a crash test";
  std::string kind = std::getenv("CRASH_CHILD_KIND"), blob = std::getenv("CRASH_CHILD_BLOB");
  int ready = -1, wait = -1;
  std::sscanf(std::getenv("CRASH_CHILD_FDS"), "%d %d", &ready, &wait);
  try {
    if (std::string(action) == "upload") {
      auto provider = fixtures::Provider(kind).make();
      // Past one S3 part and one Azure block, so a multipart upload is under way.
      StallingSource source(int64_t{9} << 20, ready, wait);
      provider->SaveBlobStreamAsync("rarozurid", blob, &source, nullptr, true);
    } else {
      auto provider = Through(kind, std::atoi(std::getenv("CRASH_CHILD_RELAY")));
      provider->GetBlobFileAsync("rarozurid", blob, std::getenv("CRASH_CHILD_DESTINATION"));
    }
    std::fprintf(stderr, "the transfer ended before it was killed\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the transfer failed: %s\n", e.what());
  }
  ::_exit(3);
}

class CrashTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    kind_ = fixtures::Provider(GetParam());
    ASSERT_TRUE(kind_.make) << GetParam() << ": its test server is not running";
    blob_ = fixtures::UniquePrefix() + "/victim";
  }
  fixtures::ProviderKind kind_;
  std::string blob_;
};

TEST_P(CrashTest, KilledUploadLeavesThePreviousBlobWhole) {
  std::string old(3 << 20, 'O');
  {
    MemoryStream source(old);
    kind_.make()->SaveBlobStreamAsync("rarozurid", blob_, &source, nullptr, true);
  }
  RunAndKill({"upload", GetParam(), blob_, "", 0});
  auto provider = kind_.make();
  EXPECT_EQ(provider->GetBlobDescriptorAsync("rarozurid", blob_).Length,
            static_cast<int64_t>(old.size()));
  auto stream = provider->GetBlobStreamAsync("rarozurid", blob_);
  EXPECT_TRUE(ReadAll(*stream) == old) << "the blob changed";
}

// The folder on this machine where the kind keeps the blobs under the prefix; none for the
// kinds whose blobs live behind a service.
std::optional<fs::path> LocalFolderOf(IStorageProvider& provider, const std::string& kind,
                                      const std::string& blob) {
  if (kind == "Local")
    return fs::path(provider.GetBlobDescriptorAsync("rarozurid", blob).Url).parent_path();
  if (kind == "SMB")
    return fs::path(test_support::TestServer("samba").Value("SHARE_DIR")) / "rarozurid" /
           fs::path(blob).parent_path();
  return std::nullopt;
}

std::vector<fs::path> LeftoversIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (UploadTemporaryName::Matches(entry.path().filename().string()))
      found.push_back(entry.path());
  }
  return found;
}

// The next task removes what the killed one left; an aged clean-up spares a leftover that may
// still be written, and removes it once it is old.
TEST_P(CrashTest, LeftoversOfAKilledUploadAreRemovedAndTheBlobStays) {
  std::string old(3 << 20, 'O');
  auto provider = kind_.make();
  {
    MemoryStream source(old);
    provider->SaveBlobStreamAsync("rarozurid", blob_, &source, nullptr, true);
  }
  RunAndKill({"upload", GetParam(), blob_, "", 0});
  const std::string prefix = fs::path(blob_).parent_path().string();
  std::optional<fs::path> folder = LocalFolderOf(*provider, GetParam(), blob_);
  if (folder) {
    std::vector<fs::path> left = LeftoversIn(*folder);
    ASSERT_EQ(left.size(), 1u) << "the killed upload left no temporary file";
    EXPECT_EQ(provider->DeleteUploadLeftoversAsync("rarozurid", prefix, std::chrono::hours(24)), 0);
    ASSERT_EQ(LeftoversIn(*folder).size(), 1u) << "a fresh temporary was removed";
    auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(left.front(), two_days_ago);
    EXPECT_EQ(provider->DeleteUploadLeftoversAsync("rarozurid", prefix, std::chrono::hours(24)), 1);
    EXPECT_TRUE(LeftoversIn(*folder).empty());
  } else {
    // Behind a service nothing is visible to count; the call must still succeed.
    EXPECT_GE(provider->DeleteUploadLeftoversAsync("rarozurid", prefix), 0);
  }
  EXPECT_EQ(provider->DeleteUploadLeftoversAsync("rarozurid", prefix), 0);
  EXPECT_EQ(provider->GetBlobDescriptorAsync("rarozurid", blob_).Length,
            static_cast<int64_t>(old.size()));
  auto stream = provider->GetBlobStreamAsync("rarozurid", blob_);
  EXPECT_TRUE(ReadAll(*stream) == old) << "the blob changed";
}

// A killed first upload of a blob: its leftovers go and no blob appears.
TEST_P(CrashTest, LeftoversOfAKilledFirstUploadGoAndNoBlobAppears) {
  auto provider = kind_.make();
  {
    // The prefix's folder or container exists, as it does for a task's later uploads.
    MemoryStream source(std::string("neighbour"));
    provider->SaveBlobStreamAsync("rarozurid", blob_ + "-neighbour", &source, nullptr, true);
  }
  RunAndKill({"upload", GetParam(), blob_, "", 0});
  const std::string prefix = fs::path(blob_).parent_path().string();
  std::optional<fs::path> folder = LocalFolderOf(*provider, GetParam(), blob_ + "-neighbour");
  const int64_t removed = provider->DeleteUploadLeftoversAsync("rarozurid", prefix);
  if (folder) {
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(LeftoversIn(*folder).empty());
  }
  EXPECT_EQ(provider->DeleteUploadLeftoversAsync("rarozurid", prefix), 0);
  EXPECT_FALSE(provider->DoesBlobExistAsync("rarozurid", blob_));
  EXPECT_TRUE(provider->DoesBlobExistAsync("rarozurid", blob_ + "-neighbour"));
}

// The provider of this kind reached through a relay on the given port.
std::unique_ptr<IStorageProvider> Through(const std::string& kind, int relay_port) {
  std::string relay = "127.0.0.1:" + std::to_string(relay_port);
  if (kind == "S3") {
    test_support::TestServer server("s3rver");
    host::AmazonProviderOptions options;
    options.ServiceUrl = "http://" + relay;
    options.Bucket = server.Value("BUCKET");
    options.AccessKey = server.Value("ACCESS_KEY");
    options.SecretKey = server.Value("SECRET_KEY");
    return std::make_unique<AmazonStorageProvider>(options);
  }
  if (kind == "Azure") {
    test_support::TestServer server("azurite");
    host::AzureProviderOptions options;
    options.ConnectionString =
        "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=" +
        server.Value("KEY") + ";BlobEndpoint=http://" + relay + "/devstoreaccount1;";
    return std::make_unique<AzureStorageProvider>(options);
  }
  if (kind == "GCS") {
    test_support::TestServer server("fake-google");
    std::ifstream in(server.Value("KEY_FILE"));
    std::string key((std::istreambuf_iterator<char>(in)), {});
    GoogleStorageProvider::SetServiceRoot("http://" + relay);
    GoogleStorageProvider::SetAcceptedTokenUris({server.Value("TOKEN_URI")});
    static host::GoogleProviderOptions options;
    options.CredentialJsonBase64 = Base64Encode(key);
    options.Bucket = server.Value("BUCKET");
    return std::make_unique<GoogleStorageProvider>(&options);
  }
  test_support::TestServer server("samba");
  static host::SMBProviderOptions options;
  options.Node = relay + "\\" + server.Value("SHARE");
  options.User = server.Value("USER");
  options.Password = server.Value("PASSWORD");
  return std::make_unique<SMBStorageProvider>(&options);
}

// Over the kinds with a network between us and the blobs, for the relay to hold back.
class NetworkCrashTest : public CrashTest {};

TEST_P(NetworkCrashTest, KilledDownloadLeavesTheOldDestination) {
  std::string content(24 << 20, 'D');
  {
    MemoryStream source(content);
    kind_.make()->SaveBlobStreamAsync("rarozurid", blob_, &source, nullptr, true);
  }
  test_support::TempFolder folder;
  auto destination = folder.Path() / "catalogue.db9";
  std::ofstream(destination, std::ios::binary) << "old catalogue";
  fixtures::TcpRelay relay(ServerPort(GetParam()));
  relay.HoldAnswersAfter(8 << 20);
  RunAndKill({"download", GetParam(), blob_, destination.string(), relay.Port()}, &relay);
  EXPECT_EQ(ReadFile(destination), "old catalogue");
}

INSTANTIATE_TEST_SUITE_P(Providers, CrashTest, ::testing::ValuesIn(fixtures::AllProviderNames()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(NetworkProviders, NetworkCrashTest,
                         ::testing::ValuesIn(fixtures::NetworkProviderNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace storage
