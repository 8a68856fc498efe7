// The settings records: class defaults (which differ from the default file) and the setters
// that keep values in range.
#include <gtest/gtest.h>

#include <climits>

#include "host/application_settings_document.h"

namespace host {
namespace {

// Gives both setters the same inputs to show where their rules part. The timeout is held between
// 30 and 1800. The interval takes 30 for zero and below but accepts 1 as it is, and is capped at
// 1440; so 1 gives 30 and 1, and 1441 gives 1441 and 1440.
TEST(SettingsRecordsTest, ClampingSetters) {
  struct Case {
    int32_t given;
    int32_t network_timeout;
    int32_t backup_interval;
  };
  for (const Case& c : {
           Case{INT_MIN, 30, 30},
           Case{-5, 30, 30},
           Case{0, 30, 30},
           Case{1, 30, 1},
           Case{10, 30, 10},
           Case{29, 30, 29},
           Case{30, 30, 30},
           Case{1440, 1440, 1440},
           Case{1441, 1441, 1440},
           Case{1800, 1800, 1440},
           Case{2000, 1800, 1440},
           Case{5000, 1800, 1440},
           Case{INT_MAX, 1800, 1440},
       }) {
    // A new record for each case, so a setter that ignored its input would leave the default and
    // not the previous case's value.
    AppConfigs s;
    s.SetNetworkTimeout(c.given);
    s.SetBackupInterval(c.given);
    EXPECT_EQ(s.NetworkTimeout(), c.network_timeout) << c.given;
    EXPECT_EQ(s.BackupInterval(), c.backup_interval) << c.given;
  }
}

// MaxStorageSize has a minimum of 20 and takes 500 unchanged. The other two do not go to the
// nearest bound: Retries turns 5 into 0, and WorkThreads keeps 11 but turns 12 into 1.
TEST(SettingsRecordsTest, StorageSettersKeepTheirRanges) {
  struct Case {
    int32_t given;
    int32_t max_storage_size;
    int32_t retries;
    int32_t work_threads;
  };
  for (const Case& c : {
           Case{-1, 20, 0, 1},
           Case{0, 20, 0, 1},
           Case{3, 20, 3, 3},
           Case{5, 20, 0, 5},
           Case{7, 20, 0, 7},
           Case{11, 20, 0, 11},
           Case{12, 20, 0, 1},
           Case{20, 20, 0, 1},
           Case{500, 500, 0, 1},
       }) {
    StorageOptions s;
    s.SetMaxStorageSize(c.given);
    s.SetRetries(c.given);
    s.SetWorkThreads(c.given);
    EXPECT_EQ(s.MaxStorageSize(), c.max_storage_size) << c.given;
    EXPECT_EQ(s.Retries(), c.retries) << c.given;
    EXPECT_EQ(s.WorkThreads(), c.work_threads) << c.given;
  }
}

TEST(SettingsRecordsTest, ClassDefaults) {
  ApplicationSettingsDocument document;
  const AppConfigs& s = document.Setting;
  EXPECT_FALSE(s.IsInit);
  EXPECT_EQ(s.Port, 0);
  EXPECT_EQ(s.SmtpPort, 0);
  EXPECT_FALSE(s.SmtpSSLEnabled);
  EXPECT_EQ(s.PageSize, 15);
  EXPECT_EQ(s.NetworkTimeout(), 120);
  EXPECT_EQ(s.BackupInterval(), 30);
  // This is the bare record; a load raises the value to 2, as settings_file_test.cpp shows.
  EXPECT_EQ(s.BackupThreads, 1);
  EXPECT_EQ(s.EmailDeliveryMethod, "Api");
  // These texts start unset, which is not the same as empty: the default file, for one, sets Proxy
  // to "".
  for (const auto* text : {&s.CertFile, &s.CertPwd, &s.Proxy, &s.EmailTo, &s.SmtpHost,
                           &s.SmtpUsername, &s.SmtpPassword}) {
    EXPECT_FALSE(text->has_value());
  }
  EXPECT_FALSE(s.LimitSpeedWordTimeRange);
  EXPECT_FALSE(s.LimitSpeedInDays);
  ASSERT_TRUE(s.Throttling);
  // The defaults must pass the same check that refuses bad limits on a save.
  EXPECT_NO_THROW(s.Throttling->Validate());
  // Compares pointers, not values. If two records shared one throttling object, a change to one
  // would show in the other.
  EXPECT_NE(AppConfigs().Throttling, s.Throttling) << "each record has its own throttling";

  const StorageOptions& o = document.Storage;
  EXPECT_EQ(o.MaxStorageSize(), 20);
  EXPECT_EQ(o.WorkThreads(), 1);
  EXPECT_EQ(o.Retries(), 0);
  EXPECT_TRUE(o.IsCompress);
  EXPECT_EQ(o.Method, StorageMethod::Local);
  EXPECT_FALSE(o.AWSStorageOption || o.AzureStorageOption || o.GoogleStorageOption ||
               o.SMBStorageOption || o.LocalStorageOption);
  AmazonProviderOptions amazon;
  EXPECT_TRUE(amazon.ForcePathStyle);
  EXPECT_EQ(amazon.ChunkedUploadThreshold, 100000000);
  EXPECT_EQ(amazon.Timeout, 0);
}

}  // namespace
}  // namespace host
