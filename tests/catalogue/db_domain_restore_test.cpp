// The restore catalogue on real files: jobs and their logs, the paged lists and dashboard lines,
// the start-up repair and the retention clean-up, each with the edge cases of its rules.
#include "catalogue/db_domain_restore.h"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue_time.h"
#include "catalogue/retention_safety_exception.h"
#include "host/date_time_extensions.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/restore_test_support.h"

namespace catalogue {
namespace {

using fixtures::Job;
using fixtures::Log;
using BRS = BackupRestoreStatus;

// A fixed local time, from which the tests build request, start and log times as offsets.
const DateTime kStart(2024, 3, 1, 10, 0, 0, 0, docdb::DateTimeKind::Local);

// Gives each test a fresh, open catalogue, created with a mixed-case domain so that the
// lower-casing is in play throughout.
class DBDomainRestoreTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    restore_ = std::make_unique<DBDomainRestore>(Root(), "Example.COM", "");
    ASSERT_TRUE(restore_->OpenDB()) << restore_->LastErrorMsg();
  }
  void TearDown() override { restore_->CloseDB(); }

  // Takes the job by value because InsertRestoreTask writes the new number into its argument.
  // Callers that need the number use the return value.
  int32_t Insert(RestoreJobDomain job) {
    int32_t tid = restore_->InsertRestoreTask(job);
    EXPECT_GT(tid, 0);
    return tid;
  }
  // Hands back the rows as the catalogue returned them, with their new UIDs, which
  // UpdateRestoreLogs needs to find them. A failed insert returns UIDs of 0 and is caught here.
  std::vector<RestoreLog> InsertLogs(std::vector<RestoreLog> logs) {
    logs = restore_->InsertRestoreLogs(std::move(logs));
    for (const RestoreLog& log : logs)
      EXPECT_GT(log.UID, 0);
    return logs;
  }
  // Reads the job afresh from the file. It looks at page 1 only, so with 15 rows per page a test
  // that files more jobs may not find an older one. A missing job fails the test but lets it go on
  // with an empty job.
  RestoreJobDomain StoredJob(int32_t tid) {
    for (const RestoreJobDomain& job : restore_->GetRestoreJobs(false, "", 1).Rows) {
      if (job.TID == tid)
        return job;
    }
    ADD_FAILURE() << "no job " << tid;
    return {};
  }
  // Widens the page to 1000 rows for one read and then sets it back to 15, because the paging
  // tests count on that size.
  std::vector<RestoreLog> AllLogs(int32_t tid) {
    restore_->RowsPerPage = 1000;
    std::vector<RestoreLog> rows = restore_->GetRestoreLogs(tid, 1, "").Rows;
    restore_->RowsPerPage = 15;
    return rows;
  }

  std::unique_ptr<DBDomainRestore> restore_;
};

TEST_F(DBDomainRestoreTest, PlacesTheFileUnderTheLowerCasedDomain) {
  EXPECT_EQ(restore_->Domain(), "example.com");
  EXPECT_EQ(restore_->DBFileNameBase(), "example.com/restore.db9");
  EXPECT_EQ(restore_->DBFilePath(), Root() + "/example.com/restore.db9");
  EXPECT_EQ(restore_->DBType(), RarOzurid_DB_TYPE::DOMAIN_RESTORE);
  EXPECT_EQ(restore_->RowsPerPage, 15);
  // A domain that climbs out of the root is refused by the constructor, before OpenDB is ever
  // called.
  EXPECT_ANY_THROW(DBDomainRestore(Root(), "../other", ""));
}

