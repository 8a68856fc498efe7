// A process killed in the middle of an upload or a download loses nothing: the blob keeps its
// previous content, and a download's destination file keeps its old content. The transfer
// runs in a child process that is stopped midway (by a source that stalls, or by a relay that
// holds the server's answers back) and then killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/SMB/smb_storage_provider.h"
#include "storage/memory_stream.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/storage/tcp_relay.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(Stream& stream) {
  std::string out;
  char buffer[65536];
  while (size_t n = stream.Read(buffer, sizeof buffer))
    out.append(buffer, n);
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// Runs body in a child, waits for its signal on `ready`, kills it.
void RunAndKill(const std::function<void(int ready_fd, int wait_fd)>& body,
                const std::function<void()>& wait_for_midway = {}) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      body(ready[1], hold[0]);
    } catch (...) {
    }
    ::_exit(3);  // reaching here means the transfer ended before it was killed
  }
  if (wait_for_midway) {
    wait_for_midway();
  } else {
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child ended before the transfer was midway";
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child finished on its own";
  for (int fd : {ready[0], ready[1], hold[0], hold[1]})
    ::close(fd);
}

class CrashTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    kind_ = testing::Provider(GetParam());
    ASSERT_TRUE(kind_.make) << GetParam() << ": its test server is not running";
    blob_ = testing::UniquePrefix() + "/victim";
  }
  testing::ProviderKind kind_;
  std::string blob_;
};

TEST_P(CrashTest, KilledUploadLeavesThePreviousBlobWhole) {
  std::string old(3 << 20, 'O');
  {
    MemoryStream source(old);
    kind_.make()->SaveBlobStreamAsync("rarozurid", blob_, &source, nullptr, true);
  }
  RunAndKill([&](int ready, int wait) {
    auto provider = kind_.make();
    // Past one S3 part and one Azure block, so a multipart upload is under way.
    StallingSource source(int64_t{9} << 20, ready, wait);
    provider->SaveBlobStreamAsync("rarozurid", blob_, &source, nullptr, true);
  });
  auto provider = kind_.make();
  EXPECT_EQ(provider->GetBlobDescriptorAsync("rarozurid", blob_).Length,
            static_cast<int64_t>(old.size()));
  auto stream = provider->GetBlobStreamAsync("rarozurid", blob_);
  EXPECT_TRUE(ReadAll(*stream) == old) << "the blob changed";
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
  test_support::TestServer server("samba");
  static host::SMBProviderOptions options;
  options.Node = relay + "\\" + server.Value("SHARE");
  options.User = server.Value("USER");
  options.Password = server.Value("PASSWORD");
  return std::make_unique<SMBStorageProvider>(&options);
}

int ServerPort(const std::string& kind) {
  return test_support::TestServer(kind == "S3"      ? "s3rver"
                                  : kind == "Azure" ? "azurite"
                                                    : "samba")
      .Port();
}

TEST_P(CrashTest, KilledDownloadLeavesTheOldDestination) {
  if (GetParam() == "Local")
    GTEST_SKIP() << "no network to hold back";
  std::string content(24 << 20, 'D');
  {
    MemoryStream source(content);
    kind_.make()->SaveBlobStreamAsync("rarozurid", blob_, &source, nullptr, true);
  }
  test_support::TempFolder folder;
  auto destination = folder.Path() / "catalogue.db9";
  std::ofstream(destination, std::ios::binary) << "old catalogue";
  testing::TcpRelay relay(ServerPort(GetParam()));
  relay.HoldAnswersAfter(8 << 20);
  RunAndKill(
      [&](int, int) {
        auto provider = Through(GetParam(), relay.Port());
        provider->GetBlobFileAsync("rarozurid", blob_, destination.string());
      },
      [&] { relay.WaitUntilHolding(); });
  EXPECT_EQ(ReadFile(destination), "old catalogue");
}

INSTANTIATE_TEST_SUITE_P(Providers, CrashTest, ::testing::Values("Local", "SMB", "S3", "Azure"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace storage
