// The storage-provider factory and the setup wizard's storage test, against a real folder and
// the real test servers.
#include "host/services/ruv_globals_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/ruv_globals.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

class RuvGlobalsStorageTest : public ::testing::Test {
 protected:
  // The inner block closes the stream, so the whole file is on disk before LoadSettings reads it.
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
  // RuvGlobals::Options is shared by the whole process, so it is dropped here while folder_ still
  // exists; a later test then cannot pick up settings that point into this test's folder.
  void TearDown() override { RuvGlobals::Options.reset(); }
  test_support::TempFolder folder_;
};

TEST_F(RuvGlobalsStorageTest, FactoryFollowsTheMethodAndItsOptions) {
  EXPECT_NE(RuvGlobalsStorage::GetStorageProvider(), nullptr);

  // A fresh record has the Local method but no LocalStorageOption. The factory answers that with
  // null, while the storage test turns the same record into an exception.
  StorageOptions local_without_options;
  EXPECT_EQ(RuvGlobalsStorage::GetStorageProvider(&local_without_options), nullptr);
  EXPECT_THROW(RuvGlobalsStorage::TestStorageProviderAsync(&local_without_options),
               std::runtime_error);
  EXPECT_THROW(RuvGlobalsStorage::TestStorageProviderAsync(nullptr), std::runtime_error);

  StorageOptions s3;
  s3.Method = StorageMethod::AmazonS3;
  s3.AWSStorageOption.emplace();
  // The fixture's global proxy is empty, so a non-empty value here makes the overwrite visible.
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
  // The container folder may be missing after the test blob is gone; if it is there, it must hold
  // nothing.
  if (std::filesystem::exists(container)) {
    EXPECT_TRUE(std::filesystem::is_empty(container));
  }

  DiskSpaceInformation space = RuvGlobalsStorage::GetFreeDiskSpaceAsync();
  EXPECT_GT(space.IndexTotal, 0);
  EXPECT_GT(space.IndexFree, 0);
  EXPECT_GT(space.StorageTotal, 0);
}

}  // namespace
}  // namespace host