// Covers both sides of a job's number: the return value and the TID written into the caller's job
// must agree, and the next job takes the following number.
TEST_F(DBDomainRestoreTest, JobsTakeNumbersAndAddOrSubtractFields) {
  RestoreJobDomain job = Job(BRS::Pending, kStart);
  int32_t first = restore_->InsertRestoreTask(job);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(job.TID, 1);
  EXPECT_EQ(Insert(Job(BRS::Pending, kStart)), 2);
  // A bare field name sets the value, a leading + or - adds to or subtracts from what is stored.
  // TotalFiles goes 0 + 5 - 2 = 3. The answer is the number of jobs changed.
  EXPECT_EQ(restore_->UpdateJob(first, {{"Status", FieldEnum(BRS::Processing)},
                                        {"+TotalFiles", int32_t{5}},
                                        {"StartAt", kStart.AddMinutes(1)}}),
            1);
  EXPECT_EQ(restore_->UpdateJob(first, {{"-TotalFiles", int32_t{2}}}), 1);
  // An unknown job is not an error: nothing matches, so the answer is 0.
  EXPECT_EQ(restore_->UpdateJob(99, {{"+TotalFiles", int32_t{2}}}), 0);
  RestoreJobDomain stored = StoredJob(first);
  EXPECT_EQ(stored.Status, BRS::Processing);
  EXPECT_EQ(stored.TotalFiles, 3);
  EXPECT_EQ(stored.StartAt, kStart.AddMinutes(1));

  // Being open belongs to the object, not to the file. The fixture has the same file open, yet
  // this second object is refused with -1.
  DBDomainRestore closed(Root(), "example.com", "");
  RestoreJobDomain other = Job(BRS::Pending, kStart);
  EXPECT_EQ(closed.InsertRestoreTask(other), -1) << "not open";
}

TEST_F(DBDomainRestoreTest, LogsAreInsertedAllOrNothing) {
  int32_t tid = Insert(Job(BRS::Processing, kStart));
  std::vector<RestoreLog> stored = InsertLogs({Log(tid, RestoreStatus::Pending, kStart, "a"),
                                               Log(tid, RestoreStatus::Pending, kStart, "b")});
  EXPECT_EQ(stored[0].UID, 1);
  EXPECT_EQ(stored[1].UID, 2);

  // The third row reuses a stored id: the insert fails after two rows were written.
  RestoreLog duplicate = Log(tid, RestoreStatus::Pending, kStart, "dup");
  duplicate.UID = 1;
  // Set up before the call it watches, so that the error line of the failed insert is in its text.
  fixtures::SysLogCapture log;
  std::vector<RestoreLog> failed =
      restore_->InsertRestoreLogs({Log(tid, RestoreStatus::Pending, kStart, "c"),
                                   Log(tid, RestoreStatus::Pending, kStart, "d"), duplicate});
  // The caller still gets its three rows back, but with UID 0, even the one that came in with UID
  // 1. That is how a failed batch is told from a stored one, as there is no separate result code.
  ASSERT_EQ(failed.size(), 3u);
  for (const RestoreLog& row : failed)
    EXPECT_EQ(row.UID, 0);
  EXPECT_NE(log.Text().find("error|Insert restore logs failed: "), std::string::npos);
  // Only "a" and "b" are left. Rows "c" and "d" were written before the duplicate failed and had
  // to be undone with it.
  EXPECT_EQ(AllLogs(tid).size(), 2u) << "nothing of the failed batch is stored";
}

// Updates find their row by UID, so the test changes the rows InsertLogs returned and sends them
// back.
TEST_F(DBDomainRestoreTest, LogResultsAreWrittenAndCounted) {
  int32_t tid = Insert(Job(BRS::Processing, kStart));
  std::vector<RestoreLog> rows = InsertLogs({Log(tid, RestoreStatus::Pending, kStart, "a"),
                                             Log(tid, RestoreStatus::Pending, kStart, "b")});
  rows[0].Status = RestoreStatus::Suceeded;
  rows[0].RestoreAt = kStart.AddSeconds(5);
  rows[1].Status = RestoreStatus::Failed;
  rows[1].ErrorMsg = "quota";
  // A row that is stored nowhere is skipped and not counted. It does not undo the other two,
  // unlike a duplicate in an insert.
  RestoreLog missing = rows[1];
  missing.UID = 77;
  EXPECT_EQ(restore_->UpdateRestoreLogs({rows[0], rows[1], missing}), 2);
  std::vector<RestoreLog> stored = AllLogs(tid);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(stored[0].RestoreAt, kStart.AddSeconds(5));
  EXPECT_EQ(stored[1].Status, RestoreStatus::Failed);
  EXPECT_EQ(stored[1].ErrorMsg, "quota");

  // A result is not final: a failed row may be written again as succeeded.
  rows[1].Status = RestoreStatus::Suceeded;
  EXPECT_EQ(restore_->UpdateRestoreLog(rows[1]), 1);
  EXPECT_EQ(AllLogs(tid)[1].Status, RestoreStatus::Suceeded);

  // Unopened, the update answers 0, the same as when no row matched, while InsertRestoreTask
  // answers -1.
  DBDomainRestore closed(Root(), "example.com", "");
  EXPECT_EQ(closed.UpdateRestoreLogs(rows), 0);
}

