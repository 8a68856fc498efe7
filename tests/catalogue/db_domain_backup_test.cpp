// The backup history of one domain on a real backup.db9: new runs, the start-up repair, detail and
// error rows, the console's pages, the dashboard texts by status, the period summary and the
// retention cleaner's deletes.
#include "catalogue/db_domain_backup.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// Exercises DBDomainBackup against a real file in the fixture's folder. The fixture opens db_
// before each test and expects it to close cleanly afterwards, so a test that closes it to provoke
// failures has to reopen it. Run adds a history row and writes it back with the wanted status, and
// detail and error rows are then tied to that run by its BID. Results are read back through the
// same query methods the console uses, while SysLogCapture shows what was logged and at which
// level.
constexpr const char* kDomain = "example.com";

// Builds the row in memory. Callers keep it in a named variable because InsertDetailHistory writes
// the new UID back into it.
BackupHistoryDetail Detail(int32_t bid, const std::string& related, const std::string& email,
                           BackupRestoreStatus status = BackupRestoreStatus::Processing) {
  BackupHistoryDetail detail;
  detail.BID = bid;
  detail.RelatedID = related;
  detail.UserEmail = email;
  detail.Status = status;
  return detail;
}

// User and application are fixed, so tests tell error rows apart by their message and run.
BackupHistoryError Error(int32_t bid, const std::string& message) {
  BackupHistoryError error;
  error.BID = bid;
  error.UserID = "u1";
  error.AppName = "DRIVE";
  error.Message = message;
  error.CreatedAt = DateTime::Now();
  return error;
}

class DBDomainBackupTest : public fixtures::CatalogueTest {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests may assume an open object.
  void SetUp() override { ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg(); }
  void TearDown() override { EXPECT_TRUE(db_.CloseDB()) << db_.LastErrorMsg(); }

  // A new run written back with `status` and whatever `edit` sets.
  template <class Edit>
  BackupHistoryDomain Run(BackupRestoreStatus status, Edit edit) {
    // AddNewBackupHistory stores a Pending row and supplies its BID; the later update fills in the
    // rest.
    std::optional<BackupHistoryDomain> run = db_.AddNewBackupHistory();
    EXPECT_TRUE(run.has_value()) << db_.LastErrorMsg();
    run->Status = status;
    // Runs after the status is set and before the row is written, so whatever it changes, StartAt
    // included, reaches the file.
    edit(*run);
    EXPECT_TRUE(db_.UpdateBackupHistory(*run));
    return *run;
  }
  BackupHistoryDomain Run(BackupRestoreStatus status) {
    return Run(status, [](BackupHistoryDomain&) {});
  }
  // Reads the row from the file, so a check does not rest on the caller's own copy. A missing run
  // is recorded as a failure and gives a default row, which spares the caller a read from an empty
  // vector.
  BackupHistoryDomain Stored(int32_t bid) {
    std::vector<BackupHistoryDomain> rows = db_.GetDomainHistory("BID = @0", {bid}, 1, "", false);
    EXPECT_EQ(rows.size(), 1u) << "run " << bid;
    return rows.empty() ? BackupHistoryDomain() : rows.front();
  }
  // Keeps the order of the rows, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<int32_t> Bids(const std::vector<BackupHistoryDomain>& rows) {
    std::vector<int32_t> bids;
    for (const auto& row : rows)
      bids.push_back(row.BID);
    return bids;
  }

  // The mixed case is deliberate: the path expected in the first test has the domain in lower
  // case.
  DBDomainBackup db_{Root(), "Example.COM", ""};
};

TEST_F(DBDomainBackupTest, NewRunsArePendingAndNumberedInTheDomainsFile) {
  EXPECT_EQ(db_.DBFilePath(), Root() + "/example.com/backup.db9");
  EXPECT_EQ(db_.DBType(), RarOzurid_DB_TYPE::DOMAIN_BACKUP);
  std::optional<BackupHistoryDomain> first = db_.AddNewBackupHistory();
  std::optional<BackupHistoryDomain> second = db_.AddNewBackupHistory();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->BID, 1);
  EXPECT_EQ(second->BID, 2);
  BackupHistoryDomain stored = Stored(2);
  EXPECT_EQ(stored.Status, BackupRestoreStatus::Pending);
  EXPECT_EQ(stored.StatusMsg, "Pending");
  // The start time is set when the run is added, without an update from the caller.
  EXPECT_GT(stored.StartAt.Ticks(), 0);

  // The job accumulates through "+" fields; the database does the sums.
  EXPECT_EQ(db_.UpdateBackupHistory(2, {{"+TotalCount", int32_t{5}}, {"+TotalSize", int64_t{9}}}),
            1);
  // A "+" adds to the stored value, a "-" subtracts from it and a bare name sets it. TotalCount
  // becomes 5 + 7 = 12, TotalSize 9 - 4 = 5, and Status is replaced.
  EXPECT_EQ(db_.UpdateBackupHistory(2, {{"+TotalCount", int32_t{7}},
                                        {"-TotalSize", int64_t{4}},
                                        {"Status", FieldEnum(BackupRestoreStatus::Processing)}}),
            1);
  stored = Stored(2);
  EXPECT_EQ(stored.TotalCount, 12);
  EXPECT_EQ(stored.TotalSize, 5);
  EXPECT_EQ(stored.Status, BackupRestoreStatus::Processing);
  // Run 1 keeps its zero, which shows that the updates touched run 2 alone.
  EXPECT_EQ(Stored(1).TotalCount, 0);
}

