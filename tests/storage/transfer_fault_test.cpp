// Ranged parallel downloads and parallel part uploads of the HTTP providers (S3 on s3rver,
// Azure on azurite) with connections cut or stalled midway by a relay: a download either
// resumes and writes the whole blob or fails with the provider's error and leaves no file; an
// upload either retries its part and stores the whole object or fails and keeps the old one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/network_throttling.h"
#include "host/throttling_settings.h"
#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/http_range_download.h"
#include "storage/memory_stream.h"
#include "storage/storage_error.h"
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
constexpr int64_t kPiece = HttpRangeDownload::kDefaultPiece;
// Four ranges after the opening one, the last of them short.
constexpr int64_t kBlobBytes = 4 * kPiece + 123457;

std::string Pattern(int64_t size, int seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(seed + 1);
  for (auto& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return bytes;
}

// A source of unknown length, so that the providers cut it into parts or blocks.
class Unsized : public Stream {
 public:
  explicit Unsized(const std::string& bytes) : bytes_(bytes) {}
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// A provider on the real server, directly or through a relay port.
std::unique_ptr<IStorageProvider> MakeProvider(const std::string& kind, int relay_port = 0) {
  if (kind == "S3") {
    test_support::TestServer server("s3rver");
    host::AmazonProviderOptions options;
    options.ServiceUrl =
        "http://127.0.0.1:" + std::to_string(relay_port ? relay_port : server.Port());
    options.Bucket = server.Value("BUCKET");
    options.AccessKey = server.Value("ACCESS_KEY");
    options.SecretKey = server.Value("SECRET_KEY");
    return std::make_unique<AmazonStorageProvider>(options);
  }
  test_support::TestServer server("azurite");
  host::AzureProviderOptions options;
  options.ConnectionString = server.Value("CONNECTION_STRING");
  if (relay_port != 0) {
    std::string port = ":" + server.Value("PORT") + "/";
    options.ConnectionString.replace(options.ConnectionString.find(port), port.size(),
                                     ":" + std::to_string(relay_port) + "/");
  }
  return std::make_unique<AzureStorageProvider>(options);
}

// Sets the network timeout for the providers made meanwhile, so that a stall ends soon.
class NetworkTimeout {
 public:
  explicit NetworkTimeout(int seconds) : before_(host::NetworkThrottling::NetworkTimeout()) {
    host::NetworkThrottling::Apply(host::ThrottlingSettings{}, seconds);
  }
  ~NetworkTimeout() {
    host::NetworkThrottling::Apply(host::ThrottlingSettings{},
                                   static_cast<int32_t>(before_.count()));
  }

 private:
  std::chrono::seconds before_;
};

struct DownloadCase {
  std::string name;
  std::function<void(fixtures::TcpRelay&)> fault;
  bool completes;
};

class RangedDownloadFaultTest
    : public ::testing::TestWithParam<std::tuple<std::string, DownloadCase>> {
 protected:
  static void SetUpTestSuite() {
    content_ = new std::string(Pattern(kBlobBytes, 7));
    blob_ = new std::string(fixtures::UniquePrefix() + "/big.bin");
    for (const char* kind : {"S3", "Azure"}) {
      MemoryStream source(*content_);
      MakeProvider(kind)->SaveBlobStreamAsync("rarozurid", *blob_, &source, nullptr, true);
    }
  }
  static void TearDownTestSuite() {
    delete content_;
    delete blob_;
  }
  static std::string* content_;
  static std::string* blob_;
};
std::string* RangedDownloadFaultTest::content_ = nullptr;
std::string* RangedDownloadFaultTest::blob_ = nullptr;

TEST_P(RangedDownloadFaultTest, ResumesOrFailsWithoutAFile) {
  const auto& [kind, c] = GetParam();
  NetworkTimeout timeout(1);
  fixtures::TcpRelay relay(ServerPort(kind));
  auto provider = MakeProvider(kind, relay.Port());
  test_support::TempFolder folder;
  fs::path target = folder.Path() / "copy.bin";
  c.fault(relay);
  if (c.completes) {
    ASSERT_TRUE(provider->GetBlobFileAsync("rarozurid", *blob_, target.string()));
    std::string copy = ReadFile(target);
    ASSERT_EQ(copy.size(), content_->size());
    EXPECT_TRUE(copy == *content_) << "the download differs from the blob";
  } else {
    try {
      provider->GetBlobFileAsync("rarozurid", *blob_, target.string());
      FAIL() << "a download that could not finish was reported done";
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), StorageErrorCode::GenericException);
    }
  }
  // Nothing but the finished download: no temporary left, no partial target.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path(), target) << "left behind: " << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, c.completes ? 1 : 0);
  if (c.completes) {
    EXPECT_GE(relay.Requests().size(), 5u) << "the blob was not fetched in ranges";
  }
}