// The first job gets 21 logs, the second one log whose text would also match, so a filter that
// forgot the job would show up in the counts.
TEST_F(DBDomainRestoreTest, LogPagesFollowTheJobAndTheKeywordAsText) {
  int32_t tid = Insert(Job(BRS::Processing, kStart));
  int32_t other = Insert(Job(BRS::Processing, kStart));
  std::vector<RestoreLog> rows;
  for (int i = 0; i < 20; ++i)
    rows.push_back(Log(tid, RestoreStatus::Suceeded, kStart, "file " + std::to_string(i)));
  rows.push_back(Log(tid, RestoreStatus::Suceeded, kStart, "odd x\" OR 1=1 name"));
  rows.push_back(Log(other, RestoreStatus::Suceeded, kStart, "file 3 of another job"));
  InsertLogs(rows);

  CataloguePage<RestoreLog> first = restore_->GetRestoreLogs(tid, 1, "");
  EXPECT_EQ(first.TotalPages, 2);
  ASSERT_EQ(first.Rows.size(), 15u);
  EXPECT_EQ(first.Rows.front().ItemDesc, "file 0");
  // Rows 16 to 21 of the first job: "file 15" to "file 19" and the odd name.
  CataloguePage<RestoreLog> second = restore_->GetRestoreLogs(tid, 2, "");
  ASSERT_EQ(second.Rows.size(), 6u);
  EXPECT_EQ(second.Rows.back().ItemDesc, "odd x\" OR 1=1 name");

  struct Case {
    const char* keyword;
    size_t rows;
  };
  // "file 1" matches itself and "file 10" to "file 19", which makes 11. "FILE 19" shows that case
  // does not matter. The two keywords with quotes are searched as literal text: one is part of a
  // stored name, the other matches nothing. "of another" is found only in the other job and so
  // gives 0.
  for (const Case& c : {Case{"file 1", 11}, Case{"FILE 19", 1}, Case{"x\" OR 1=1", 1},
                        Case{"') OR true OR ('", 0}, Case{"of another", 0}}) {
    SCOPED_TRACE(c.keyword);
    CataloguePage<RestoreLog> page = restore_->GetRestoreLogs(tid, 1, c.keyword);
    EXPECT_EQ(page.Rows.size(), c.rows);
    // A search without a hit still has one page, an empty one.
    EXPECT_EQ(page.TotalPages, 1);
  }
  // An unknown job is answered like a job without logs.
  EXPECT_TRUE(restore_->GetRestoreLogs(99, 1, "").Rows.empty());
  EXPECT_EQ(restore_->GetRestoreLogs(99, 1, "").TotalPages, 1);

  DBDomainRestore closed(Root(), "example.com", "");
  fixtures::SysLogCapture log;
  // A read that fails gives an empty page and leaves a trace line with its arguments. The expected
  // text can say tid = 1 because the first job in a fresh file gets that number.
  EXPECT_TRUE(closed.GetRestoreLogs(tid, 2, "kw").Rows.empty());
  EXPECT_NE(log.Text().find("trace|GetRestoreLogs tid = 1, pageIndex = 2, keyword=kw; "),
            std::string::npos);
}