// The closing of runs and the failing of details differ in reach. Only the run handed over is
// closed, yet repairing the pending run also fails the open details of the finished run and of the
// other unfinished one, which is never passed to FixBackupHistory here.
TEST_F(DBDomainBackupTest, RepairClosesOnlyUnfinishedRunsAndFailsEveryOpenDetail) {
  BackupHistoryDomain done = Run(BackupRestoreStatus::Success);
  BackupHistoryDomain pending =
      Run(BackupRestoreStatus::Pending, [](auto& r) { r.ErrorCount = 2; });
  BackupHistoryDomain other = Run(BackupRestoreStatus::Processing);
  struct DetailCase {
    int32_t bid;
    BackupRestoreStatus before;
    BackupRestoreStatus after;
  };
  // Position i in this list becomes RelatedID "r" plus i, by which the loop near the end finds the
  // row again. Pending and Processing turn into Failed; statuses that already mean an end stay as
  // they are.
  const std::vector<DetailCase> details = {
      {done.BID, BackupRestoreStatus::Success, BackupRestoreStatus::Success},
      {done.BID, BackupRestoreStatus::Processing, BackupRestoreStatus::Failed},
      {pending.BID, BackupRestoreStatus::Pending, BackupRestoreStatus::Failed},
      {pending.BID, BackupRestoreStatus::FinishedWithErrors,
       BackupRestoreStatus::FinishedWithErrors},
      {other.BID, BackupRestoreStatus::Processing, BackupRestoreStatus::Failed},
      {other.BID, BackupRestoreStatus::Cancelled, BackupRestoreStatus::Cancelled},
  };
  for (size_t i = 0; i < details.size(); ++i) {
    BackupHistoryDetail detail =
        Detail(details[i].bid, "r" + std::to_string(i), "u@example.com", details[i].before);
    ASSERT_GT(db_.InsertDetailHistory(detail), 0) << db_.LastErrorMsg();
  }

  // A null row is refused with false, whereas a finished run below gives true although nothing is
  // done for it.
  EXPECT_FALSE(db_.FixBackupHistory("admin@example.com", nullptr));
  BackupHistoryDomain finished = done;
  EXPECT_TRUE(db_.FixBackupHistory("admin@example.com", &finished));
  EXPECT_EQ(db_.GetBackupErrors(done.BID, 1).Rows.size(), 0u) << "a finished run is left alone";
  // With errors_only set, a failed detail would be listed. None is, so the finished run's
  // Processing detail is still open at this point, and it is the next repair that fails it.
  EXPECT_EQ(db_.GetBackupDetails(done.BID, "", true, 1).Rows.size(), 0u);

  BackupHistoryDomain repaired = pending;
  ASSERT_TRUE(db_.FixBackupHistory("admin@example.com", &repaired)) << db_.LastErrorMsg();
  BackupHistoryDomain stored = Stored(pending.BID);
  EXPECT_EQ(stored.Status, BackupRestoreStatus::Failed);
  EXPECT_EQ(stored.StatusMsg, "Unknown Exception");
  // The run was stored with 2 errors, and the repair adds one for the error row it writes.
  EXPECT_EQ(stored.ErrorCount, 3);
  EXPECT_EQ(repaired.ErrorCount, 3) << "the caller's row is what was stored";
  CataloguePage<BackupHistoryError> errors = db_.GetBackupErrors(pending.BID, 1);
  ASSERT_EQ(errors.Rows.size(), 1u);
  const BackupHistoryError& error = errors.Rows.front();
  EXPECT_EQ(error.Message, "Unknown exception");
  EXPECT_EQ(error.AppName, "SYSTEM");
  EXPECT_EQ(error.UserType, "system");
  EXPECT_EQ(error.UserEmail, "admin@example.com");
  // Accepts a missing UserID as well as an empty one, since the system entry belongs to no user.
  EXPECT_EQ(error.UserID.value_or(""), "");

  for (size_t i = 0; i < details.size(); ++i) {
    bool found = false;
    // Each run has two details, so page 1 holds them all.
    for (const auto& row : db_.GetBackupDetails(details[i].bid, "", false, 1).Rows) {
      if (row.RelatedID == "r" + std::to_string(i)) {
        found = true;
        EXPECT_EQ(row.Status, details[i].after) << "detail " << i;
      }
    }
    // Without this a detail that vanished would pass, because the status check above would not run
    // for it.
    EXPECT_TRUE(found) << "detail " << i;
  }

  // A second repair from the same stale row finds the run closed and adds nothing.
  BackupHistoryDomain stale = pending;
  // The stale row still says Pending with 2 errors, so the repair must judge by the stored row and
  // not by the one it is handed.
  EXPECT_TRUE(db_.FixBackupHistory("admin@example.com", &stale));
  // This is the sharper check: a repair working from the stale count would again store 2 + 1 = 3,
  // but it would leave a second error row.
  EXPECT_EQ(db_.GetBackupErrors(pending.BID, 1).Rows.size(), 1u);
  EXPECT_EQ(Stored(pending.BID).ErrorCount, 3);
  // The caller's row is brought up to date even though nothing was repaired.
  EXPECT_EQ(stale.Status, BackupRestoreStatus::Failed);
}

