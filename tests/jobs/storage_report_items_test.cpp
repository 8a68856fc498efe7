// The two storage lines of the report mails, from loaded settings files: provider and location
// for each storage method, the errors for missing provider settings, and when space counts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/email_notification_sender.h"
#include "tests/support/temp_folder.h"

namespace storage_report_items_test {
namespace {

using jobs::EmailNotificationSender;
using jobs::EmailStorageReport;

// Checks the two report lines that BuildStorageReportItems makes from the loaded settings and the
// disk space numbers. Each case writes a real settings file, loads it into an OptionHelper and
// puts that into the global RuvGlobals::Options, because the builder is handed nothing but the
// space. The fixture saves the global before a test and restores it afterwards, so a test may
// replace or reset it without touching the tests that follow.
class EmailStorageReportItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = host::RuvGlobals::Options; }
  void TearDown() override { host::RuvGlobals::Options = saved_; }

  // Loads settings whose "Storage" section holds the index path and `members`.
  void LoadStorage(const std::string& members) {
    // The same file is overwritten on each call, so one test can load case after case.
    std::filesystem::path file = folder_.Path() / "appsettings.json";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before LoadSettings reads it. The comma is written only when there are members, which keeps
    // the JSON valid for an empty string.
    std::ofstream(file) << R"({"Setting":{},"Storage":{"IndexDBPath":"/srv/index")"
                        << (members.empty() ? "" : ",") << members << "}}";
    // A new helper for each call, so no value of the previous case stays behind in the object.
    auto options = std::make_shared<host::OptionHelper>(file.string());
    options->LoadSettings();
    host::RuvGlobals::Options = options;
  }

  test_support::TempFolder folder_;
  std::shared_ptr<host::OptionHelper> saved_;
};

// Four different numbers, so mixing up total and free, or data and index, makes a check fail.
const host::DiskSpaceInformation kSpace{/*StorageTotal=*/4000, /*StorageFree=*/1000,
                                        /*IndexTotal=*/800, /*IndexFree=*/200};

TEST_F(EmailStorageReportItemsTest, EachStorageMethodNamesItsProviderAndLocation) {
  struct Case {
    const char* storage;
    const char* provider;
    const char* location;
  };
  // The method may be given as a number or by name. Bucket storages put the bucket before the
  // folder, so "backups" gives "backups/RarOzurid", while Azure needs no settings at all and shows
  // the folder alone.
  const Case cases[] = {
      {R"("Method":0,"LocalStorageOption":{"BasePath":"/srv/data"})", "Local disk", "/srv/data"},
      {R"("Method":"SharedFolder","SMBStorageOption":{"Node":"nas01"})", "Shared folder",
       R"(\\nas01\RarOzurid)"},
      {R"("Method":20,"AWSStorageOption":{"Bucket":"backups"})", "Amazon S3", "backups/RarOzurid"},
      {R"("Method":30)", "Azure", "RarOzurid"},
      {R"("Method":30,"AzureStorageOption":{"ConnectionString":"x"})", "Azure", "RarOzurid"},
      {R"("Method":40,"GoogleStorageOption":{"Bucket":"gcs-b"})", "Google Cloud",
       "gcs-b/RarOzurid"},
  };
  for (const Case& c : cases) {
    LoadStorage(c.storage);
    std::vector<EmailStorageReport> lines =
        EmailNotificationSender::BuildStorageReportItems(kSpace);
    // Fatal, because lines[0] and lines[1] are read next.
    ASSERT_EQ(lines.size(), 2u) << c.storage;
    const EmailStorageReport& index = lines[0];
    EXPECT_EQ(index.Kind, "index");
    // The index line stays on the local disk whatever method the data uses.
    EXPECT_EQ(index.Provider, "Local disk");
    EXPECT_EQ(index.Location, "/srv/index");
    EXPECT_TRUE(index.Available);
    EXPECT_EQ(index.FreeBytes, 200);
    EXPECT_EQ(index.TotalBytes, 800);
    EXPECT_EQ(index.Level, std::nullopt);
    const EmailStorageReport& data = lines[1];
    EXPECT_EQ(data.Kind, "data") << c.storage;
    EXPECT_EQ(data.Provider, c.provider) << c.storage;
    EXPECT_EQ(data.Location, c.location) << c.storage;
    EXPECT_TRUE(data.Available) << c.storage;
    EXPECT_EQ(data.FreeBytes, 1000) << c.storage;
    EXPECT_EQ(data.TotalBytes, 4000) << c.storage;
    EXPECT_EQ(data.Level, std::nullopt) << c.storage;
  }
}