TEST_F(DBDomainRestoreTest, JobPagesAreNewestFirstAndErrorsMeanFailedOrPartial) {
  // The position in this list is also the hour of the request and the number in the summary, so
  // "summary 5" is the newest failure.
  const BRS statuses[] = {BRS::Success,   BRS::Failed,  BRS::FinishedWithErrors,
                          BRS::Cancelled, BRS::Pending, BRS::Failed};
  for (int i = 0; i < 6; ++i)
    Insert(Job(statuses[i], kStart.AddHours(i), kStart, "summary " + std::to_string(i)));
  // Filed last but requested a day earlier. It must come last in the list, which shows that the
  // order follows the request time and not the job number.
  Insert(Job(BRS::Success, kStart.AddDays(-1), kStart, "plain x\" OR 1=1"));

  CataloguePage<RestoreJobDomain> all = restore_->GetRestoreJobs(false, "", 1);
  ASSERT_EQ(all.Rows.size(), 7u);
  EXPECT_EQ(all.TotalPages, 1);
  EXPECT_EQ(all.Rows.front().Summary, "summary 5");
  EXPECT_EQ(all.Rows.back().Summary, "plain x\" OR 1=1");

  // Of the six statuses, positions 1, 2 and 5 count as errors. Cancelled and pending jobs do not.
  std::vector<std::string> errors;
  for (const RestoreJobDomain& job : restore_->GetRestoreJobs(true, "", 1).Rows)
    errors.push_back(*job.Summary);
  EXPECT_EQ(errors, (std::vector<std::string>{"summary 5", "summary 2", "summary 1"}));

  // The error filter and the keyword apply together.
  EXPECT_EQ(restore_->GetRestoreJobs(true, "summary 1", 1).Rows.size(), 1u);
  EXPECT_EQ(restore_->GetRestoreJobs(false, "x\" OR 1=1", 1).Rows.size(), 1u);
  EXPECT_TRUE(restore_->GetRestoreJobs(false, "\" OR 1=1 OR \"", 1).Rows.empty());

  // Ten more jobs make 17, which is a full page of 15 and a second one with 2.
  for (int i = 0; i < 10; ++i)
    Insert(Job(BRS::Success, kStart.AddDays(-2 - i)));
  EXPECT_EQ(restore_->GetRestoreJobs(false, "", 2).TotalPages, 2);
  EXPECT_EQ(restore_->GetRestoreJobs(false, "", 2).Rows.size(), 2u);

  DBDomainRestore closed(Root(), "example.com", "");
  fixtures::SysLogCapture log;
  // The page count of a failed read is 1 whatever page was asked for.
  EXPECT_EQ(closed.GetRestoreJobs(true, "", 3).TotalPages, 1);
  EXPECT_NE(log.Text().find("trace|GetRestoreTasks isErr = True; pageIndex = 3; "),
            std::string::npos);
}

// Jobs filed after the newest one a list showed come on none of its pages, whatever their time.
TEST_F(DBDomainRestoreTest, JobPagesUpToANewestJobLeaveOutLaterOnes) {
  for (int i = 0; i < 20; ++i)
    Insert(Job(BRS::Success, kStart.AddHours(i)));
  // Takes the first row's number as the limit. That works because request times rise with the job
  // numbers here, so the newest request is also job 20.
  const int32_t newest = restore_->GetRestoreJobs(false, "", 1).Rows.front().TID;
  // One later job sorts before the rest and one after them. The first would push rows from page 1
  // to page 2 and the second would lengthen the last page, so both ends of the list are tested.
  Insert(Job(BRS::Failed, kStart.AddHours(30)));
  Insert(Job(BRS::Failed, kStart.AddHours(-30)));
  // With the limit the list stays at 20 jobs, so page 2 has 5 rows. Counting the two late ones it
  // would have 7.
  CataloguePage<RestoreJobDomain> second = restore_->GetRestoreJobs(false, "", 2, newest);
  EXPECT_EQ(second.TotalPages, 2);
  ASSERT_EQ(second.Rows.size(), 5u);
  for (const RestoreJobDomain& job : second.Rows)
    EXPECT_LE(job.TID, newest);
  // Both failures were filed after the limit, so the limited error list is empty while the
  // unlimited one shows them.
  EXPECT_EQ(restore_->GetRestoreJobs(true, "", 1, newest).Rows.size(), 0u);
  EXPECT_EQ(restore_->GetRestoreJobs(true, "", 1).Rows.size(), 2u);
}