// A failed repair must leave three traces: false as the result, a text in LastErrorMsg, and a
// trace line with the run's id by which it can be found in the log.
TEST_F(DBDomainBackupTest, RepairOfAClosedObjectFailsAndNamesTheRun) {
  BackupHistoryDomain run = Run(BackupRestoreStatus::Processing);
  ASSERT_TRUE(db_.CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_FALSE(db_.FixBackupHistory("admin@example.com", &run));
  EXPECT_FALSE(db_.LastErrorMsg().empty());
  EXPECT_NE(log.Text().find("trace|FixBackupHistory id = " + std::to_string(run.BID)),
            std::string::npos);
  // The caller's row must not claim Failed when the write did not happen, or a later attempt could
  // take the run for closed.
  EXPECT_EQ(run.Status, BackupRestoreStatus::Processing) << "nothing was written";
  // TearDown expects CloseDB to succeed, so the object has to be open again.
  ASSERT_TRUE(db_.OpenDB());
}

// One dashboard case: status and duration go into the run, the three texts are expected back.
// "4/5" is 3 + 1 done out of 4 + 1, and 1536 bytes are 1.5 KB at 1024 a step. A duration of 300
// gives "5 minutes" and 90 gives "1 minute", with the remainder dropped. Unfinished runs show " -
// " even with 300 set.
struct EventCase {
  const char* name;
  // Kept as a number and cast to the enum, so that 30 can stand for a status the dashboard has no
  // label or detail for.
  int32_t status;
  int32_t duration;
  const char* label;
  // The failed case has no error row stored, so it shows the fallback text; with one, the error's
  // message is shown, as FailedRunShowsItsNewestErrorAsPlainText checks.
  const char* detail;
  const char* duration_text;
};

// Runs of 3 of 4 users and 1 of 1 shared drive done, 120 items, 1536 bytes, 2 errors.
const EventCase kEventCases[] = {
    {"pending", 0, 300, "<span class=\"label label-default\">Processing</span>",
     "4 users & shared drives synced, 120 item(s), 1.5 KB", " - "},
    {"processing", 5, 300, "<span class=\"label label-default\">Processing</span>",
     "4 users & shared drives synced, 120 item(s), 1.5 KB", " - "},
    {"success", 10, 300, "<span class=\"label label-success\">Success</span>",
     "4 users & shared drives synced, 120 item(s), 1.5 KB", "5 minutes"},
    {"partial", 15, 1, "<span class=\"label label-warning\">Partial</span>",
     "4/5 users & shared drives synced, 120 items, 2 errors, 1.5 KB,", "1 second"},
    {"failed", 20, 0, "<span class=\"label label-danger\">Error</span>",
     "Program terminated with signal", " - "},
    {"cancelled", 25, 90, "<span class=\"label label-brown\">Cancelled</span>", "User canceled",
     "1 minute"},
    {"unknown", 30, 45, "", "", "45 seconds"},
};

TEST_F(DBDomainBackupTest, DashboardTextsFollowTheRunsStatus) {
  const std::set<std::string> labels = {"<span class=\"label label-default\">Processing</span>",
                                        "<span class=\"label label-success\">Success</span>",
                                        "<span class=\"label label-warning\">Partial</span>",
                                        "<span class=\"label label-danger\">Error</span>",
                                        "<span class=\"label label-brown\">Cancelled</span>",
                                        ""};
  for (const EventCase& c : kEventCases) {
    // A domain of its own for each case means a file of its own, so the list of recent events
    // holds exactly this one run.
    DBDomainBackup db(Root(), std::string(c.name) + ".example.com", "");
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::optional<BackupHistoryDomain> run = db.AddNewBackupHistory();
    ASSERT_TRUE(run);
    run->Status = static_cast<BackupRestoreStatus>(c.status);
    run->UserCount = 4;
    run->DoneUserCount = 3;
    run->TeamDriveCount = 1;
    run->DoneTeamDriveCount = 1;
    run->TotalCount = 120;
    run->TotalSize = 1536;
    run->ErrorCount = 2;
    run->Duration = c.duration;
    ASSERT_TRUE(db.UpdateBackupHistory(*run));
    std::vector<RecentEvent> events = db.UIGetLast5Events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    const RecentEvent& event = events.front();
    // value_or lets the unknown status answer with no label or with an empty one.
    EXPECT_EQ(event.StatusLabel.value_or(""), c.label) << c.name;
    EXPECT_EQ(event.Detail.value_or(""), c.detail) << c.name;
    EXPECT_EQ(event.DurationText, c.duration_text) << c.name;
    EXPECT_EQ(event.Kind, "Backup");
    // The row in memory has a finer start time than the file keeps, so it is cut to milliseconds
    // before comparing.
    EXPECT_EQ(event.EventAt, run->StartAt.TruncateToMilliseconds()) << "stored to the millisecond";
    EXPECT_FALSE(event.TimeText.value_or("").empty());
    // A label is markup, so it must come from this closed set of strings.
    EXPECT_EQ(labels.count(event.StatusLabel.value_or("")), 1u) << c.name;
    EXPECT_TRUE(db.CloseDB());
  }
}

// StatusLabel is markup but Detail is plain text: the message comes back unescaped, so code that
// puts Detail into a page has to escape it. Of the two errors the one inserted last is shown.
TEST_F(DBDomainBackupTest, FailedRunShowsItsNewestErrorAsPlainText) {
  BackupHistoryDomain run = Run(BackupRestoreStatus::Failed);
  const std::string hostile = "<script>alert(\"x\")</script> & 'quota'";
  std::vector<BackupHistoryError> errors = {Error(run.BID, "first"), Error(run.BID, hostile)};
  ASSERT_EQ(db_.InsertErrorHistory(errors), 2);
  std::vector<RecentEvent> events = db_.UIGetLast5Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().Detail, "Error(" + hostile + ")");
  EXPECT_EQ(events.front().StatusLabel, "<span class=\"label label-danger\">Error</span>");
}

