#pragma once
// What the tests of the Gmail, Calendar, Contacts and Tasks restorers share: a domain with a
// source and a target user on the fake, the shape in which the restore's inserts reached the
// fake, and the target's state as the fake holds it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/db_domain_restore.h"
#include "restore/restore_journal.h"
#include "restore/restore_target.h"
#include "restore/restore_texts.h"
#include "restore/restorer_factory.h"
#include "tests/restore/restore_fixture.h"

namespace restore_test {

class RestoreFrameTest : public ::testing::Test, public RestoreFixture {
 protected:
  void SetUp() override { PrepareRestore(); }
  void TearDown() override { FinishRestore(); }

  // A domain of its own whose source user holds `members` (the fake's seed shape) and whose
  // target user is empty, both backed up once.
  void BackUpSource(const nlohmann::json& members) {
    NewGoogleDomain();
    AddDomain();
    source_ = Fake().NewUser(members, "src", Domain());
    target_ = Fake().NewUser(nlohmann::json::object(), "dst", Domain());
    SelectUsers({source_, target_});
    RunJob();
  }

  // The inserts of `user` since `since` whose path matches, as they went: "single" for a
  // request of its own, "batch:N" for N parts of one batch request.
  std::vector<std::string> InsertShape(int64_t since, const std::string& user,
                                       const std::string& path_pattern) {
    const std::regex pattern(path_pattern);
    std::vector<std::string> shape;
    int64_t open_batch = -1;
    int count = 0;
    auto close = [&] {
      if (open_batch > 0)
        shape.push_back("batch:" + std::to_string(count));
      open_batch = -1;
      count = 0;
    };
    for (const nlohmann::json& entry : Fake().Log(since, user)) {
      if (entry.value("method", "") != "POST" ||
          !std::regex_search(entry.value("path", ""), pattern))
        continue;
      const int64_t batch = entry.value("batch", int64_t{0});
      if (batch != open_batch)
        close();
      if (batch == 0) {
        shape.push_back("single");
        continue;
      }
      open_batch = batch;
      ++count;
    }
    close();
    return shape;
  }

  // The fake's write dump of a user since it was cleared.
  std::vector<nlohmann::json> Written(const std::string& user) {
    nlohmann::json answer = Fake().Admin("GET", "written?user=" + user);
    return answer["entries"].get<std::vector<nlohmann::json>>();
  }

  catalogue::RestoreJobDomain Restore(google::GOOGLE_APP app, catalogue::RestoreSelection selection,
                                      const std::string& target_name = "Restored") {
    return RunRestore(QueueUserTask(app, source_, target_, std::move(selection), target_name));
  }

  // Leaves the rows after the first `decided` of a finished task in flight, as a kill during
  // their send would, and asks the task's restorer to settle them against the container: the
  // rows it found there.
  std::vector<catalogue::RestoreLog> SettleAfterKill(const catalogue::RestoreJobDomain& task,
                                                     const std::string& container, size_t decided) {
    catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::vector<catalogue::RestoreLog> rows = db.GetAllRestoreLogs(task.TID);
    for (size_t i = decided; i < rows.size(); ++i) {
      rows[i].Status = catalogue::RestoreStatus::Pending;
      rows[i].ErrorMsg = std::string(restore::kInFlightText);
    }
    EXPECT_EQ(db.UpdateRestoreLogs(rows), static_cast<int32_t>(rows.size()));
    rows = db.GetAllRestoreLogs(task.TID);
    std::optional<catalogue::RestoreJobDomain> job = db.GetRestoreJob(task.TID);
    restore::RestoreTarget target =
        restore::ReadRestoreTarget(Domain(), *job, [](const std::string&) {});
    std::unique_ptr<restore::RestoreBase> restorer = restore::MakeRestorer(db, target, *job);
    restore::RestoreJournal journal;
    journal.TID = task.TID;
    journal.ContainerId = container;
    std::vector<catalogue::RestoreLog> settled = restorer->SettleInFlight(rows, journal, {});
    restorer.reset();
    db.CloseDB();
    return settled;
  }

  std::string source_;
  std::string target_;
};

}  // namespace restore_test
