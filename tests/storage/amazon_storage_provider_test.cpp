// The S3 provider against s3rver: where uploads switch to multipart, where parts are cut,
// what a failed part leaves, and the provider's own mapping and naming rules.
#include "storage/Amazon/amazon_storage_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "storage/Amazon/amazon_file_uploader.h"
#include "storage/memory_stream.h"
#include "storage/object_name_guard.h"
#include "storage/platform_errors.h"
#include "tests/storage/corpus.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/storage/tcp_relay.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace storage {
namespace {

constexpr int64_t kT = AmazonFileUploader::kMinimumPartThreshold;

using fixtures::ReadAll;

class ForwardOnly : public Stream {
 public:
  ForwardOnly(int64_t size, int64_t fail_after = -1) : size_(size), fail_after_(fail_after) {}
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override {
    if (fail_after_ >= 0 && position_ >= fail_after_)
      throw IoError("the source broke");
    size_t n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), size_ - position_));
    for (size_t i = 0; i < n; ++i)
      buffer[i] = static_cast<char>((position_ + i) % 251);
    position_ += static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t size_, position_ = 0, fail_after_;
};

class S3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.IsRunning()) << "s3rver is not running";
    options_.ServiceUrl = server_.Value("URL");
    options_.Bucket = server_.Value("BUCKET");
    options_.AccessKey = server_.Value("ACCESS_KEY");
    options_.SecretKey = server_.Value("SECRET_KEY");
    prefix_ = fixtures::UniquePrefix();
  }
  // Part sizes of one upload; empty when it went up as one request.
  std::vector<int64_t> Upload(AmazonStorageProvider& provider, const std::string& blob,
                              Stream& source) {
    std::vector<int64_t> parts;
    provider.on_part = [&](int number, int64_t size) {
      EXPECT_EQ(number, static_cast<int>(parts.size()) + 1);
      parts.push_back(size);
    };
    provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/" + blob, &source, nullptr, true);
    return parts;
  }

  test_support::TestServer server_{"s3rver"};
  host::AmazonProviderOptions options_;
  std::string prefix_;
};

TEST_F(S3Test, ThresholdDecidesBetweenOneRequestAndMultipart) {
  options_.ChunkedUploadThreshold = 10 << 20;
  AmazonStorageProvider provider(options_);
  MemoryStream below(std::string((10 << 20) - 1, 'b'));
  EXPECT_TRUE(Upload(provider, "below", below).empty());
  MemoryStream at(std::string(10 << 20, 'a'));
  auto parts = Upload(provider, "at", at);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], 315 * 20000);
  EXPECT_EQ(parts[0] + parts[1], 10 << 20);
  EXPECT_EQ(provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/at").Length, 10 << 20);
}

TEST_F(S3Test, PartBoundaries) {
  options_.ChunkedUploadThreshold = 1;  // every known length goes multipart
  AmazonStorageProvider provider(options_);
  struct Case {
    int64_t size;
    std::vector<int64_t> parts;
  } cases[] = {
      {kT, {kT}},          // exactly one part
      {kT + 1, {kT + 1}},  // one byte more: still one part, no empty tail
      {2 * kT + 5, {315 * 20000, 2 * kT + 5 - 315 * 20000}},
  };
  for (const auto& c : cases) {
    MemoryStream source(std::string(static_cast<size_t>(c.size), 'p'));
    EXPECT_EQ(Upload(provider, "parts-" + std::to_string(c.size), source), c.parts) << c.size;
    auto stream =
        provider.GetBlobStreamAsync("rarozurid", prefix_ + "/parts-" + std::to_string(c.size));
    EXPECT_EQ(ReadAll(*stream).size(), static_cast<size_t>(c.size));
  }
}

TEST_F(S3Test, PartSizeGrowsSoThatLargeObjectsFitInTenThousandParts) {
  for (int64_t length : {int64_t{60} << 30, int64_t{1} << 40, int64_t{5} << 40}) {
    int64_t threshold = AmazonFileUploader::PartThreshold(length, 1);
    // A part holds more than the threshold, so the count stays within the limit.
    EXPECT_LE(length / (threshold + 1) + 1, 10000) << length;
    EXPECT_GE(threshold, kT);
  }
  EXPECT_EQ(AmazonFileUploader::PartThreshold(int64_t{1} << 30, 1), kT);
  // Unknown length: the part size doubles every thousand parts.
  EXPECT_EQ(AmazonFileUploader::PartThreshold(std::nullopt, 1000), kT);
  EXPECT_EQ(AmazonFileUploader::PartThreshold(std::nullopt, 1001), 2 * kT);
  int64_t reachable = 0;
  for (int part = 1; part <= 10000; ++part)
    reachable += AmazonFileUploader::PartThreshold(std::nullopt, part);
  EXPECT_GT(reachable, int64_t{5} << 40);
}