TEST_F(DBDomainBackupTest, DashboardShowsTheFiveNewestRunsNewestFirst) {
  EXPECT_TRUE(db_.UIGetLast5Events().empty());
  // The item counts 1 to 7 serve as marks for the runs, since they appear in the detail text.
  for (int i = 0; i < 7; ++i)
    Run(BackupRestoreStatus::Success, [i](auto& r) { r.TotalCount = i + 1; });
  std::vector<RecentEvent> events = db_.UIGetLast5Events();
  ASSERT_EQ(events.size(), 5u);
  // Newest first: index 0 shows 7 items and index 4 shows 3, so the two oldest runs are left out.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].Detail,
              "0 users & shared drives synced, " + std::to_string(7 - i) + " item(s), 0 Byte");
  }
}

TEST_F(DBDomainBackupTest, RunPagesTakeFixedPredicatesWithTheirValuesAsParameters) {
  // An empty history still counts as one page; 0 is kept for a query that failed, as the broken
  // predicate test shows.
  EXPECT_EQ(db_.UIGetPages("", {}), 1) << "no runs: one page";
  // Every fourth run is left Processing, which gives BIDs 4, 8, 12 and 16 for the unfinished-run
  // query further down.
  for (int i = 1; i <= 16; ++i)
    Run(i % 4 == 0 ? BackupRestoreStatus::Processing : BackupRestoreStatus::Success);
  // Sixteen runs at 15 a page need two pages.
  EXPECT_EQ(db_.UIGetPages("", {}), 2);
  EXPECT_EQ(db_.GetDomainHistory("", {}, 1, "", false).size(), 15u);

  std::vector<BackupHistoryDomain> newest = db_.GetDomainHistory("", {}, 1, "_id", true);
  ASSERT_EQ(newest.size(), 15u);
  EXPECT_EQ(newest.front().BID, 16);
  // Page 1 holds runs 16 down to 2, so page 2 has run 1 alone and page 3 is empty without being an
  // error.
  EXPECT_EQ(Bids(db_.GetDomainHistory("", {}, 2, "_id", true)), std::vector<int32_t>{1});
  EXPECT_TRUE(db_.GetDomainHistory("", {}, 3, "_id", true).empty());

  // The start-up repair's question.
  std::vector<BackupHistoryDomain> open =
      db_.GetDomainHistory("Status = @0 OR Status = @1", {5, 0}, 1, "", false);
  // The parameters are 5 for Processing and 0 for Pending. With no ordering given, the runs come
  // in ascending BID here.
  EXPECT_EQ(Bids(open), (std::vector<int32_t>{4, 8, 12, 16}));
  EXPECT_EQ(db_.UIGetPages("Status = @0 OR Status = @1", {5, 0}), 1);

  // BID stands for _id as a whole word only, in the predicate and the ordering.
  EXPECT_EQ(Bids(db_.GetDomainHistory("BID = @0", {7}, 1, "", false)), std::vector<int32_t>{7});
  EXPECT_EQ(Bids(db_.GetDomainHistory("BID >= @0", {14}, 1, "BID", true)),
            (std::vector<int32_t>{16, 15, 14}));
  // BIDX is left as a field name of its own, which no row has, so nothing matches. Replacing the
  // first three letters would produce a broken name.
  EXPECT_TRUE(db_.GetDomainHistory("BIDX = @0", {7}, 1, "", false).empty());
  EXPECT_TRUE(db_.GetDomainHistory("$.BIDX = @0", {7}, 1, "", false).empty());

  // A value is never expression text.
  EXPECT_TRUE(
      db_.GetDomainHistory("BID = @0", {docdb::BsonValue("7 OR 1=1")}, 1, "", false).empty());
  // The text is compared as a value with a numeric status and matches nothing, which counts as one
  // page. Read as part of the expression it would match all 16 runs and give 2.
  EXPECT_EQ(db_.UIGetPages("Status = @0", {docdb::BsonValue("5 OR 1=1")}), 1);
}

