// One table of cases over every provider, each against its real server: the contract of the
// storage interface as its callers rely on it.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/logging.h"
#include "storage/file_stream.h"
#include "storage/memory_stream.h"
#include "storage/storage_error.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using fixtures::kContainer;

using fixtures::RandomBytes;
using fixtures::ReadAll;
using fixtures::ReadFile;

// A source that cannot seek and says nothing of its length.
class ForwardOnlyStream : public Stream {
 public:
  explicit ForwardOnlyStream(std::string bytes) : bytes_(std::move(bytes)) {}
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, n, buffer);
    position_ += n;
    return n;
  }
  void Close() override { closed = true; }
  bool closed = false;

 private:
  std::string bytes_;
  size_t position_ = 0;
};

struct Caught {
  StorageErrorCode code = StorageErrorCode::None;
  std::string message, provider_message;
};

Caught Catch(const std::function<void()>& call) {
  try {
    call();
  } catch (const StorageException& e) {
    return {e.ErrorCode(), e.what(), e.ProviderMessage().value_or("")};
  }
  return {};
}

class ConformanceTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    kind_ = fixtures::Provider(GetParam());
    ASSERT_TRUE(kind_.make) << GetParam() << ": its test server is not running";
    provider_ = kind_.make();
    prefix_ = fixtures::UniquePrefix();
  }
  std::string Blob(const std::string& name) const { return prefix_ + "/" + name; }
  void SaveText(const std::string& blob, const std::string& content) {
    MemoryStream source(content);
    provider_->SaveBlobStreamAsync(kContainer, blob, &source, nullptr, true);
  }

  fixtures::ProviderKind kind_;
  std::unique_ptr<IStorageProvider> provider_;
  std::string prefix_;
  test_support::TempFolder local_;
};

TEST_P(ConformanceTest, SaveFileAndGetFileRoundTripAndReplace) {
  auto source = local_.Path() / "upload.bin";
  for (size_t size : {size_t{0}, size_t{1}, size_t{3 << 20}}) {
    std::string content = RandomBytes(size, static_cast<unsigned>(size));
    std::ofstream(source, std::ios::binary) << content;
    ASSERT_TRUE(provider_->SaveBlobFileAsync(kContainer, Blob("ab/cd/item_1"), source.string()));
    auto destination = local_.Path() / "down" / "item.bin";
    ASSERT_TRUE(
        provider_->GetBlobFileAsync(kContainer, Blob("ab/cd/item_1"), destination.string()));
    EXPECT_EQ(ReadFile(destination), content) << "size " << size;
    EXPECT_EQ(provider_->GetBlobDescriptorAsync(kContainer, Blob("ab/cd/item_1")).Length,
              static_cast<int64_t>(size));
  }
}

TEST_P(ConformanceTest, SaveAndGetByStream) {
  std::string content = RandomBytes(1 << 20, 7);
  ForwardOnlyStream source(content);
  provider_->SaveBlobStreamAsync(kContainer, Blob("stream.bin"), &source, nullptr, true);
  EXPECT_TRUE(source.closed);
  auto stream = provider_->GetBlobStreamAsync(kContainer, Blob("stream.bin"));
  EXPECT_EQ(ReadAll(*stream), content);

  // The source is read from its current position on.
  MemoryStream partial("skip|keep");
  partial.Seek(5);
  provider_->SaveBlobStreamAsync(kContainer, Blob("partial"), &partial, nullptr, false);
  EXPECT_FALSE(partial.IsClosed());
  EXPECT_EQ(ReadAll(*provider_->GetBlobStreamAsync(kContainer, Blob("partial"))), "keep");
}

TEST_P(ConformanceTest, DescriptorExistsAndDelete) {
  SaveText(Blob("x/y/report.pdf"), "12345");
  auto descriptor = provider_->GetBlobDescriptorAsync(kContainer, Blob("x/y/report.pdf"));
  EXPECT_EQ(descriptor.Length, 5);
  EXPECT_EQ(descriptor.Name, Blob("x/y/report.pdf"));
  EXPECT_TRUE(descriptor.LastModified.has_value());
  EXPECT_TRUE(provider_->DoesBlobExistAsync(kContainer, Blob("x/y/report.pdf")));
  EXPECT_FALSE(provider_->DoesBlobExistAsync(kContainer, Blob("x/y/other.pdf")));
  provider_->DeleteBlobAsync(kContainer, Blob("x/y/report.pdf"));
  EXPECT_FALSE(provider_->DoesBlobExistAsync(kContainer, Blob("x/y/report.pdf")));
}

