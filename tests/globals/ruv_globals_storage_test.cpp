// The storage-provider factory and the setup wizard's storage test, against a real folder and
// the real test servers.
#include "globals/ruv_globals_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/ruv_globals.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

class RuvGlobalsStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = folder_.Path() / "appsettings.json";
    std::filesystem::create_directory(folder_.Path() / "index");
    {
      std::ofstream out(path);
      out << R"({"Setting": {"Proxy": ""}, "Storage": {"IndexDBPath": ")"
          << (folder_.Path() / "index").string() << R"(", "LocalStorageOption": {"BasePath": ")"
          << (folder_.Path() / "data").string() << R"("}}})";
    }
    RuvGlobals::Options = std::make_shared<OptionHelper>(path.string());
    RuvGlobals::Options->LoadSettings();
  }
  void TearDown() override { RuvGlobals::Options.reset(); }
  test_support::TempFolder folder_;
};

TEST_F(RuvGlobalsStorageTest, FactoryFollowsTheMethodAndItsOptions) {
  EXPECT_NE(RuvGlobalsStorage::GetStorageProvider(), nullptr);

  StorageOptions local_without_options;
  EXPECT_EQ(RuvGlobalsStorage::GetStorageProvider(&local_without_options), nullptr);
  EXPECT_THROW(RuvGlobalsStorage::TestStorageProviderAsync(&local_without_options),
               std::runtime_error);
  EXPECT_THROW(RuvGlobalsStorage::TestStorageProviderAsync(nullptr), std::runtime_error);

  StorageOptions s3;
  s3.Method = StorageMethod::AmazonS3;
  s3.AWSStorageOption.emplace();
  s3.AWSStorageOption->Proxy = "http://own-proxy:3128";
  s3.AWSStorageOption->Bucket = "b";
  s3.AWSStorageOption->ServiceUrl = "http://127.0.0.1:1";
  RuvGlobalsStorage::GetStorageProvider(&s3);
  EXPECT_EQ(s3.AWSStorageOption->Proxy, "");  // the global setting replaced it
}

TEST_F(RuvGlobalsStorageTest, StorageTestWritesAndDeletesItsBlob) {
  StorageOptions& options = *RuvGlobals::Options->StorageOption();
  auto provider = RuvGlobalsStorage::TestStorageProviderAsync(&options);
  ASSERT_NE(provider, nullptr);
  auto container = folder_.Path() / "data" / RuvGlobals::StorageContainerName;
  if (std::filesystem::exists(container)) {
    EXPECT_TRUE(std::filesystem::is_empty(container));
  }

  DiskSpaceInformation space = RuvGlobalsStorage::GetFreeDiskSpaceAsync();
  EXPECT_GT(space.IndexTotal, 0);
  EXPECT_GT(space.IndexFree, 0);
  EXPECT_GT(space.StorageTotal, 0);
}

// The loaded secret is the one new key files are written and read with; without one, files
// keep the built-in secret they were always written under.
TEST_F(RuvGlobalsStorageTest, KeyFileSecretComesFromTheLoadedSettings) {
  using storage::MirtFileHelper;
  const std::string configured = "Zz0123456789abcdefghijklmnopqrst";
  auto load = [&](const std::string& storage_json) {
    auto path = folder_.Path() / "appsettings.json";
    std::ofstream(path) << R"({"Storage": )" << storage_json << "}";
    OptionHelper options(path.string());
    options.LoadSettings();
    RuvGlobalsStorage::ApplyKeyFileSecret(options);
  };
  const std::string key_text = R"({"type": "service_account"})";
  auto key_file = (folder_.Path() / "key.bin").string();

  load(R"({"KeyFileSecret": ")" + configured + R"("})");
  EXPECT_EQ(MirtFileHelper().SharedSecret(), configured);
  ASSERT_TRUE(MirtFileHelper().MirtWriteJwtContentAsync(key_text, key_file));
  EXPECT_EQ(MirtFileHelper().MirtReadJwtFileAsync(key_file), key_text);
  std::optional<std::string> with_default;  // a wrong secret mostly fails on the padding
  try {
    with_default =
        MirtFileHelper(MirtFileHelper::kDefaultSharedSecret).MirtReadJwtFileAsync(key_file);
  } catch (const std::exception&) {
  }
  EXPECT_NE(with_default, key_text);

  EXPECT_THROW(load(R"({"KeyFileSecret": "short"})"), std::invalid_argument);
  EXPECT_EQ(MirtFileHelper().SharedSecret(), configured) << "a refused value changes nothing";

  load("{}");
  EXPECT_EQ(MirtFileHelper().SharedSecret(), MirtFileHelper::kDefaultSharedSecret);
}

}  // namespace
}  // namespace host