TEST_F(DBDomainRestoreTest, DashboardShowsTheFiveLatestStartsWithFixedLabels) {
  struct Case {
    BRS status;
    const char* label;
  };
  // Pending and processing jobs share one label. The position in this table is used below as the
  // job's number.
  const Case cases[] = {
      {BRS::Pending, "<span class=\"label label-default\">Processing</span>"},
      {BRS::Processing, "<span class=\"label label-default\">Processing</span>"},
      {BRS::Success, "<span class=\"label label-success\">Success</span>"},
      {BRS::FinishedWithErrors, "<span class=\"label label-warning\">Partial</span>"},
      {BRS::Failed, "<span class=\"label label-danger\">Error</span>"},
      {BRS::Cancelled, "<span class=\"label label-brown\">Cancelled</span>"},
  };
  const std::string script = "<script>alert('x')</script>";
  // Requested long before they started; the never-started job comes last and drops out.
  Insert(Job(BRS::Pending, kStart.AddDays(-40), DateTime::MinValue(), "never started"));
  std::vector<int32_t> tids;
  // Request and start times run in opposite directions: job 5 was requested first and started
  // last. Sorting by the request would therefore give another order than the one expected.
  for (int i = 0; i < 6; ++i) {
    RestoreJobDomain job = Job(cases[i].status, kStart.AddDays(-30 - i), kStart.AddMinutes(i),
                               script + std::to_string(i));
    job.Duration = 125;
    tids.push_back(Insert(job));
  }
  std::vector<RecentEvent> events = restore_->UIGetLast5Events();
  ASSERT_EQ(events.size(), 5u);
  for (size_t n = 0; n < events.size(); ++n) {
    // The first event is job 5 and the fifth is job 1. Job 0, started earliest of the six, is
    // beyond the limit of five.
    int i = 5 - static_cast<int>(n);  // latest start first
    SCOPED_TRACE(i);
    const RecentEvent& event = events[n];
    // Two different times: EventAt is the start that decides the order, while TimeText is worded
    // from the request, here 31 to 35 days earlier.
    EXPECT_EQ(event.EventAt, kStart.AddMinutes(i));
    EXPECT_EQ(event.TimeText,
              host::DateTimeExtensions::ReadableTimeEx(ToHostDateTime(kStart.AddDays(-30 - i))));
    EXPECT_EQ(event.Kind, "Restore");
    EXPECT_EQ(event.StatusLabel, cases[i].label);
    EXPECT_EQ(event.Detail, script + std::to_string(i)) << "plain text, as the user wrote it";
    // A running job shows a dash although 125 seconds are stored for it. For the finished ones 125
    // seconds read as "2 minutes".
    bool running = cases[i].status == BRS::Pending || cases[i].status == BRS::Processing;
    EXPECT_EQ(event.DurationText, running ? " - " : "2 minutes");
  }
  // The job that dropped out, once it has started last.
  ASSERT_EQ(restore_->UpdateJob(tids[0], {{"StartAt", kStart.AddHours(1)}}), 1);
  events = restore_->UIGetLast5Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].StatusLabel, cases[0].label);
  EXPECT_EQ(events[0].DurationText, " - ");
}

// One interrupted job: its stored totals, its logs (status, seconds after the start), and what
// the repair must make of it.
struct RepairCase {
  const char* name;
  BRS status;
  // May be lower or higher than the number of logs; the repair has to cope with both.
  int32_t total_files;
  int32_t total_error;
  int32_t duration;
  // Seconds may be negative, for a log dated before the job's start.
  std::vector<std::pair<RestoreStatus, int>> logs;
  int32_t want_total;
  int32_t want_done;
  int32_t want_error;
  BRS want_status;
  int32_t want_duration;
};

