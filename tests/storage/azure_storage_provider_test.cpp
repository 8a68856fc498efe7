// The Azure provider against azurite: container names, privacy, digests, block uploads and
// the free space an administrator records on the container.
#include "storage/Azure/azure_storage_provider.h"

#include <gtest/gtest.h>

#include "storage/memory_stream.h"
#include "storage/platform_errors.h"
#include "tests/storage/provider_fixtures.h"

namespace storage {
namespace {

using fixtures::ReadAll;

class AzureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kind_ = fixtures::Provider("Azure");
    ASSERT_TRUE(kind_.make) << "azurite is not running";
    auto made = kind_.make();
    provider_.reset(static_cast<AzureStorageProvider*>(made.release()));
    container_ = "c" + fixtures::UniquePrefix().substr(1, 10);
  }
  fixtures::ProviderKind kind_;
  std::unique_ptr<AzureStorageProvider> provider_;
  std::string container_;
};

TEST_F(AzureTest, ContainerNamesIgnoreLetterCase) {
  MemoryStream source("case");
  provider_->SaveBlobStreamAsync(container_ + "UPPER", "a/b", &source, nullptr, true);
  EXPECT_TRUE(provider_->DoesBlobExistAsync(container_ + "upper", "a/b"));
  EXPECT_EQ(provider_->GetBlobDescriptorAsync(container_ + "Upper", "a/b").Container,
            container_ + "upper");
}

TEST_F(AzureTest, PublicUploadIsRefusedAndTheContainerStaysPrivate) {
  MemoryStream first("private");
  provider_->SaveBlobStreamAsync(container_, "one", &first, nullptr, true);
  BlobProperties properties;
  properties.Security = BlobSecurity::Public;
  MemoryStream second("public?");
  EXPECT_THROW(provider_->SaveBlobStreamAsync(container_, "two", &second, &properties, true),
               NotSupportedError);
  EXPECT_TRUE(second.IsClosed());
  EXPECT_FALSE(provider_->DoesBlobExistAsync(container_, "two"));
  EXPECT_EQ(provider_->GetBlobDescriptorAsync(container_, "one").Security, BlobSecurity::Private);
}

TEST_F(AzureTest, DescriptorCarriesTypeDigestAndPlainEntityTag) {
  BlobProperties properties;
  properties.ContentType = "application/json";
  MemoryStream source("{}");
  provider_->SaveBlobStreamAsync(container_, "d.json", &source, &properties, true);
  auto descriptor = provider_->GetBlobDescriptorAsync(container_, "d.json");
  EXPECT_EQ(descriptor.ContentType.value_or(""), "application/json");
  EXPECT_EQ(descriptor.ContentMD5.value_or(""), "99914B932BD37A50B983C5E7C90AE93B");  // MD5("{}")
  EXPECT_EQ(descriptor.ETag.value_or("\"").find('"'), std::string::npos);
  EXPECT_EQ(descriptor.Length, 2);
  EXPECT_TRUE(descriptor.Metadata.empty());
}

constexpr size_t kGeneratedSize = (17 << 20) + 3;

TEST_F(AzureTest, LongSourceOfUnknownLengthGoesUpInBlocks) {
  class Generated : public Stream {
   public:
    bool CanRead() const override { return true; }
    size_t Read(char* buffer, size_t size) override {
      size_t n = std::min<size_t>(size, kGeneratedSize - position_);
      for (size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char>((position_ + i) % 253);
      position_ += n;
      return n;
    }
    size_t position_ = 0;
  } source;
  provider_->SaveBlobStreamAsync(container_, "big", &source, nullptr, true);
  auto stream = provider_->GetBlobStreamAsync(container_, "big");
  std::string content = ReadAll(*stream);
  ASSERT_EQ(content.size(), kGeneratedSize);
  EXPECT_EQ(content[kGeneratedSize - 1], static_cast<char>((kGeneratedSize - 1) % 253));
  EXPECT_EQ(AzureStorageProvider::BlockSize(int64_t{1} << 40, 1) * 50000 >= (int64_t{1} << 40),
            true);
}

TEST_F(AzureTest, FreeSpaceIsUnknownWithoutCapacityMetadata) {
  // The service refuses the metadata names "ms-total-space" and "ms-used-space" (names must
  // be identifiers), so on a real account the answer is always unknown; it never fails.
  MemoryStream source("x");
  provider_->SaveBlobStreamAsync(container_, "x", &source, nullptr, true);
  auto request = AzureBlobClient::On("PUT", container_);
  request.query = {{"restype", "container"}, {"comp", "metadata"}};
  request.headers.emplace_back("x-ms-meta-ms-total-space", "1000");
  EXPECT_THROW(provider_->Client().SendChecked(std::move(request)), AzureRequestFailed);
  EXPECT_EQ(provider_->GetFreeSpaceInformationAsync(container_), std::make_pair(-1L, -1L));
  EXPECT_EQ(provider_->GetFreeSpaceInformationAsync(container_ + "missing"),
            std::make_pair(-1L, -1L));
}

// What a killed upload of blocks leaves: a block uploaded, no block list committed. Under a new
// name that is a blob of its own the listing shows only on request; under a committed blob the
// blocks wait for its next commit and the blob stays as it was.
TEST_F(AzureTest, UncommittedBlocksOfANewBlobAreRemovedAndACommittedBlobStays) {
  auto put_block = [&](const std::string& blob) {
    auto request = AzureBlobClient::On("PUT", container_, blob);
    request.query = {{"comp", "block"}, {"blockid", "YmxvY2stMDAwMDAwMDE="}};
    request.body = "half of an upload";
    provider_->Client().SendChecked(std::move(request));
  };
  MemoryStream source(std::string("whole"));
  provider_->SaveBlobStreamAsync(container_, "task/kept", &source, nullptr, true);
  put_block("task/new");
  put_block("task/kept");
  put_block("other/new");

  EXPECT_EQ(provider_->DeleteUploadLeftoversAsync(container_, "task", std::chrono::hours(24)), 0);
  EXPECT_EQ(provider_->DeleteUploadLeftoversAsync(container_, "task"), 1);
  EXPECT_EQ(provider_->DeleteUploadLeftoversAsync(container_, "task"), 0);
  EXPECT_FALSE(provider_->DoesBlobExistAsync(container_, "task/new"));
  auto kept = provider_->GetBlobStreamAsync(container_, "task/kept");
  EXPECT_EQ(ReadAll(*kept), "whole");
  EXPECT_EQ(provider_->DeleteUploadLeftoversAsync(container_, "other"), 1);
  EXPECT_EQ(provider_->DeleteUploadLeftoversAsync(container_ + "missing", ""), 0);
}

}  // namespace
}  // namespace storage
