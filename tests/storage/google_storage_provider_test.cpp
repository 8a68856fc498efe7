// The Cloud Storage provider against the fake Google server: object names, ACLs under both
// kinds of bucket access, resumable uploads and descriptors.
#include "storage/Google/google_storage_provider.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/memory_stream.h"
#include "storage/object_name_guard.h"
#include "storage/platform_errors.h"
#include "tests/storage/corpus.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/test_servers.h"

namespace storage {
namespace {

using fixtures::ReadAll;

TEST(GcsNames, NormalisedAsTheRulesSay) {
  EXPECT_EQ(GoogleStorageProvider::ObjectName(" /rarozurid/ ", "/a/b.txt"), "rarozurid/a/b.txt");
  EXPECT_EQ(GoogleStorageProvider::ObjectName("rarozurid", "a\\b\\c"),
            GoogleStorageProvider::ObjectName("rarozurid", "a/b/c"));
  EXPECT_EQ(GoogleStorageProvider::NormalizeContainerName("\\c\\"), "/c/");
  EXPECT_EQ(GoogleStorageProvider::NormalizeBlobName("\\b\\"), "b");
  for (auto [container, blob, message] :
       {std::tuple{"/", "x", "Invalid containerName"}, std::tuple{"c", "/", "Invalid blobName"},
        std::tuple{"c", "a/../../x", "Invalid blobName"}}) {
    try {
      GoogleStorageProvider::ObjectName(container, blob);
      FAIL() << blob;
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), StorageErrorCode::InvalidName);
      EXPECT_STREQ(e.what(), message);
    }
  }
  for (const auto& name : fixtures::TraversalCorpus()) {
    try {
      std::string object = GoogleStorageProvider::ObjectName(name.container, name.blob);
      EXPECT_TRUE(ObjectNameGuard::IsSafe(object, true)) << name.line;
    } catch (const StorageException&) {
    }
  }
}

TEST(GcsDescriptor, NeedsAContainerAndANameInTheObjectName) {
  for (const char* name : {"", "noslash", "/x", "x/", "x/ "}) {
    EXPECT_FALSE(
        GoogleStorageProvider::TryGetBlobDescriptor(std::string("{\"name\":\"") + name + "\"}"))
        << name;
  }
  auto descriptor = GoogleStorageProvider::TryGetBlobDescriptor(
      R"({"name":"c/a/b","size":"12","acl":[{"entity":"ALLUSERS"}],"metadata":{"k":"v"},"contentDisposition":"x"})");
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->Container, "c");
  EXPECT_EQ(descriptor->Name, "a/b");
  EXPECT_EQ(descriptor->Length, 12);
  EXPECT_EQ(descriptor->Security, BlobSecurity::Public);
  EXPECT_TRUE(descriptor->Metadata.empty());
  EXPECT_FALSE(descriptor->ContentDisposition);
}

class GcsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.IsRunning()) << "the fake Google server is not running";
    std::ifstream in(server_.Value("KEY_FILE"));
    std::string key((std::istreambuf_iterator<char>(in)), {});
    GoogleStorageProvider::SetServiceRoot(server_.Value("BASE_URL"));
    GoogleStorageProvider::SetAcceptedTokenUris({server_.Value("TOKEN_URI")});
    options_.CredentialJsonBase64 = Base64Encode(key);
    options_.Bucket = server_.Value("BUCKET");
    prefix_ = fixtures::UniquePrefix();
  }
  test_support::TestServer server_{"fake-google"};
  host::GoogleProviderOptions options_;
  std::string prefix_;
};

TEST_F(GcsTest, PredefinedAclFollowsTheProperties) {
  GoogleStorageProvider provider(&options_);
  BlobProperties properties;
  properties.Security = BlobSecurity::Public;
  properties.ContentType = "text/plain";
  MemoryStream source("public");
  provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/p", &source, &properties, true);
  auto descriptor = provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/p");
  EXPECT_EQ(descriptor.Security, BlobSecurity::Public);
  EXPECT_EQ(descriptor.ContentType.value_or(""), "text/plain");
  properties.Security = BlobSecurity::Private;
  MemoryStream again("private");
  provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/p", &again, &properties, true);
  EXPECT_EQ(provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/p").Security,
            BlobSecurity::Private);
}

TEST_F(GcsTest, UniformAccessRefusesPublicAfterTheUpload) {
  options_.Bucket = server_.Value("UNIFORM_BUCKET");
  options_.UseUniformBucketLevelAccess = true;
  GoogleStorageProvider provider(&options_);
  BlobProperties properties;
  properties.Security = BlobSecurity::Public;
  properties.ContentType = "application/json";
  MemoryStream source("{}");
  EXPECT_THROW(
      provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/u", &source, &properties, true),
      NotSupportedError);
  auto descriptor = provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/u");
  EXPECT_EQ(descriptor.ContentType.value_or(""), "application/json");
  EXPECT_EQ(descriptor.Security, BlobSecurity::Private);
  properties.Security = BlobSecurity::Private;
  MemoryStream again("{}");
  provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/u", &again, &properties, true);
}