TEST_P(ConformanceTest, MissingBlobIsNotFound) {
  std::string missing = Blob("never/written");
  EXPECT_FALSE(provider_->DoesBlobExistAsync(kContainer, missing));
  EXPECT_EQ(Catch([&] { provider_->GetBlobStreamAsync(kContainer, missing); }).code,
            StorageErrorCode::NotFound);
  EXPECT_EQ(Catch([&] { provider_->GetBlobDescriptorAsync(kContainer, missing); }).code,
            StorageErrorCode::NotFound);
  auto destination = local_.Path() / "kept.bin";
  std::ofstream(destination) << "previous";
  EXPECT_EQ(
      Catch([&] { provider_->GetBlobFileAsync(kContainer, missing, destination.string()); }).code,
      StorageErrorCode::NotFound);
  EXPECT_EQ(ReadFile(destination), "previous");
  auto deleted = Catch([&] { provider_->DeleteBlobAsync(kContainer, missing); });
  if (kind_.delete_of_missing_succeeds) {
    EXPECT_EQ(deleted.code, StorageErrorCode::None);
  } else {
    EXPECT_EQ(deleted.code, StorageErrorCode::NotFound);
  }
}

TEST_P(ConformanceTest, FreeSpaceIsKnownOrMinusOne) {
  auto [total, free] = provider_->GetFreeSpaceInformationAsync(kContainer);
  if (kind_.reports_free_space) {
    EXPECT_GT(total, 0);
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);
  } else {
    EXPECT_EQ(total, -1);
    EXPECT_EQ(free, -1);
  }
}

// Over the kinds that take credentials only.
class CredentialsConformanceTest : public ConformanceTest {};

TEST_P(CredentialsConformanceTest, BadCredentialsAreInvalidCredentialsAndNoSecretIsShown) {
  ASSERT_TRUE(kind_.make_with_bad_credentials) << GetParam() << " has no bad credentials to try";
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto logger = host::GetLogger("SysLogger");
  logger->sinks().push_back(sink);
  auto bad = kind_.make_with_bad_credentials();
  std::vector<Caught> errors;
  errors.push_back(Catch([&] {
    MemoryStream source("x");
    bad->SaveBlobStreamAsync(kContainer, Blob("denied"), &source, nullptr, true);
  }));
  errors.push_back(Catch([&] { bad->GetBlobStreamAsync(kContainer, Blob("denied")); }));
  errors.push_back(
      Catch([&] { bad->SaveBlobFileAsync(kContainer, Blob("denied"), "/nonexistent/file"); }));
  logger->sinks().pop_back();
  EXPECT_EQ(errors[0].code, StorageErrorCode::InvalidCredentials) << errors[0].provider_message;
  EXPECT_EQ(errors[1].code, StorageErrorCode::InvalidCredentials) << errors[1].provider_message;
  for (const auto& error : errors) {
    EXPECT_NE(error.code, StorageErrorCode::None);
    for (const auto& secret : kind_.secrets) {
      EXPECT_EQ(error.message.find(secret), std::string::npos) << error.message;
      EXPECT_EQ(error.provider_message.find(secret), std::string::npos) << error.provider_message;
    }
  }
  for (const auto& secret : kind_.secrets) {
    EXPECT_EQ(log.str().find(secret), std::string::npos) << log.str();
  }
}

TEST_P(ConformanceTest, HostileNamesAreRefusedBeforeAnyIo) {
  for (std::string blob : {std::string("../escape"), std::string("a/../../escape"),
                           std::string("..\\escape"), std::string("x\0y", 3)}) {
    auto refused = Catch([&] { SaveText(blob, "must not be stored"); });
    EXPECT_NE(refused.code, StorageErrorCode::None) << GetParam() << " accepted " << blob;
    EXPECT_NE(Catch([&] { provider_->GetBlobStreamAsync(kContainer, blob); }).code,
              StorageErrorCode::None);
  }
}

INSTANTIATE_TEST_SUITE_P(AllProviders, ConformanceTest,
                         ::testing::ValuesIn(fixtures::AllProviderNames()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(NetworkProviders, CredentialsConformanceTest,
                         ::testing::ValuesIn(fixtures::NetworkProviderNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace storage
