// Each installation's own secrets: 32 letters and digits from the secure generator, never the
// built-in values; key files written under the built-in key-file secret still open once the
// installation has its own, and files written with its own open with nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "host/installation_secret.h"
#include "host/option_helper.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/support/temp_folder.h"

namespace web {
namespace {

TEST(InstallationSecretsTest, ThirtyTwoLettersAndDigitsNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string secret = host::NewInstallationSecret();
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_TRUE(std::all_of(secret.begin(), secret.end(), [](unsigned char c) {
      return std::isalnum(c) != 0;
    })) << secret;
    EXPECT_TRUE(seen.insert(secret).second);
    EXPECT_NE(secret, storage::MirtFileHelper::kDefaultSharedSecret);
    EXPECT_NE(secret, host::OptionHelper::kDefaultCatalogPassword);
  }
}

TEST(InstallationSecretsTest, OldKeyFilesStillOpenAndNewOnesNeedTheirSecret) {
  test_support::TempFolder folder;
  const std::string key = R"({"type":"service_account","client_id":"1234"})";
  const std::string old_file = (folder.Path() / "old.json").string();
  const std::string new_file = (folder.Path() / "new.json").string();
  ASSERT_TRUE(storage::MirtFileHelper(storage::MirtFileHelper::kDefaultSharedSecret)
                  .MirtWriteJwtContentAsync(key, old_file));
  const std::string own = host::NewInstallationSecret();
  storage::MirtFileHelper helper(own);
  ASSERT_TRUE(helper.MirtWriteJwtContentAsync(key, new_file));
  EXPECT_EQ(helper.MirtReadJwtFileAsync(old_file), key);
  EXPECT_EQ(helper.MirtReadJwtFileAsync(new_file), key);
  std::optional<std::string> with_default;
  try {
    with_default = storage::MirtFileHelper(storage::MirtFileHelper::kDefaultSharedSecret)
                       .MirtReadJwtFileAsync(new_file);
  } catch (const std::exception&) {
  }
  EXPECT_NE(with_default, key);
}

}  // namespace
}  // namespace web
