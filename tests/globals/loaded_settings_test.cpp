// A settings load through the start-up listener reaches the layers above the host: the Google
// endpoints for both the wrappers and the Cloud Storage provider, and a refused value leaves
// everything as it was.
#include "globals/loaded_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "google/google_endpoints.h"
#include "storage/Google/google_storage_provider.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

// The listener, the endpoints and the shared secret are static state of the process. TearDown
// therefore puts the defaults back, or later tests in the same binary would run with the addresses
// loaded here.
class LoadedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { OptionHelper::SetLoadedListener(LoadedSettings::Apply); }
  void TearDown() override {
    OptionHelper::SetLoadedListener(nullptr);
    google::GoogleEndpoints::SetCurrent(google::GoogleEndpoints());
    storage::GoogleStorageProvider::SetServiceRoot(google::GoogleEndpoints().storage_root);
    storage::GoogleStorageProvider::SetAcceptedTokenUris(google::GoogleEndpoints().token_uris);
    storage::MirtFileHelper::ConfigureSharedSecret("");
  }

  // The file is closed at the end of the statement that writes it, before LoadSettings reads it.
  // Each call replaces the whole file, so nothing of an earlier JSON text remains in it.
  void Load(const std::string& json) {
    auto path = folder_.Path() / "appsettings.json";
    std::ofstream(path) << json;
    OptionHelper(path.string()).LoadSettings();
  }

  test_support::TempFolder folder_;
};

TEST_F(LoadedSettingsTest, EndpointsReachTheWrappersAndTheCloudStorageProvider) {
  Load(R"({"GoogleEndpoints": {"StorageRoot": "http://127.0.0.1:9/gcs",
             "DriveRoot": "http://127.0.0.1:9/",
             "TokenUris": ["http://127.0.0.1:9/token"]}})");
  EXPECT_EQ(google::GoogleEndpoints::Current()->drive_root, "http://127.0.0.1:9/");
  // A root that the file does not name keeps its default.
  EXPECT_EQ(google::GoogleEndpoints::Current()->gmail_root, google::GoogleEndpoints().gmail_root);
  EXPECT_EQ(storage::GoogleStorageProvider::ServiceRoot(), "http://127.0.0.1:9/gcs");
  EXPECT_EQ(storage::GoogleStorageProvider::AcceptedTokenUris(),
            (std::vector<std::string>{"http://127.0.0.1:9/token"}));

  // A load without the section returns to the defaults instead of keeping the previous load's
  // values.
  Load("{}");
  EXPECT_EQ(google::GoogleEndpoints::Current()->drive_root, google::GoogleEndpoints().drive_root);
  EXPECT_EQ(storage::GoogleStorageProvider::AcceptedTokenUris(),
            google::GoogleEndpoints().token_uris);
}

TEST_F(LoadedSettingsTest, ARefusedValueFailsTheLoadAndChangesNothing) {
  // A valid load comes first, so that values left alone can be told from values reset to their
  // defaults.
  Load(R"({"GoogleEndpoints": {"DriveRoot": "http://127.0.0.1:9/"}})");
  const std::string secret = "Zz0123456789abcdefghijklmnopqrst";
  // The good secret shares the file with the bad address: had it been applied before the refusal,
  // a helper made without a secret would report it below.
  EXPECT_ANY_THROW(Load(R"({"GoogleEndpoints": {"DriveRoot": "not an address"},
                            "Storage": {"KeyFileSecret": ")" +
                        secret + R"("}})"));
  EXPECT_EQ(google::GoogleEndpoints::Current()->drive_root, "http://127.0.0.1:9/");
  EXPECT_EQ(storage::MirtFileHelper().SharedSecret(),
            storage::MirtFileHelper::kDefaultSharedSecret);
}

}  // namespace
}  // namespace host