TEST_F(EmailStorageReportItemsTest, MissingProviderSettingsAreAnInvalidOperation) {
  struct Case {
    const char* storage;
    const char* error;
  };
  // A settings block that lacks its key member counts as missing, just like an absent block: a
  // share without Node, a bucket storage without Bucket. Method 99 comes with valid local
  // settings, so only the method itself can cause its error.
  const Case cases[] = {
      {R"("Method":0)", "Local storage settings are missing."},
      {R"("Method":0,"LocalStorageOption":{})", "Local storage settings are missing."},
      {R"("Method":10)", "Shared folder settings are missing."},
      {R"("Method":10,"SMBStorageOption":{"User":"u"})", "Shared folder settings are missing."},
      {R"("Method":20)", "Amazon S3 settings are missing."},
      {R"("Method":20,"AWSStorageOption":{"AccessKey":"k"})", "Amazon S3 settings are missing."},
      {R"("Method":40)", "Google Cloud settings are missing."},
      {R"("Method":40,"GoogleStorageOption":{})", "Google Cloud settings are missing."},
      {R"("Method":99,"LocalStorageOption":{"BasePath":"/d"})",
       "Invalid storage method for email notification."},
  };
  for (const Case& c : cases) {
    LoadStorage(c.storage);
    // Caught by hand because EXPECT_THROW does not compare the message. ADD_FAILURE is reached
    // only when nothing was thrown.
    try {
      EmailNotificationSender::BuildStorageReportItems(kSpace);
      ADD_FAILURE() << "built lines for " << c.storage;
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.storage;
    }
  }
  // With no options loaded at all, the builder must throw the same kind of error.
  host::RuvGlobals::Options.reset();
  EXPECT_THROW(EmailNotificationSender::BuildStorageReportItems(kSpace), std::logic_error);
}

TEST_F(EmailStorageReportItemsTest, SpaceCountsOnlyWhenFreeIsKnownAndTotalAboveZero) {
  LoadStorage(R"("Method":0,"LocalStorageOption":{"BasePath":"/srv/data"})");
  struct Case {
    int64_t free;
    int64_t total;
    bool available;
  };
  // A full disk (0 of 4000) is still a known state, while -1 free or a total of 0 is not.
  const Case cases[] = {
      {1000, 4000, true}, {0, 4000, true},  {-1, -1, false},
      {-1, 4000, false},  {1000, 0, false}, {0, 0, false},
  };
  for (const Case& c : cases) {
    // Index and data get the same pair, so both lines must give the same answer.
    host::DiskSpaceInformation space{c.total, c.free, c.total, c.free};
    std::vector<EmailStorageReport> lines = EmailNotificationSender::BuildStorageReportItems(space);
    for (const EmailStorageReport& line : lines) {
      std::string what =
          line.Kind + " free " + std::to_string(c.free) + " of " + std::to_string(c.total);
      EXPECT_EQ(line.Available, c.available) << what;
      // Unavailable space leaves both numbers empty: for -1 of 4000 the total is dropped too,
      // although it is known.
      EXPECT_EQ(line.FreeBytes, c.available ? std::optional<int64_t>(c.free) : std::nullopt)
          << what;
      EXPECT_EQ(line.TotalBytes, c.available ? std::optional<int64_t>(c.total) : std::nullopt)
          << what;
    }
  }
}

}  // namespace
}  // namespace storage_report_items_test