// The console's page counts equal the pages of the rows its filters give, one run a page, while
// a second object on the same file appends runs and after runs are deleted.
TEST_F(DBDomainBackupTest, PageCountsFollowTheRowsOfEveryConsoleFilter) {
  // The two statuses of the console's error filter, Failed and FinishedWithErrors. This test
  // stores no run with 15, so the second value must simply add nothing.
  const std::vector<docdb::BsonValue> errors = {20, 15};
  struct Case {
    ConstantText predicate;
    std::vector<docdb::BsonValue> parameters;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"BID <= @0", {docdb::BsonValue(23)}},
      {"BID <= @0", {docdb::BsonValue(0)}},
      {"Status = @0", {docdb::BsonValue(20)}},
      {"Status = @0 OR Status = @1", errors},
      {"(Status = @0 OR Status = @1) AND BID <= @2", {errors[0], errors[1], docdb::BsonValue(23)}},
  };
  // A separate object on the same file, so db_ has to count rows that it did not write or delete
  // itself.
  DBDomainBackup writer(Root(), "Example.COM", "");
  ASSERT_TRUE(writer.OpenDB()) << writer.LastErrorMsg();
  auto expect_counts = [&](const std::string& when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(when + ": " + c.predicate.Str());
      // Large enough for all matching runs to fit on page 1, so the size of the result is the true
      // number of rows.
      db_.RowsPerPage = 100000;
      const auto rows = static_cast<int32_t>(
          db_.GetDomainHistory(c.predicate, c.parameters, 1, "", false).size());
      // With one run a page the page count equals the row count, and an error of a single row
      // becomes visible. Both calls must use the same predicate and parameters for this to hold.
      db_.RowsPerPage = 1;
      // A filter without matches, such as BID <= 0, still counts as one page.
      EXPECT_EQ(db_.UIGetPages(c.predicate, c.parameters), std::max(rows, 1));
    }
  };
  // Each round adds two runs, one through each object, so 80 exist at the end. After round 10 the
  // filter BID <= 23 must give 20 pages, and from round 20 on it must stay at 23.
  for (int i = 1; i <= 40; ++i) {
    Run(i % 3 == 0 ? BackupRestoreStatus::Failed : BackupRestoreStatus::Success);
    std::optional<BackupHistoryDomain> appended = writer.AddNewBackupHistory();
    ASSERT_TRUE(appended.has_value()) << writer.LastErrorMsg();
    if (i % 10 == 0)
      expect_counts("after " + std::to_string(i) + " rounds");
  }
  // Removes BIDs 2, 9, 16 and so on up to 79, twelve in all. The gaps mean that a count derived
  // from the highest BID would now be wrong.
  for (int32_t bid = 2; bid <= 80; bid += 7)
    ASSERT_TRUE(writer.DeleteBackupHistory(bid)) << writer.LastErrorMsg();
  expect_counts("after the deletes");
  EXPECT_TRUE(writer.CloseDB());
}

// A query that cannot be parsed gives an empty list, just like one without matches, so
// LastErrorMsg and the log line with both texts are what tells them apart.
TEST_F(DBDomainBackupTest, BrokenRunPredicateIsLoggedWithItsTexts) {
  fixtures::SysLogCapture log;
  EXPECT_TRUE(db_.GetDomainHistory("Status = = 1", {}, 1, "_id", true).empty());
  EXPECT_FALSE(db_.LastErrorMsg().empty());
  EXPECT_NE(log.Text().find("trace|GetDomainHistory wherestr = Status = = 1 ; orderby = _id;  "),
            std::string::npos);
  // 0 pages marks the failure; a valid predicate without matches gives 1.
  EXPECT_EQ(db_.UIGetPages("Status = = 1", {}), 0);
}