// The cases follow one rule. The total is the larger of the stored total and the number of logs.
// Done is the number of succeeded logs. Errors are the larger of the stored errors and total minus
// done. No success means Failed, done equal to total means Success, anything between is
// FinishedWithErrors. The duration is the larger of the stored one and the time from the start to
// the last finished log, never below 0.
TEST_F(DBDomainRestoreTest, RepairClosesInterruptedJobsFromTheirLogs) {
  using RS = RestoreStatus;
  // Successes lie at 10 s onward, failures at 30 s onward. For logs(6, 1, 3) the last finished row
  // is the failure at 30 s, which gives the duration of 30.
  auto logs = [](int succeeded, int failed, int pending) {
    std::vector<std::pair<RS, int>> rows;
    for (int i = 0; i < succeeded; ++i)
      rows.emplace_back(RS::Suceeded, 10 + i);
    for (int i = 0; i < failed; ++i)
      rows.emplace_back(RS::Failed, 30 + i);
    for (int i = 0; i < pending; ++i)
      rows.emplace_back(RS::Pending, 500);  // pending rows never set the end
    return rows;
  };
  // In "partial", 10 files less 6 successes give 4 errors: one failure and three pending rows. "no
  // logs" has done equal to total at 0 and is still Failed. In "stored values stay when larger"
  // the 5 stored errors remain, yet the job is a Success, because the status comes from done and
  // total.
  const std::vector<RepairCase> cases = {
      {"partial", BRS::Processing, 10, 0, 0, logs(6, 1, 3), 10, 6, 4, BRS::FinishedWithErrors, 30},
      {"no logs", BRS::Pending, 0, 0, 0, {}, 0, 0, 0, BRS::Failed, 0},
      {"all succeeded", BRS::Processing, 3, 0, 2, logs(3, 0, 0), 3, 3, 0, BRS::Success, 12},
      {"more logs than files", BRS::Processing, 1, 0, 0, logs(2, 0, 0), 2, 2, 0, BRS::Success, 11},
      {"only failures", BRS::Processing, 2, 0, 0, logs(0, 2, 0), 2, 0, 2, BRS::Failed, 31},
      {"files not yet logged", BRS::Processing, 8, 1, 0, logs(2, 0, 0), 8, 2, 6,
       BRS::FinishedWithErrors, 11},
      {"stored values stay when larger", BRS::Processing, 2, 5, 900, logs(2, 0, 0), 2, 2, 5,
       BRS::Success, 900},
      {"logs before the start",
       BRS::Processing,
       1,
       0,
       0,
       {{RS::Suceeded, -60}},
       1,
       1,
       0,
       BRS::Success,
       0},
  };
  std::vector<int32_t> tids;
  for (const RepairCase& c : cases) {
    RestoreJobDomain job = Job(c.status, kStart.AddDays(-1), kStart, c.name);
    job.TotalFiles = c.total_files;
    job.SetTotalError(c.total_error);
    job.Duration = c.duration;
    int32_t tid = Insert(job);
    tids.push_back(tid);
    std::vector<RestoreLog> rows;
    for (const auto& [status, seconds] : c.logs)
      rows.push_back(Log(tid, status, kStart.AddSeconds(seconds)));
    // The case without logs must leave its job with none, so the insert is skipped for it.
    if (!rows.empty())
      InsertLogs(rows);
  }
  // A finished job with a pending log. The repair chooses jobs by their own status, so this log
  // must stay as it is.
  int32_t finished = Insert(Job(BRS::Success, kStart, kStart, "finished"));
  InsertLogs({Log(finished, RestoreStatus::Pending, kStart)});

  EXPECT_EQ(restore_->FixInterruptedRestoreJobs(), static_cast<int32_t>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const RepairCase& c = cases[i];
    SCOPED_TRACE(c.name);
    RestoreJobDomain job = StoredJob(tids[i]);
    EXPECT_EQ(job.TotalFiles, c.want_total);
    EXPECT_EQ(job.DoneFiles, c.want_done);
    EXPECT_EQ(job.TotalError(), c.want_error);
    EXPECT_EQ(job.Status, c.want_status);
    EXPECT_EQ(job.Duration, c.want_duration);
    for (const RestoreLog& row : AllLogs(tids[i])) {
      EXPECT_NE(row.Status, RestoreStatus::Pending);
      // Succeeded and failed rows lie at 31 s or earlier and the pending ones were filed at 500 s,
      // so a time beyond 400 s picks out the rows the repair closed.
      if (row.RestoreAt > kStart.AddSeconds(400)) {
        EXPECT_EQ(row.ErrorMsg, DBDomainRestore::kInterruptedMessage);
      }
    }
  }
  EXPECT_EQ(AllLogs(finished)[0].Status, RestoreStatus::Pending) << "finished jobs are left";
  EXPECT_EQ(StoredJob(finished).Status, BRS::Success);
  // Closed jobs no longer have a status the repair looks for, so running it again is harmless.
  EXPECT_EQ(restore_->FixInterruptedRestoreJobs(), 0) << "nothing is left to repair";

  DBDomainRestore closed(Root(), "example.com", "");
  fixtures::SysLogCapture log;
  // The answer 0 also means "nothing to repair"; only the error line tells the failure apart.
  EXPECT_EQ(closed.FixInterruptedRestoreJobs(), 0);
  EXPECT_NE(log.Text().find("error|Fix interrupted restore jobs failed: "), std::string::npos);
}