TEST_F(GcsTest, LargeUploadsGoThroughAResumableSession) {
  GoogleStorageProvider provider(&options_);
  std::string content(GoogleStorageProvider::kChunk * 2 + 12345, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i % 241);
  MemoryStream source(content);
  provider.SaveBlobStreamAsync("rarozurid", prefix_ + "/big", &source, nullptr, true);
  auto stream = provider.GetBlobStreamAsync("rarozurid", prefix_ + "/big");
  EXPECT_TRUE(ReadAll(*stream) == content);
  EXPECT_EQ(provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/big").Length,
            static_cast<int64_t>(content.size()));
}

// The signed assertion goes only to an accepted token endpoint, and how that endpoint answers
// tells a refused key from a failing service.
TEST_F(GcsTest, TokenEndpointAnswersAndAcceptedEndpoints) {
  std::ifstream in(server_.Value("KEY_FILE"));
  nlohmann::json key = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  const std::string unreachable = "http://127.0.0.1:1/token";
  GoogleStorageProvider::SetAcceptedTokenUris({server_.Value("TOKEN_URI"), unreachable});
  host::HttpClient admin(host::HttpClientOptions{});
  struct Case {
    std::string name;
    nlohmann::json fault;  // for the account's token request; null: none
    std::string token_uri;
    StorageErrorCode code;
  } cases[] = {
      {"refused", nullptr, "", StorageErrorCode::InvalidCredentials},
      {"unavailable",
       {{"kind", "oauthError"}, {"status", 503}, {"error", "temporarily_unavailable"}},
       "",
       StorageErrorCode::GenericException},
      {"internal",
       {{"kind", "raw"}, {"status", 500}, {"body", "oops"}},
       "",
       StorageErrorCode::GenericException},
      {"no token",
       {{"kind", "raw"},
        {"status", 200},
        {"headers", {{"Content-Type", "application/json"}}},
        {"body", "{\"token_type\":\"Bearer\"}"}},
       "",
       StorageErrorCode::GenericException},
      {"unreachable", nullptr, unreachable, StorageErrorCode::GenericException},
  };
  for (const auto& c : cases) {
    // An account the fake does not know: its token request is refused unless a fault answers.
    nlohmann::json stranger = key;
    stranger["client_email"] =
        prefix_ + "-" + c.name.substr(0, 3) + "@nowhere.iam.gserviceaccount.com";
    if (!c.token_uri.empty())
      stranger["token_uri"] = c.token_uri;
    if (!c.fault.is_null()) {
      host::HttpRequest request;
      request.method = "POST";
      request.url = server_.Value("BASE_URL") + "/__admin/faults";
      request.headers = {{"Content-Type", "application/json"}};
      request.body = nlohmann::json{
          {"match", {{"path", "^/token$"}, {"user", stranger["client_email"]}}},
          {"fault",
           c.fault}}.dump();
      ASSERT_EQ(admin.Send(request).status, 200) << c.name;
    }
    options_.CredentialJsonBase64 = Base64Encode(stranger.dump());
    GoogleStorageProvider provider(&options_);
    try {
      provider.GetBlobDescriptorAsync("rarozurid", prefix_ + "/t");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.name << ": " << e.what();
    }
  }
  nlohmann::json foreign = key;
  foreign["token_uri"] = server_.Value("FOREIGN_BASE_URL") + "/token";
  options_.CredentialJsonBase64 = Base64Encode(foreign.dump());
  try {
    GoogleStorageProvider provider(&options_);
    ADD_FAILURE() << "a foreign token endpoint was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The credential must use a Google OAuth token endpoint.");
  }
}

TEST(GcsConstruction, RefusesMissingCredentials) {
  host::GoogleProviderOptions options;
  try {
    GoogleStorageProvider provider(&options);
    FAIL();
  } catch (const StorageException& e) {
    EXPECT_EQ(e.ErrorCode(), StorageErrorCode::InvalidCredentials);
    EXPECT_STREQ(e.what(), "Credential Json file must be specified");
  }
  EXPECT_THROW(GoogleStorageProvider(nullptr), ArgumentNullError);
  options.CredentialJsonBase64 = Base64Encode(R"({"type":"authorized_user"})");
  EXPECT_THROW(GoogleStorageProvider{&options}, std::invalid_argument);
}

}  // namespace
}  // namespace storage