TEST_F(S3Test, UnknownLengthGoesMultipartOnlyWhenItOutgrowsOnePart) {
  AmazonStorageProvider provider(options_);
  ForwardOnly small(100 << 10);
  EXPECT_TRUE(Upload(provider, "small", small).empty());
  ForwardOnly large(kT + 3 * 20000);
  auto parts = Upload(provider, "large", large);
  ASSERT_EQ(parts.size(), 2u);
  auto stream = provider.GetBlobStreamAsync("rarozurid", prefix_ + "/large");
  std::string content = ReadAll(*stream);
  ASSERT_EQ(content.size(), static_cast<size_t>(kT + 60000));
  EXPECT_EQ(content[kT + 59999], static_cast<char>((kT + 59999) % 251));
}

TEST_F(S3Test, FailedPartAbortsTheUploadAndKeepsTheOldObject) {
  std::string blob = prefix_ + "/kept";
  MemoryStream old("the old object");
  AmazonStorageProvider(options_).SaveBlobStreamAsync("rarozurid", blob, &old, nullptr, true);
  fixtures::TcpRelay relay(server_.Port());
  options_.ServiceUrl = "http://127.0.0.1:" + std::to_string(relay.Port());
  options_.ChunkedUploadThreshold = 1;
  AmazonStorageProvider provider(options_);
  ForwardOnly failing(3 * kT, kT + 40000);  // breaks while the second part fills
  try {
    provider.SaveBlobStreamAsync("rarozurid", blob, &failing, nullptr, true, 3 * kT);
    FAIL() << "a broken source was reported as stored";
  } catch (const StorageException& e) {
    EXPECT_EQ(e.ErrorCode(), StorageErrorCode::ErrorOpeningBlob);
    EXPECT_EQ(e.ProviderMessage().value_or(""), "the source broke");
  }
  auto requests = relay.Requests();
  auto has = [&](const std::string& start) {
    return std::any_of(requests.begin(), requests.end(), [&](const std::string& r) {
      return r.starts_with(start) && r.find("uploadId=") != std::string::npos;
    });
  };
  EXPECT_TRUE(has("PUT ")) << "the first part was sent";
  EXPECT_TRUE(has("DELETE ")) << "no abort was sent";
  EXPECT_FALSE(has("POST ")) << "a broken upload was completed";
  auto stream = provider.GetBlobStreamAsync("rarozurid", blob);
  EXPECT_EQ(ReadAll(*stream), "the old object");
}

TEST_F(S3Test, PublicWithObjectAclsOffFailsBeforeAnyRequest) {
  fixtures::TcpRelay relay(server_.Port());
  options_.ServiceUrl = "http://127.0.0.1:" + std::to_string(relay.Port());
  options_.DisableObjectAcl = true;
  AmazonStorageProvider provider(options_);
  BlobProperties properties;
  properties.Security = BlobSecurity::Public;
  MemoryStream source("x");
  try {
    provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/public", &source, &properties, true);
    FAIL();
  } catch (const NotSupportedError& e) {
    EXPECT_STREQ(e.what(), "The configured S3 provider does not support public object ACLs.");
  }
  EXPECT_TRUE(relay.Requests().empty());
  // Private properties with ACLs off send none; the descriptor asks for no ACL.
  properties.Security = BlobSecurity::Private;
  properties.ContentType = "text/plain";
  properties.ContentDisposition = "attachment";
  properties.Metadata = BlobMetadata{{"X-Amz-Meta-Run", "7"}, {"owner", "alice"}};
  MemoryStream again("y");
  provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/private", &again, &properties, true);
  auto descriptor = provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/private");
  EXPECT_EQ(descriptor.Security, BlobSecurity::Private);
  EXPECT_EQ(descriptor.ContentType.value_or(""), "text/plain");
  EXPECT_EQ(descriptor.ContentDisposition.value_or(""), "attachment");
  EXPECT_EQ(descriptor.Metadata["run"], "7");
  EXPECT_EQ(descriptor.Metadata["owner"], "alice");
  for (const auto& request : relay.Requests()) {
    EXPECT_EQ(request.find("acl"), std::string::npos) << request;
  }
}

