// The restore base: its log prefix per application, result rows written under its lock, rows
// marked as sent before their items go, the service-account key, and this task's temporary
// file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalogue/db_domain_restore.h"
#include "restore/restore_base.h"
#include "restore/restore_texts.h"
#include "tests/restore/restore_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace restore_test {
namespace {

using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using google::GOOGLE_APP;

class ProbeRestorer : public restore::RestoreBase {
 public:
  ProbeRestorer(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                catalogue::RestoreJobDomain& task)
      : RestoreBase(db, std::move(domain), task) {}
  using RestoreBase::TempFileName;
};

class RestoreBaseTest : public ::testing::Test, public RestoreFixture {
 protected:
  void SetUp() override {
    PrepareRestore();
    NewGoogleDomain();
    AddDomain();
    db_.emplace(Index().string(), Domain(), jobs_test::kJobPassword);
    ASSERT_TRUE(db_->OpenDB()) << db_->LastErrorMsg();
  }
  void TearDown() override {
    db_.reset();
    FinishRestore();
  }

  std::vector<RestoreLog> InsertRows(int32_t tid, int32_t count) {
    std::vector<RestoreLog> rows(count);
    for (int32_t i = 0; i < count; ++i) {
      rows[i].TID = tid;
      rows[i].ItemId = "item-" + std::to_string(i);
      rows[i].ItemDesc = "Item " + std::to_string(i);
      rows[i].ErrorMsg = std::string();
    }
    return db_->InsertRestoreLogs(std::move(rows));
  }

  std::optional<catalogue::DBDomainRestore> db_;
};

TEST_F(RestoreBaseTest, ThePrefixCarriesTheTaskNumberAndTheApplicationInTenCharacters) {
  const std::vector<std::pair<GOOGLE_APP, std::string>> cases = {
      {GOOGLE_APP::CALENDARS, "#R0012/CALENDARS : "},
      {GOOGLE_APP::DRIVES, "#R0012/DRIVES    : "},
      {GOOGLE_APP::SHAREDDRIVES, "#R0012/SHAREDDRIVES: "},
      {GOOGLE_APP::TASKS, "#R0012/TASKS     : "},
  };
  for (const auto& [app, prefix] : cases) {
    catalogue::RestoreJobDomain task;
    task.TID = 12;
    task.App = app;
    ProbeRestorer restorer(*db_, Info(), task);
    EXPECT_EQ(restorer.Prefix(), prefix);
  }
  catalogue::RestoreJobDomain task;
  task.TID = 123456;
  task.App = GOOGLE_APP::GMAIL;
  EXPECT_EQ(ProbeRestorer(*db_, Info(), task).Prefix(), "#R123456/GMAIL     : ");
}

TEST_F(RestoreBaseTest, AResultRowWhoseRecordIsGoneIsLoggedAndAnsweredFalse) {
  catalogue::RestoreJobDomain task;
  task.TID = 3;
  ProbeRestorer restorer(*db_, Info(), task);
  std::vector<RestoreLog> rows = InsertRows(3, 2);
  rows[0].Status = RestoreStatus::Suceeded;
  rows[0].ErrorMsg = std::string("success");
  EXPECT_TRUE(restorer.PersistRestoreLog(rows[0]));
  RestoreLog gone = rows[1];
  gone.UID = 999;
  gone.ItemDesc = "Quarterly report";
  test_support::SysLogCapture log;
  EXPECT_FALSE(restorer.PersistRestoreLog(gone));
  EXPECT_NE(log.Text().find("error|#R0003/CALENDARS : Failed to persist restore result: "
                            "Quarterly report"),
            std::string::npos)
      << log.Text();
  const std::vector<RestoreLog> stored = db_->GetAllRestoreLogs(3);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(stored[1].Status, RestoreStatus::Pending);
}

TEST_F(RestoreBaseTest, RowsAreMarkedAsSentInOneWriteOrTheItemsMustNotGo) {
  catalogue::RestoreJobDomain task;
  task.TID = 4;
  ProbeRestorer restorer(*db_, Info(), task);
  std::vector<RestoreLog> rows = InsertRows(4, 3);
  restorer.MarkInFlight({&rows[0], &rows[2]});
  const std::vector<RestoreLog> stored = db_->GetAllRestoreLogs(4);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].ErrorMsg.value_or(""), restore::kInFlightText);
  EXPECT_EQ(stored[0].Status, RestoreStatus::Pending);
  EXPECT_FALSE(stored[0].RestoreAt.IsMinValue());
  EXPECT_EQ(stored[1].ErrorMsg.value_or(""), "");
  EXPECT_EQ(stored[2].ErrorMsg.value_or(""), restore::kInFlightText);

  RestoreLog missing = rows[1];
  missing.UID = 4242;
  EXPECT_THROW(restorer.MarkInFlight({&rows[1], &missing}), std::runtime_error);
}

TEST_F(RestoreBaseTest, TheKeyIsReadFromTheDomainsCredentialFileOnly) {
  catalogue::RestoreJobDomain task;
  task.TID = 5;
  EXPECT_EQ(ProbeRestorer(*db_, Info(), task).GetCredentialJson(), Fake().KeyJson());

  const std::filesystem::path plain = Index() / Domain() / "plain.json";
  std::ofstream(plain) << Fake().KeyJson();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Domain() + "/none.json", "Google credential file lost"},
      {"../" + Domain() + "/jwt.json", "Google credential file lost"},
      {"", "Google credential file lost"},
      {Domain() + "/plain.json",
       "The domain's service-account key file cannot be read: " + plain.string() +
           " (The text is not valid Base64.). Replace "
           "the domain's service-account key in the console's domain "
           "settings."},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    catalogue::DomainInfo domain = Info();
    domain.JwtJsonFile = name;
    ProbeRestorer restorer(*db_, domain, task);
    try {
      restorer.GetCredentialJson();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
}

TEST_F(RestoreBaseTest, ADamagedCredentialFileIsNamedWithItsRemedy) {
  const std::filesystem::path key = Index() / Domain() / "jwt.json";
  std::filesystem::resize_file(key, std::filesystem::file_size(key) / 2);
  catalogue::RestoreJobDomain task;
  task.TID = 6;
  try {
    ProbeRestorer(*db_, Info(), task).GetCredentialJson();
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(
        text.rfind("The domain's service-account key file cannot be read: " + key.string(), 0), 0u)
        << text;
    EXPECT_NE(text.find("Replace the domain's service-account key"), std::string::npos) << text;
  }
}

TEST_F(RestoreBaseTest, TemporaryFilesAreNamedAfterTheirTask) {
  catalogue::RestoreJobDomain task;
  task.TID = 77;
  ProbeRestorer restorer(*db_, Info(), task);
  const std::filesystem::path name = restorer.TempFileName("/tmp/restore-temp", ".tmp");
  EXPECT_EQ(name.parent_path(), "/tmp/restore-temp");
  EXPECT_TRUE(name.filename().string().starts_with("R0077-")) << name;
  EXPECT_EQ(name.extension(), ".tmp");
  EXPECT_EQ(name.filename().string().size(), std::string("R0077-12345678.tmp").size());
}

}  // namespace
}  // namespace restore_test