TEST_F(DBDomainBackupTest, DetailPagesFilterByRunErrorsAndLiteralKeyword) {
  BackupHistoryDomain run = Run(BackupRestoreStatus::Processing);
  BackupHistoryDomain other = Run(BackupRestoreStatus::Processing);
  // User 3 is Failed, user 5 Cancelled and user 9 finished with errors; the others succeeded. The
  // last status is there to show that errors_only does not include it.
  for (int i = 0; i < 17; ++i) {
    BackupRestoreStatus status = i == 3   ? BackupRestoreStatus::Failed
                                 : i == 5 ? BackupRestoreStatus::Cancelled
                                 : i == 9 ? BackupRestoreStatus::FinishedWithErrors
                                          : BackupRestoreStatus::Success;
    BackupHistoryDetail detail = Detail(run.BID, "user" + std::to_string(i),
                                        "user" + std::to_string(i) + "@example.com", status);
    ASSERT_GT(db_.InsertDetailHistory(detail), 0) << db_.LastErrorMsg();
  }
  // The address contains a quote and an OR, so it can be found only if the keyword is passed as a
  // value and not pasted into the expression.
  BackupHistoryDetail odd = Detail(run.BID, "odd", "x\" OR 1=1@example.com");
  ASSERT_GT(db_.InsertDetailHistory(odd), 0);
  // Same user name as in the first run, so a query that forgot the run would return one row too
  // many for "user3".
  BackupHistoryDetail elsewhere = Detail(other.BID, "user3", "user3@example.com");
  ASSERT_GT(db_.InsertDetailHistory(elsewhere), 0) << "the same user in another run";

  struct Case {
    std::string keyword;
    bool errors_only;
    int32_t page;
    // Rows expected on the requested page, while pages is the total for the filter.
    size_t rows;
    int32_t pages;
  };
  // The run holds 17 users and the odd one, 18 rows: 15 on page 1 and 3 on page 2. "user1" matches
  // user1 and user10 to user16, which makes 8. The keyword made of quotes and ORs would match
  // every row if it were read as an expression; as text it matches none.
  const std::vector<Case> cases = {
      {"", false, 1, 15, 2},
      {"", false, 2, 3, 2},
      {"", false, 3, 0, 2},  // past the last page: empty, with the true page count
      {"", true, 1, 2, 1},   // failed and cancelled only
      {"user1", false, 1, 8, 1},
      {"USER1", false, 1, 8, 1},  // the catalogue compares texts ignoring case
      {"user3", true, 1, 1, 1},
      {"x\" OR 1=1", false, 1, 1, 1},  // matches the one address that holds it, literally
      {"\" OR 1=1 OR \"", false, 1, 0, 1},
      {"nobody", false, 1, 0, 1},
  };
  for (const Case& c : cases) {
    CataloguePage<BackupHistoryDetail> page =
        db_.GetBackupDetails(run.BID, c.keyword, c.errors_only, c.page);
    EXPECT_EQ(page.Rows.size(), c.rows) << c.keyword << " " << c.errors_only << " " << c.page;
    EXPECT_EQ(page.TotalPages, c.pages) << c.keyword << " " << c.errors_only << " " << c.page;
    for (const auto& row : page.Rows)
      EXPECT_EQ(row.BID, run.BID);
  }
  CataloguePage<BackupHistoryDetail> literal =
      db_.GetBackupDetails(run.BID, "x\" OR 1=1", false, 1);
  ASSERT_EQ(literal.Rows.size(), 1u);
  EXPECT_EQ(literal.Rows.front().RelatedID, "odd");
}

// Run and RelatedID together identify a detail. A second insert for the pair returns 0 and leaves
// the first row in place; the same user in another run is accepted, as the previous test shows.
TEST_F(DBDomainBackupTest, SecondDetailForTheSameRunAndUserIsRefused) {
  BackupHistoryDomain run = Run(BackupRestoreStatus::Processing);
  BackupHistoryDetail first = Detail(run.BID, "u1", "a@example.com");
  int32_t uid = db_.InsertDetailHistory(first);
  EXPECT_EQ(uid, 1);
  // The id is written back into the caller's row, and the update below relies on it to find the
  // stored row.
  EXPECT_EQ(first.UID, 1);

  fixtures::SysLogCapture log;
  BackupHistoryDetail again = Detail(run.BID, "u1", "a@example.com");
  EXPECT_EQ(db_.InsertDetailHistory(again), 0);
  EXPECT_FALSE(db_.LastErrorMsg().empty());
  // A duplicate is logged at trace level, so it does not show up among the errors.
  EXPECT_EQ(log.Text().find("error|"), std::string::npos) << "no Error line";
  EXPECT_NE(log.Text().find("trace|InsertUserHistory: BackupHistoryDetail"), std::string::npos);
  EXPECT_EQ(db_.GetBackupDetails(run.BID, "", false, 1).Rows.size(), 1u);

  first.MailCount = 9;
  first.Status = BackupRestoreStatus::Success;
  EXPECT_TRUE(db_.UpdateDetailHistory(first));
  CataloguePage<BackupHistoryDetail> page = db_.GetBackupDetails(run.BID, "", false, 1);
  ASSERT_EQ(page.Rows.size(), 1u);
  EXPECT_EQ(page.Rows.front().MailCount, 9);
  // TotalCount() is worked out from the counts by kind; mail is the one kind set here, so 9 is the
  // whole sum.
  EXPECT_EQ(page.Rows.front().TotalCount(), 9);
  BackupHistoryDetail missing = Detail(run.BID, "u2", "b@example.com");
  missing.UID = 99;
  // An update of an id that is not in the file reports false and does not pass for a success.
  EXPECT_FALSE(db_.UpdateDetailHistory(missing));
}