TEST_F(S3Test, MissingBucketReadsAsMissingBlob) {
  options_.Bucket = "no-such-bucket-" + prefix_.substr(1, 6);
  AmazonStorageProvider provider(options_);
  EXPECT_FALSE(provider.DoesBlobExistAsync("rarozurid", "x"));
  try {
    provider.GetBlobDescriptorAsync("rarozurid", "x");
    FAIL();
  } catch (const StorageException& e) {
    EXPECT_EQ(e.ErrorCode(), StorageErrorCode::NotFound);
  }
}

// Runs a shell command; its exit status and what it printed.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return {-1, "popen failed"};
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  return {::pclose(pipe), output};
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another S3 client (s3cmd) on the same server: what we upload it reads back, and what it
// uploads we read, in one request and in multipart on both sides.
TEST_F(S3Test, AnotherClientReadsOursAndWeReadItsUploads) {
  ASSERT_EQ(Shell("s3cmd --version").first, 0)
      << "s3cmd is not installed (scripts/install-deps installs it)";
  test_support::TempFolder folder;
  std::ofstream(folder.Path() / "s3cmd.cfg").flush();
  std::string tool = "s3cmd -c '" + (folder.Path() / "s3cmd.cfg").string() +
                     "' --access_key=" + options_.AccessKey +
                     " --secret_key=" + options_.SecretKey +
                     " --host=127.0.0.1:" + std::to_string(server_.Port()) +
                     " --host-bucket=127.0.0.1:" + std::to_string(server_.Port()) +
                     " --no-ssl --region=us-east-1 --multipart-chunk-size-mb=5";
  options_.ChunkedUploadThreshold = kT;
  AmazonStorageProvider provider(options_);
  for (int64_t size : {int64_t{1000}, 2 * kT + 12345}) {
    std::string content(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i * 31 + size) % 253);
    std::string name = std::to_string(size);
    std::string url = "s3://" + options_.Bucket + "/rarozurid/" + prefix_ + "/";

    MemoryStream source(content);
    auto parts = Upload(provider, "ours-" + name, source);
    EXPECT_EQ(parts.size(), size > kT ? 2u : 0u) << size;
    auto fetched = folder.Path() / ("ours-" + name);
    auto [got, got_output] =
        Shell(tool + " get --force " + url + "ours-" + name + " '" + fetched.string() + "'");
    ASSERT_EQ(got, 0) << got_output;
    EXPECT_TRUE(FileText(fetched) == content) << size;

    auto local = folder.Path() / ("theirs-" + name);
    std::ofstream(local, std::ios::binary) << content;
    auto [put, put_output] =
        Shell(tool + " put '" + local.string() + "' " + url + "theirs-" + name);
    ASSERT_EQ(put, 0) << put_output;
    auto stream = provider.GetBlobStreamAsync("rarozurid", prefix_ + "/theirs-" + name);
    EXPECT_TRUE(ReadAll(*stream) == content) << size;
    EXPECT_EQ(provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/theirs-" + name).Length,
              size);
  }
}

TEST(S3Names, KeysStayUnderTheContainer) {
  EXPECT_EQ(AmazonStorageProvider::ObjectKey("  ", "a/b"), "a/b");
  EXPECT_EQ(AmazonStorageProvider::ObjectKey("rarozurid", "a\\b"), "rarozurid/a\\b");
  for (const auto& name : fixtures::TraversalCorpus()) {
    std::string key;
    try {
      key = AmazonStorageProvider::ObjectKey(name.container, name.blob);
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), StorageErrorCode::InvalidName);
      continue;
    }
    EXPECT_EQ(key.find('\0'), std::string::npos) << name.line;
    EXPECT_FALSE(key.starts_with("/")) << name.line;
    EXPECT_TRUE(ObjectNameGuard::IsSafe(key)) << name.line;
  }
}

}  // namespace
}  // namespace storage