const DownloadCase kDownloadCases[] = {
    {"CutInTheOpeningAnswersHeaders", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(100); }, true},
    {"CutInTheOpeningRange", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(kPiece / 2); }, true},
    {"CutInALaterRange", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(kPiece + kPiece / 3); },
     true},
    {"CutNearTheEnd", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(kBlobBytes - 1000); }, true},
    {"ThreeCuts", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(5 << 20, 3); }, true},
    {"StalledRange", [](fixtures::TcpRelay& r) { r.StallAnswerAfter(kPiece + (3 << 20)); }, true},
    // The probe and the short opening range pass in the first few MiB; where one ends depends on
    // how much the server sent ahead of an aborted probe, so these strike one or the other.
    {"CutsInTheFirstMegabytes", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(768 << 10, 3); },
     true},
    {"StallInTheFirstMegabytes", [](fixtures::TcpRelay& r) { r.StallAnswerAfter(3 << 19); }, true},
    {"EveryAnswerCutShort", [](fixtures::TcpRelay& r) { r.CutAnswersAfter(256 << 10, 1000); },
     false},
};

INSTANTIATE_TEST_SUITE_P(Providers, RangedDownloadFaultTest,
                         ::testing::Combine(::testing::Values("S3", "Azure"),
                                            ::testing::ValuesIn(kDownloadCases)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// A download the server refuses: its error answer's own text, read back from the download's
// temporary, names the fault; nothing is left behind.
class RefusedDownloadTest : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
};

TEST_P(RefusedDownloadTest, KeepsTheServersErrorTextAndNoFile) {
  const auto& [kind, server_text] = GetParam();
  auto provider = MakeProvider(kind);
  test_support::TempFolder folder;
  fs::path target = folder.Path() / "copy.bin";
  try {
    provider->GetBlobFileAsync("rarozurid", fixtures::UniquePrefix() + "/never", target.string());
    FAIL() << "a missing blob was downloaded";
  } catch (const StorageException& e) {
    EXPECT_EQ(e.ErrorCode(), StorageErrorCode::NotFound);
    std::string text = std::string(e.what()) + " " + e.ProviderMessage().value_or("");
    EXPECT_NE(text.find(server_text), std::string::npos) << text;
  }
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Providers, RefusedDownloadTest,
    ::testing::Values(std::make_tuple("S3", "The specified key does not exist"),
                      std::make_tuple("Azure", "The specified blob does not exist")),
    [](const auto& info) { return std::get<0>(info.param); });

// An upload in parts (S3 multipart, Azure blocks) with connections cut under its parts.
struct UploadCase {
  std::string name;
  int cuts;  // request connections cut, each a few MiB further on
  bool completes;
};

class ParallelUploadFaultTest
    : public ::testing::TestWithParam<std::tuple<std::string, UploadCase>> {};

TEST_P(ParallelUploadFaultTest, RetriesThePartOrKeepsTheOldObject) {
  const auto& [kind, c] = GetParam();
  std::string blob = fixtures::UniquePrefix() + "/parts.bin";
  MemoryStream old("the old object");
  MakeProvider(kind)->SaveBlobStreamAsync("rarozurid", blob, &old, nullptr, true);
  fixtures::TcpRelay relay(ServerPort(kind));
  auto provider = MakeProvider(kind, relay.Port());
  std::string content = Pattern(40 << 20, 11);
  relay.CutRequestsAfter(3 << 20, c.cuts);
  Unsized source(content);
  if (c.completes) {
    provider->SaveBlobStreamAsync("rarozurid", blob, &source, nullptr, true);
  } else {
    EXPECT_THROW(provider->SaveBlobStreamAsync("rarozurid", blob, &source, nullptr, true),
                 StorageException);
  }
  auto reader = MakeProvider(kind);
  auto stream = reader->GetBlobStreamAsync("rarozurid", blob);
  std::string stored = ReadAll(*stream);
  if (c.completes) {
    ASSERT_EQ(stored.size(), content.size());
    EXPECT_TRUE(stored == content) << "the stored object differs from the source";
  } else {
    EXPECT_EQ(stored, "the old object");
  }
}

const UploadCase kUploadCases[] = {
    {"OnePartCut", 1, true},
    {"ThreePartsCut", 3, true},
    {"EveryPartCut", 1000, false},
};

INSTANTIATE_TEST_SUITE_P(Providers, ParallelUploadFaultTest,
                         ::testing::Combine(::testing::Values("S3", "Azure"),
                                            ::testing::ValuesIn(kUploadCases)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace storage