TEST_F(DBDomainBackupTest, ErrorRowsPageAndTheNewestComesFirst) {
  // An empty list is a valid insert of 0 rows, with nothing logged as an error.
  std::vector<BackupHistoryError> none;
  fixtures::SysLogCapture log;
  EXPECT_EQ(db_.InsertErrorHistory(none), 0);
  EXPECT_EQ(db_.GetBackupErrors(1, 1).Rows.size(), 0u);
  EXPECT_EQ(db_.GetBackupErrors(1, 1).TotalPages, 1);

  std::vector<BackupHistoryError> errors;
  // Sixteen errors for run 1 and one for run 2 make 17 rows, so run 1 fills a page of 15 and
  // starts a second.
  for (int i = 0; i < 16; ++i)
    errors.push_back(Error(1, "e" + std::to_string(i)));
  errors.push_back(Error(2, "other run"));
  EXPECT_EQ(db_.InsertErrorHistory(errors), 17);
  // Ids are numbered across runs: the single row of run 2 gets 17, not 1.
  EXPECT_EQ(errors.back().UID, 17) << "ids written back";
  EXPECT_EQ(db_.GetBackupErrors(1, 1).Rows.size(), 15u);
  EXPECT_EQ(db_.GetBackupErrors(1, 2).Rows.size(), 1u);
  EXPECT_EQ(db_.GetBackupErrors(1, 2).TotalPages, 2);
  EXPECT_EQ(db_.GetBackupErrors(2, 1).TotalPages, 1);

  std::optional<BackupHistoryError> last = db_.GetLastErrorByBackupId(1);
  ASSERT_TRUE(last);
  // The newest row in the file belongs to run 2, so the search has to be limited to run 1 to
  // arrive at "e15".
  EXPECT_EQ(last->Message, "e15");
  EXPECT_FALSE(db_.GetLastErrorByBackupId(3));
  EXPECT_EQ(log.Text().find("error|"), std::string::npos);

  // 0 asks nothing of the file: a closed object answers it without a failure.
  ASSERT_TRUE(db_.CloseDB());
  EXPECT_FALSE(db_.GetLastErrorByBackupId(0));
  EXPECT_FALSE(db_.GetLastErrorByBackupId(-4));
  // Must come before the call with id 1, which logs the very text this line expects to be absent.
  EXPECT_EQ(log.Text().find("GetLastErrorByBackupId"), std::string::npos);
  // The result is empty just as for id 0, but here the file was asked and could not answer, and
  // the trace line records that.
  EXPECT_FALSE(db_.GetLastErrorByBackupId(1));
  EXPECT_NE(log.Text().find("trace|GetLastErrorByBackupId BID = 1;"), std::string::npos);
  ASSERT_TRUE(db_.OpenDB());
}

// Covers both edges of the period: a run exactly at the start counts and one exactly at the end
// does not. Eight of the ten runs fall inside.
TEST_F(DBDomainBackupTest, ReportSumsTheRunsOfTheHalfOpenPeriod) {
  const DateTime start(2024, 3, 1, 0, 0, 0, 0, docdb::DateTimeKind::Local);
  const DateTime end(2024, 4, 1, 0, 0, 0, 0, docdb::DateTimeKind::Local);
  struct RunCase {
    DateTime at;
    BackupRestoreStatus status;
  };
  // The inside runs have one of each status and a second Success one millisecond before the end.
  // Status 30 belongs to no counter, so the counters add up to 7 while JobCount is 8.
  const std::vector<RunCase> runs = {
      {start, BackupRestoreStatus::Success},  // at the start: in
      {start.AddDays(3), BackupRestoreStatus::FinishedWithErrors},
      {start.AddDays(4), BackupRestoreStatus::Failed},
      {start.AddDays(5), BackupRestoreStatus::Cancelled},
      {start.AddDays(6), BackupRestoreStatus::Processing},
      {start.AddDays(7), BackupRestoreStatus::Pending},
      {start.AddDays(8), static_cast<BackupRestoreStatus>(30)},
      {end.AddMilliseconds(-1), BackupRestoreStatus::Success},
      {end, BackupRestoreStatus::Success},                       // at the end: out
      {start.AddMilliseconds(-1), BackupRestoreStatus::Success}  // before: out
  };
  for (const RunCase& c : runs) {
    // Replaces the start time that adding the run had set, which places the run in the period
    // under test.
    Run(c.status, [&](BackupHistoryDomain& r) {
      r.StartAt = c.at;
      r.MailCount = 1;
      r.MailTotalSize = 10;
      r.DriveFileCount = 2;
      r.DriveTotalSize = 20;
      r.CalendarCount = 3;
      r.CalendarTotalSize = 30;
      r.ContactCount = 4;
      r.ContactTotalSize = 40;
      r.TaskCount = 5;
      r.TaskTotalSize = 50;
      r.TeamDriveFileCount = 6;
      // 2 to the power of 40 does not fit 32 bits, so the sum over eight runs also checks that
      // sizes are added in 64 bits.
      r.TeamDriveTotalSize = int64_t{1} << 40;
      // A deliberately different number: the report must add up the counts by kind and not take
      // the run's own total.
      r.TotalCount = 1000;  // not what Total sums
      r.TotalSize = 1;
      r.ErrorCount = 2;
    });
  }
  EmailDomainReport report = db_.GetReportSummary("example.com", start, end);
  EXPECT_EQ(report.Name, "example.com");
  EXPECT_EQ(report.Status, "ok");
  EXPECT_EQ(report.JobCount, 8);
  EXPECT_EQ(report.SuccessCount, 2);
  EXPECT_EQ(report.PartialCount, 1);
  EXPECT_EQ(report.FailedCount, 1);
  EXPECT_EQ(report.CancelledCount, 1);
  // Pending and Processing share this counter, which makes 2.
  EXPECT_EQ(report.ProcessingCount, 2);
  EXPECT_EQ(report.Gmail.Items, 8);
  EXPECT_EQ(report.Gmail.Bytes, 80);
  EXPECT_EQ(report.Drive.Items, 16);
  EXPECT_EQ(report.Drive.Bytes, 160);
  EXPECT_EQ(report.Calendar.Items, 24);
  EXPECT_EQ(report.Contacts.Bytes, 320);
  EXPECT_EQ(report.Tasks.Items, 40);
  EXPECT_EQ(report.SharedDrives.Items, 48);
  EXPECT_EQ(report.SharedDrives.Bytes, int64_t{8} << 40);
  // 1 + 2 + 3 + 4 + 5 + 6 = 21 items a run, times the eight runs inside, whatever their status.
  EXPECT_EQ(report.Total.Items, 8 * 21);
  EXPECT_EQ(report.Total.Bytes, 8 * (150 + (int64_t{1} << 40)));
  EXPECT_EQ(report.Errors, 16);

  // This period begins a day after the end of the first, so even the run placed exactly at that
  // end is not in it.
  EmailDomainReport empty = db_.GetReportSummary("example.com", end.AddDays(1), end.AddDays(2));
  EXPECT_EQ(empty.JobCount, 0);
  EXPECT_EQ(empty.Total.Bytes, 0);

  ASSERT_TRUE(db_.CloseDB());
  // A report that cannot be read throws, because zeros would look like a period without backups.
  EXPECT_THROW(db_.GetReportSummary("example.com", start, end), std::exception);
  ASSERT_TRUE(db_.OpenDB());
}