TEST_F(DBDomainRestoreTest, ExpiredHistoryGoesWithItsLogsUnfinishedJobsStay) {
  const DateTime now = DateTime::Now();
  DBDomainRestore closed(Root(), "example.com", "");
  // The unopened object shows that -1 returns before any read, since the next call, with a real
  // limit, throws on the same object.
  EXPECT_EQ(closed.DeleteExpiredRestoreHistory(-1, now), 0) << "-1 reads nothing";
  EXPECT_ANY_THROW(closed.DeleteExpiredRestoreHistory(30, now)) << "reading fails unopened";
  EXPECT_EQ(restore_->DeleteExpiredRestoreHistory(30, now), 0) << "no jobs";

  int32_t newest = Insert(Job(BRS::Success, now.AddDays(-1)));
  // Far older than the limit but unfinished, so they must survive the clean-up.
  int32_t pending = Insert(Job(BRS::Pending, now.AddDays(-400)));
  int32_t processing = Insert(Job(BRS::Processing, now.AddDays(-401)));
  std::vector<int32_t> expired;
  for (BRS status : {BRS::Success, BRS::Failed, BRS::Cancelled})
    expired.push_back(Insert(Job(status, now.AddDays(-100))));
  std::vector<RestoreLog> rows;
  // Spread in turn over the three expired jobs: 84, 83 and 83 logs.
  for (int i = 0; i < 250; ++i)
    rows.push_back(Log(expired[i % 3], RestoreStatus::Suceeded, now));
  rows.push_back(Log(newest, RestoreStatus::Suceeded, now));
  rows.push_back(Log(pending, RestoreStatus::Pending, now));
  InsertLogs(rows);

  EXPECT_EQ(restore_->DeleteExpiredRestoreHistory(-1, now), 0);
  // One number carries two counts: deleted logs in the upper 32 bits, deleted jobs in the lower.
  // The 250 is made 64 bits wide before the shift, as a 32-bit value cannot be shifted by 32.
  EXPECT_EQ(restore_->DeleteExpiredRestoreHistory(30, now), (int64_t{250} << 32) | 3);
  std::vector<int32_t> left;
  for (const RestoreJobDomain& job : restore_->GetRestoreJobs(false, "", 1).Rows)
    left.push_back(job.TID);
  // The remaining jobs in list order, newest request first: 1, 400 and 401 days ago.
  EXPECT_EQ(left, (std::vector<int32_t>{newest, pending, processing}));
  for (int32_t tid : expired)
    EXPECT_TRUE(AllLogs(tid).empty());
  EXPECT_EQ(AllLogs(newest).size(), 1u);
  EXPECT_EQ(AllLogs(pending).size(), 1u);
  EXPECT_EQ(restore_->DeleteExpiredRestoreHistory(30, now), 0) << "nothing more expires";
}

}  // namespace
}  // namespace catalogue