// Each delete method clears one kind of row for one run, so removing a run completely takes all
// three calls. Details and errors go first here and the run's own row last.
TEST_F(DBDomainBackupTest, DeletesRemoveOneRunsRowsAndPassFailuresOn) {
  BackupHistoryDomain gone = Run(BackupRestoreStatus::Success);
  BackupHistoryDomain kept = Run(BackupRestoreStatus::Success);
  // Both runs get the same users and messages, so a delete that matched on something other than
  // the BID would also hit the kept run.
  for (const BackupHistoryDomain& run : {gone, kept}) {
    BackupHistoryDetail a = Detail(run.BID, "a", "a@example.com");
    BackupHistoryDetail b = Detail(run.BID, "b", "b@example.com");
    ASSERT_GT(db_.InsertDetailHistory(a), 0);
    ASSERT_GT(db_.InsertDetailHistory(b), 0);
    std::vector<BackupHistoryError> errors = {Error(run.BID, "x"), Error(run.BID, "y")};
    ASSERT_EQ(db_.InsertErrorHistory(errors), 2);
  }
  db_.DeleteErrorHistory(gone.BID);
  db_.DeleteDetailHistory(gone.BID);
  EXPECT_TRUE(db_.DeleteBackupHistory(gone.BID));
  // A run that is already gone gives false without throwing; an exception means that the delete
  // itself failed.
  EXPECT_FALSE(db_.DeleteBackupHistory(gone.BID)) << "already gone";
  EXPECT_TRUE(db_.GetDomainHistory("BID = @0", {gone.BID}, 1, "", false).empty());
  EXPECT_EQ(db_.GetBackupDetails(gone.BID, "", false, 1).Rows.size(), 0u);
  EXPECT_EQ(db_.GetBackupErrors(gone.BID, 1).Rows.size(), 0u);
  EXPECT_EQ(db_.GetDomainHistory("BID = @0", {kept.BID}, 1, "", false).size(), 1u);
  // The kept run must still have its two details and two errors.
  EXPECT_EQ(db_.GetBackupDetails(kept.BID, "", false, 1).Rows.size(), 2u);
  EXPECT_EQ(db_.GetBackupErrors(kept.BID, 1).Rows.size(), 2u);

  ASSERT_TRUE(db_.CloseDB());
  fixtures::SysLogCapture log;
  // On a closed object the deletes throw after setting LastErrorMsg, so a caller cannot mistake
  // the failure for a run that was already gone.
  EXPECT_THROW(db_.DeleteBackupHistory(kept.BID), std::exception);
  EXPECT_FALSE(db_.LastErrorMsg().empty());
  EXPECT_THROW(db_.DeleteDetailHistory(kept.BID), std::exception);
  EXPECT_THROW(db_.DeleteErrorHistory(kept.BID), std::exception);
  // Unlike a refused duplicate detail, a failed delete is logged at error level, under the name of
  // its own method.
  for (const char* line :
       {"error|DeleteBackupHistory failed: ", "error|DeleteDetailHistory failed: ",
        "error|DeleteErrorHistory failed: "})
    EXPECT_NE(log.Text().find(line), std::string::npos) << line;
  ASSERT_TRUE(db_.OpenDB());
}

}  // namespace
}  // namespace catalogue
