// The backup and restore histories over a real catalogue: what each list shows of the stored
// runs, users, errors, jobs and items, how the form is read, how pages are counted and clamped,
// and that a list paged while rows are added shows each row on one page.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "catalogue/db_domain_backup.h"
#include "tests/web/support_history_catalogue.h"
#include "tests/web/support_overview_site.h"
#include "web/api/history_controller.h"

namespace web::api_history_test {
namespace {

using catalogue::BackupRestoreStatus;
using catalogue::SystemUserRole;
using nlohmann::json;
using web_test::Exchange;
using web_test::LocalToday;
using web_test::OverviewSite;

using Route = WebApiResult (*)(RequestContext&);

// Each test gets its own site, signed-in operator and catalogue. A test files rows through the
// catalogue, then calls the controller's functions directly and checks the parsed JSON answer.
class ApiHistoryTest : public ::testing::Test {
 protected:
  // The catalogue is opened with the site's own path, domain and password, so the controller reads
  // the same files that the tests write.
  ApiHistoryTest() : catalogue_(site_.IndexPath(), OverviewSite::kDomain, site_.Password()) {
    site_.AddDomain(OverviewSite::kDomain);
    session_ = site_.SignIn(SystemUserRole::DomainOperator);
  }

  // Each call gets a fresh exchange on the shared session. The body carries the form; the target
  // matters only to the test that puts an id in the query string.
  json Call(Route route, const std::string& body, const std::string& target = "/api/history") {
    Exchange exchange(site_, "POST", target, body, session_);
    return web_test::Parsed(route(exchange.Context()));
  }
  json BackupHistory(const std::string& body) {
    return Call(history_controller::GetBackupHistory, body);
  }
  json BackupDetails(const std::string& body) {
    return Call(history_controller::GetBackupDetails, body);
  }
  json BackupErrors(const std::string& body) {
    return Call(history_controller::GetBackupErrors, body);
  }
  json RestoreHistory(const std::string& body) {
    return Call(history_controller::GetRestoreHistory, body);
  }
  json RestoreDetails(const std::string& body) {
    return Call(history_controller::GetRestoreDetails, body);
  }

  // Every run added here has the same start time, so the newest-first order the tests rely on
  // cannot come from StartAt.
  int32_t AddRunWithStatus(BackupRestoreStatus status) {
    return catalogue_.AddRun([status](catalogue::BackupHistoryDomain& run) {
      run.Status = status;
      run.StartAt = LocalToday(8, 30);
    });
  }

  // Keeps the order of the rows, so callers can check sorting as well as content. The key must
  // exist in each row, because reading a const json by a missing key is not allowed.
  static std::vector<int> Ids(const json& rows, const char* key) {
    std::vector<int> ids;
    for (const json& row : rows)
      ids.push_back(row[key]);
    return ids;
  }

  // Declared before the catalogue because members are built in this order, and the catalogue's
  // constructor reads the site's path and password.
  OverviewSite site_;
  web_test::HistoryCatalogue catalogue_;
  std::shared_ptr<Session> session_;
};

// The message repeats the two numbers, as in "Page 2 of 3", so the three fields are checked to
// agree.
void ExpectPage(const json& page, int index, int count) {
  EXPECT_EQ(page["PageIndex"], index);
  EXPECT_EQ(page["PageCount"], count);
  EXPECT_EQ(page["PageMsg"], "Page " + std::to_string(index) + " of " + std::to_string(count));
}

// No rows still make one page, not zero, and the list is an empty array rather than null, so a
// client can loop over it without a special case.
TEST_F(ApiHistoryTest, EmptyCataloguesAnswerOnePageWithoutRows) {
  for (const json& answer : {BackupHistory(""), RestoreHistory("")}) {
    EXPECT_EQ(answer["code"], 200);
    EXPECT_EQ(answer["msg"], "success");
    ExpectPage(answer["data"]["page"], 1, 1);
    EXPECT_EQ(answer["data"]["history"], json::array());
  }
}

// Shared drives are added into two columns: 3 users + 2 drives show as "5", and 4 + 1 files of
// 1024 + 512 bytes show as "5 / 1.5 KB". Sizes are divided by 1024 and rounded to one decimal:
// 3500 gives 3.4 and 5036 gives 4.9. An error count of zero shows as a dash.
TEST_F(ApiHistoryTest, ARunShowsItsCountersAsText) {
  const int32_t bid = catalogue_.AddRun([](catalogue::BackupHistoryDomain& run) {
    run.Status = BackupRestoreStatus::Success;
    run.StartAt = LocalToday(8, 30);
    run.UserCount = 3;
    run.TeamDriveCount = 2;
    run.CalendarCount = 12;
    run.CalendarTotalSize = 3500;
    run.DriveFileCount = 4;
    run.DriveTotalSize = 1024;
    run.TeamDriveFileCount = 1;
    run.TeamDriveTotalSize = 512;
    run.TotalCount = 17;
    run.TotalSize = 5036;
    run.Duration = 180;
    run.ErrorCount = 0;
  });
  const json row = BackupHistory("")["data"]["history"][0];
  // The whole object is compared, so a key added to or dropped from the row fails the test too.
  EXPECT_EQ(row, (json{{"bid", bid},
                       {"usercount", "5"},
                       {"status", "Success"},
                       {"icon", "success"},
                       {"startAt", "08:30"},
                       {"duration", "3 minutes"},
                       {"errorcount", "-"},
                       {"calendars", "12 / 3.4 KB"},
                       {"tasks", "0 / 0 Byte"},
                       {"contacts", "0 / 0 Byte"},
                       {"gmail", "0 / 0 Byte"},
                       {"drives", "5 / 1.5 KB"},
                       {"totals", "17 / 4.9 KB"},
                       {"errmsg", ""}}));
}

TEST_F(ApiHistoryTest, OnlyAFailedRunShowsItsNewestErrorMessage) {
  struct Case {
    BackupRestoreStatus status;
    std::vector<std::string> errors;
    std::string errmsg;
  };
  // Only the newest error counts, even when its text is empty: after "older" and then "" the
  // message stays empty instead of falling back to "older". Partial and successful runs show none,
  // although their errors are stored.
  const Case cases[] = {
      {BackupRestoreStatus::Failed, {"first", "newest"}, "newest"},
      {BackupRestoreStatus::Failed, {}, ""},
      {BackupRestoreStatus::Failed, {"older", ""}, ""},
      {BackupRestoreStatus::FinishedWithErrors, {"an error"}, ""},
      {BackupRestoreStatus::Success, {"an error"}, ""},
  };
  for (const Case& c : cases) {
    const int32_t bid = AddRunWithStatus(c.status);
    for (const std::string& message : c.errors) {
      catalogue::BackupHistoryError error;
      error.Message = message;
      catalogue_.AddError(bid, error);
    }
    SCOPED_TRACE(bid);
    // Newest first: the run just added is the first row.
    EXPECT_EQ(BackupHistory("")["data"]["history"][0]["errmsg"], c.errmsg);
  }
}

// Runs and their detail rows share the words but not quite the badges: status 5 is "default" for a
// run and "primary" for a detail row.
TEST_F(ApiHistoryTest, StatusesShowTheirWordAndBadge) {
  struct Case {
    int status;
    const char* word;
    const char* run_icon;
    const char* detail_icon;
  };
  // Both 0 and 5 read "Processing". The value 7 stands for a status the code does not know, which
  // gives empty texts and no error.
  const Case cases[] = {{0, "Processing", "info", "info"},
                        {5, "Processing", "default", "primary"},
                        {10, "Success", "success", "success"},
                        {15, "Partial", "warning", "warning"},
                        {20, "Error", "danger", "danger"},
                        {25, "Cancelled", "brown", "brown"},
                        {7, "", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const auto status = static_cast<BackupRestoreStatus>(c.status);
    const int32_t bid = AddRunWithStatus(status);
    catalogue::BackupHistoryDetail detail;
    // The related id is made from the run id, so it differs on each pass. The detail is filed
    // under its own run, so it is the only row that run lists.
    detail.RelatedID = "u" + std::to_string(bid);
    detail.UserEmail = "a@example.com";
    detail.Status = status;
    catalogue_.AddDetail(bid, detail);
    const json run = BackupHistory("")["data"]["history"][0];
    EXPECT_EQ(run["status"], c.word);
    EXPECT_EQ(run["icon"], c.run_icon);
    const json row = BackupDetails("bid=" + std::to_string(bid))["data"]["history"][0];
    EXPECT_EQ(row["status"], c.word);
    EXPECT_EQ(row["icon"], c.detail_icon);
  }
}

// Five runs are stored, one of each status. The filter keeps the failed and the partial run and
// leaves out the cancelled one.
TEST_F(ApiHistoryTest, ErrorsOnlyIsSetByExactlyOne) {
  for (BackupRestoreStatus status :
       {BackupRestoreStatus::Success, BackupRestoreStatus::FinishedWithErrors,
        BackupRestoreStatus::Failed, BackupRestoreStatus::Cancelled,
        BackupRestoreStatus::Processing})
    AddRunWithStatus(status);
  struct Case {
    const char* body;
    size_t rows;
  };
  // Only the value "1" turns the filter on; "true" and "yes" are ignored without an error. The
  // field name itself ignores case, as "ERRONLY=1" shows.
  const Case cases[] = {{"errOnly=1", 2}, {"errOnly=true", 5}, {"errOnly=yes", 5},
                        {"errOnly=0", 5}, {"errOnly=", 5},     {"", 5},
                        {"ERRONLY=1", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const json history = BackupHistory(c.body)["data"]["history"];
    ASSERT_EQ(history.size(), c.rows);
    // The failed run was added after the partial one, so it comes first.
    if (c.rows == 2) {
      EXPECT_EQ(history[0]["status"], "Error");
      EXPECT_EQ(history[1]["status"], "Partial");
    }
  }
}

// Pages hold 15 rows. The 21 runs make pages of 15 and 6; the 20 details and the 20 errors make
// pages of 15 and 5.
TEST_F(ApiHistoryTest, PagesReadBelowOneAsOneAndPastTheLastByList) {
  for (int i = 0; i < 20; ++i)
    AddRunWithStatus(BackupRestoreStatus::Success);
  const int32_t bid = AddRunWithStatus(BackupRestoreStatus::Failed);
  for (int i = 0; i < 20; ++i) {
    catalogue::BackupHistoryDetail detail;
    detail.RelatedID = "user" + std::to_string(i);
    detail.UserEmail = "user" + std::to_string(i) + "@example.com";
    catalogue_.AddDetail(bid, detail);
    catalogue::BackupHistoryError error;
    error.Message = "error " + std::to_string(i);
    catalogue_.AddError(bid, error);
  }
  struct Case {
    const char* page;
    int shown;
    size_t runs;
    size_t details;  // also the errors
  };
  // "%2B2" decodes to "+2", and blanks around a number are allowed. Page 9 is where the lists
  // differ: the runs answer with the rows of their last page, while details and errors report page
  // 2 but send no rows.
  const Case cases[] = {
      {"page=0", 1, 15, 15},  {"page=-2", 1, 15, 15}, {"page=abc", 1, 15, 15}, {"", 1, 15, 15},
      {"page=%2B2", 2, 6, 5}, {"page= 2 ", 2, 6, 5},  {"page=9", 2, 6, 0},
  };
  // Ends in "&" so that the page text of each case can follow directly, even when it is empty.
  const std::string run = "bid=" + std::to_string(bid) + "&";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const json runs = BackupHistory(c.page)["data"];
    ExpectPage(runs["page"], c.shown, 2);
    EXPECT_EQ(runs["history"].size(), c.runs) << "a page past the last shows the last";
    for (const json& rows :
         {BackupDetails(run + c.page)["data"], BackupErrors(run + c.page)["data"]}) {
      ExpectPage(rows["page"], c.shown, 2);
      EXPECT_EQ(rows["history"].size(), c.details) << "a page past the last is empty";
    }
  }
}

TEST_F(ApiHistoryTest, ARunIdMustBeAPositiveNumberInTheForm) {
  // An id must be a whole number above zero that fits 32 bits: 99999999999 is past the limit of
  // 2147483647. Each bad form gives the same fixed message and no data.
  for (const char* body : {"", "bid=0", "bid=-1", "bid=x", "bid=1.5", "bid=99999999999"}) {
    SCOPED_TRACE(body);
    for (const json& answer : {BackupDetails(body), BackupErrors(body)}) {
      EXPECT_EQ(answer["code"], 500);
      EXPECT_EQ(answer["msg"], "Invalid backup id.");
      EXPECT_FALSE(answer.contains("data"));
    }
  }
  // Only the body's fields count, never the query string's.
  const int32_t bid = AddRunWithStatus(BackupRestoreStatus::Success);
  // The id in the query string belongs to a stored run, so the refusal can only come from where
  // the id stands.
  const json answer = Call(history_controller::GetBackupDetails, "",
                           "/api/history/GetBackupDetails?bid=" + std::to_string(bid));
  EXPECT_EQ(answer["msg"], "Invalid backup id.");
}

// A well-formed id that matches no run is no error. It answers 200 with one empty page, unlike a
// malformed id, which answers 500.
TEST_F(ApiHistoryTest, AnUnknownRunHasNoRows) {
  for (const json& answer : {BackupDetails("bid=41"), BackupErrors("bid=41")}) {
    EXPECT_EQ(answer["code"], 200);
    ExpectPage(answer["data"]["page"], 1, 1);
    EXPECT_EQ(answer["data"]["history"], json::array());
  }
}

// Files three rows that differ in type and status, then checks their columns and the filters over
// them. Unlike the run list, details come back in the order they were filed.
TEST_F(ApiHistoryTest, DetailRowsOfUsersAndSharedDrives) {
  const int32_t bid = AddRunWithStatus(BackupRestoreStatus::FinishedWithErrors);
  catalogue::BackupHistoryDetail user;
  user.RelatedID = "u1";
  user.UserEmail = "<b>ann</b>@example.com";
  // Only this row is given a start time; the drive row below is not, so its start shows as a dash.
  user.SetStartAt(LocalToday(9, 5));
  user.MailCount = 2;
  user.MailTotalSize = 2048;
  user.TaskCount = 1;
  user.TaskTotalSize = 10;
  user.ErrorCount = 3;
  user.Status = BackupRestoreStatus::Failed;
  catalogue_.AddDetail(bid, user);
  catalogue::BackupHistoryDetail drive;
  drive.RelatedID = "d1";
  drive.RelatedType = catalogue::BackupRelatedType::TeamDrive;
  // For a shared drive the email field carries the drive's name, which is why the keyword filter
  // can find it.
  drive.UserEmail = "Team files";
  drive.DriveFileCount = 7;
  drive.DriveTotalSize = 500;
  drive.Status = BackupRestoreStatus::Cancelled;
  catalogue_.AddDetail(bid, drive);
  catalogue::BackupHistoryDetail partial;
  partial.RelatedID = "u2";
  partial.UserEmail = "bob@example.com";
  partial.Status = BackupRestoreStatus::FinishedWithErrors;
  catalogue_.AddDetail(bid, partial);

  const std::string run = "bid=" + std::to_string(bid);
  const json rows = BackupDetails(run)["data"]["history"];
  ASSERT_EQ(rows.size(), 3u);
  // The totals are summed from the kinds: 2 mails + 1 task = 3, and 2048 + 10 = 2058 bytes, which
  // round to 2.0 KB. Names come back in the JSON exactly as stored, markup included.
  EXPECT_EQ(rows[0], (json{{"useremail", "<b>ann</b>@example.com"},
                           {"status", "Error"},
                           {"icon", "danger"},
                           {"startAt", "09:05"},
                           {"duration", " - "},
                           {"errorcount", "3"},
                           {"calendars", "0 / 0 Byte"},
                           {"tasks", "1 / 10 Bytes"},
                           {"contacts", "0 / 0 Byte"},
                           {"gmail", "2 / 2.0 KB"},
                           {"drives", "0 / 0 Byte"},
                           {"totals", "3 / 2.0 KB"}}));
  EXPECT_EQ(rows[1]["startAt"], " - ") << "a row that has not started has no date";
  // A shared drive has no calendars, contacts or mail, so those columns show a dash instead of a
  // zero count. Tasks are the exception and still show "0 / 0 Byte".
  EXPECT_EQ(rows[1]["calendars"], " - ");
  EXPECT_EQ(rows[1]["contacts"], " - ");
  EXPECT_EQ(rows[1]["gmail"], " - ");
  EXPECT_EQ(rows[1]["tasks"], "0 / 0 Byte");
  EXPECT_EQ(rows[1]["drives"], "7 / 500 Bytes");

  struct Case {
    const char* filter;
    std::vector<std::string> emails;
  };
  // Here isErr=1 keeps failed and cancelled rows but not the partial one, so it differs from
  // errOnly on the run list. As there, only "1" switches it on. The keyword matches part of the
  // name regardless of case ("team" finds "Team files"), and both filters apply together.
  const Case cases[] = {
      {"&isErr=1", {"<b>ann</b>@example.com", "Team files"}},
      {"&isErr=true", {"<b>ann</b>@example.com", "Team files", "bob@example.com"}},
      {"&keyWord=bob", {"bob@example.com"}},
      {"&keyWord=carol", {}},
      {"&isErr=1&keyWord=team", {"Team files"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> emails;
    const json filtered = BackupDetails(run + c.filter)["data"]["history"];
    for (const json& row : filtered)
      emails.push_back(row["useremail"]);
    EXPECT_EQ(emails, c.emails);
  }
}

TEST_F(ApiHistoryTest, ErrorRowsNameTheAccountUnlessTheRunItselfFailed) {
  const int32_t bid = AddRunWithStatus(BackupRestoreStatus::Failed);
  struct Case {
    const char* app;
    const char* account;
  };
  // The account is replaced by a dash only for the exact application name "SYSTEM". Lower-case
  // "system" keeps its account, so the comparison is case-sensitive.
  const Case cases[] = {
      {"SYSTEM", "-"}, {"system", "ann@example.com"}, {"GMAIL", "ann@example.com"}};
  for (const Case& c : cases) {
    catalogue::BackupHistoryError error;
    // The three errors share one time, so the row order checked below cannot come from it: they
    // are expected in the order they were filed.
    error.CreatedAt = LocalToday(7, 45);
    error.AppName = c.app;
    error.UserEmail = "ann@example.com";
    error.Message = "Quota <exceeded>";
    catalogue_.AddError(bid, error);
  }
  const json rows = BackupErrors("bid=" + std::to_string(bid))["data"]["history"];
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].app);
    EXPECT_EQ(rows[i], (json{{"startAt", "07:45"},
                             {"app", cases[i].app},
                             {"account", cases[i].account},
                             {"message", "Quota <exceeded>"}}));
  }
}

// The message is only checked to be non-empty and not "success", because its wording comes from
// the failed opening and is not fixed.
TEST_F(ApiHistoryTest, ABackupCatalogueThatDoesNotOpenAnswersItsError) {
  // A file written under another password does not open under the site's.
  catalogue::DBDomainBackup other(site_.IndexPath(), OverviewSite::kDomain, "another password");
  ASSERT_TRUE(other.OpenDB());
  // Adds a history and closes the catalogue before the calls, so that the file under the other
  // password is complete when the controller tries to open it.
  ASSERT_TRUE(other.AddNewBackupHistory());
  other.CloseDB();
  for (const json& answer : {BackupHistory(""), BackupDetails("bid=1"), BackupErrors("bid=1")}) {
    EXPECT_EQ(answer["code"], 500);
    EXPECT_FALSE(answer["msg"].get<std::string>().empty());
    EXPECT_NE(answer["msg"], "success");
  }
}

// The job is given no status and no start time, so it shows as "Pending" with dashes. An item
// count of zero also becomes a dash, while a size of zero stays "0 Byte".
TEST_F(ApiHistoryTest, APendingJobShowsDashesAndItsItemCount) {
  struct Case {
    int files;
    const char* items;
  };
  for (const Case& c : {Case{4, "4"}, Case{0, "-"}}) {
    SCOPED_TRACE(c.items);
    const int32_t tid = catalogue_.AddJob([&](catalogue::RestoreJobDomain& job) {
      job.Summary = "Restore <Drive> of ann";
      job.App = google::GOOGLE_APP::DRIVES;
      // Both jobs have the same creation time, and the one added later is still expected in the
      // first row.
      job.CreatedAt = LocalToday(9, 0);
      job.TotalFiles = c.files;
    });
    EXPECT_EQ(RestoreHistory("")["data"]["history"][0], (json{{"tid", tid},
                                                              {"app", "DRIVES"},
                                                              {"status", "Pending"},
                                                              {"summary", "Restore <Drive> of ann"},
                                                              {"icon", "info"},
                                                              {"error", ""},
                                                              {"startAt", " - "},
                                                              {"duration", " - "},
                                                              {"errors", "-"},
                                                              {"items", c.items},
                                                              {"sizes", "0 Byte"}}));
  }
}

TEST_F(ApiHistoryTest, JobsShowTheirApplicationStatusAndCounters) {
  struct Case {
    int app;
    int status;
    const char* app_text;
    const char* word;
    const char* icon;
  };
  // An application number without a name is shown as the number itself ("9"), whereas an unknown
  // status gives an empty word and badge.
  const Case cases[] = {
      {5, 10, "Shared Drive", "Success", "success"}, {4, 5, "GMAIL", "Processing", "primary"},
      {1, 15, "CALENDARS", "Partial", "warning"},    {2, 20, "CONTACTS", "Error", "danger"},
      {6, 25, "TASKS", "Cancelled", "brown"},        {9, 3, "9", "", ""}};
  int minute = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_text);
    catalogue_.AddJob([&](catalogue::RestoreJobDomain& job) {
      job.App = static_cast<google::GOOGLE_APP>(c.app);
      job.Status = static_cast<BackupRestoreStatus>(c.status);
      // The minute is raised here and reused in the next line, so each job is newer than the last
      // and comes first in the list. The expected text puts "09:0" before the minute, so it holds
      // for at most nine cases.
      job.CreatedAt = LocalToday(9, ++minute);
      job.StartAt = LocalToday(9, minute);
      job.Duration = 30;
      job.SetTotalError(2);
      job.TotalFiles = 9;
      job.SetUploadSize(1536);
    });
    const json row = RestoreHistory("")["data"]["history"][0];
    EXPECT_EQ(row["app"], c.app_text);
    EXPECT_EQ(row["status"], c.word);
    EXPECT_EQ(row["icon"], c.icon);
    // Job times carry "AM", while the run and detail rows show the bare hour and minute.
    EXPECT_EQ(row["startAt"], "09:0" + std::to_string(minute) + " AM");
    EXPECT_EQ(row["duration"], "30 seconds");
    EXPECT_EQ(row["errors"], "2");
    EXPECT_EQ(row["sizes"], "1.5 KB");
  }
}

// The creation times rise by a minute, so newest first means partial, failed, cancelled.
TEST_F(ApiHistoryTest, JobListFilters) {
  const int cancelled = catalogue_.AddJob([](catalogue::RestoreJobDomain& job) {
    job.Summary = "mail of ann";
    job.Status = BackupRestoreStatus::Cancelled;
    job.CreatedAt = LocalToday(8, 0);
  });
  const int failed = catalogue_.AddJob([](catalogue::RestoreJobDomain& job) {
    job.Summary = "drive of bob";
    job.Status = BackupRestoreStatus::Failed;
    job.CreatedAt = LocalToday(8, 1);
  });
  const int partial = catalogue_.AddJob([](catalogue::RestoreJobDomain& job) {
    job.Summary = "mail of bob";
    job.Status = BackupRestoreStatus::FinishedWithErrors;
    job.CreatedAt = LocalToday(8, 2);
  });
  struct Case {
    const char* body;
    std::vector<int> tids;
  };
  // As on the run list, only errOnly=1 filters, and it leaves the cancelled job out. The keyword
  // is looked up in the summary, an empty one filters nothing, and both filters can be combined.
  const Case cases[] = {
      {"", {partial, failed, cancelled}},           {"errOnly=1", {partial, failed}},
      {"errOnly=on", {partial, failed, cancelled}}, {"keyword=mail", {partial, cancelled}},
      {"keyword=bob&errOnly=1", {partial, failed}}, {"keyword=nobody", {}},
      {"keyword=", {partial, failed, cancelled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Ids(RestoreHistory(c.body)["data"]["history"], "tid"), c.tids);
  }
}

TEST_F(ApiHistoryTest, JobItemsPageByTenUnderCapitalKeys) {
  const int32_t tid = catalogue_.AddJob();
  std::vector<catalogue::RestoreLog> logs;
  for (int i = 0; i < 25; ++i) {
    catalogue::RestoreLog log;
    // Every fifth item is a report: 0, 5, 10, 15 and 20. That gives the keyword case five matches
    // among the 25 items.
    log.ItemDesc = (i % 5 == 0 ? "<i>report</i> " : "photo ") + std::to_string(i);
    log.RestoreAt = LocalToday(9, 30);
    log.Status = catalogue::RestoreStatus::Suceeded;
    log.ErrorMsg = "success";
    logs.push_back(log);
  }
  catalogue_.AddLogs(tid, logs);
  const std::string job = "tid=" + std::to_string(tid);
  struct Case {
    const char* more;
    int shown;
    int count;
    size_t rows;
  };
  // Ten items to a page make three pages, the last with five. Past the end, page 4 reports page 3
  // but sends no rows, as the backup details do. The page count follows the filter: five matches
  // make one page.
  const Case cases[] = {{"", 1, 3, 10},
                        {"&page=3", 3, 3, 5},
                        {"&page=4", 3, 3, 0},
                        {"&page=-1", 1, 3, 10},
                        {"&keyword=report", 1, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    const json answer = RestoreDetails(job + c.more);
    ASSERT_EQ(answer["code"], 200);
    // This answer uses "Page" and "Details" where the other lists use "page" and "history". A
    // client that reads the lower-case key would find nothing.
    EXPECT_FALSE(answer["data"].contains("page"));
    ExpectPage(answer["data"]["Page"], c.shown, c.count);
    EXPECT_EQ(answer["data"]["Details"].size(), c.rows);
  }
  // The first row is item 0, so items come in the order they were filed. Its stored message
  // "success" is not shown as an error.
  EXPECT_EQ(RestoreDetails(job)["data"]["Details"][0], (json{{"icon", "success"},
                                                             {"status", "Success"},
                                                             {"restoreAt", "09:30"},
                                                             {"desc", "<i>report</i> 0"},
                                                             {"err", ""}}));
}

TEST_F(ApiHistoryTest, ItemResultsShowTheirStatusAndMessage) {
  struct Case {
    int status;
    const char* message;
    const char* word;
    const char* icon;
    const char* err;
  };
  // The message is hidden only when it is exactly "success"; "Success" with a capital is shown
  // even on a successful item. An unknown status such as 7 counts as an error here, whereas for
  // jobs and runs it gives an empty word.
  const Case cases[] = {{0, "", "Pending", "info", ""},
                        {10, "success", "Success", "success", ""},
                        {10, "Success", "Success", "success", "Success"},
                        {20, "Not found", "Error", "danger", "Not found"},
                        {7, "odd", "Error", "danger", "odd"}};
  const int32_t tid = catalogue_.AddJob();
  std::vector<catalogue::RestoreLog> logs;
  for (const Case& c : cases) {
    catalogue::RestoreLog log;
    log.ItemDesc = c.message;
    log.Status = static_cast<catalogue::RestoreStatus>(c.status);
    log.ErrorMsg = c.message;
    logs.push_back(log);
  }
  catalogue_.AddLogs(tid, logs);
  const json rows = RestoreDetails("tid=" + std::to_string(tid))["data"]["Details"];
  // Rows and cases are compared by index, so the counts must match before the loop starts.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["status"], cases[i].word);
    EXPECT_EQ(rows[i]["icon"], cases[i].icon);
    EXPECT_EQ(rows[i]["err"], cases[i].err);
  }
}

// Follows the same rule as the backup id, with its own message. The well-formed but unknown id 77
// answers 200 with one empty page.
TEST_F(ApiHistoryTest, ARestoreIdMustBeAPositiveNumber) {
  for (const char* body : {"", "tid=0", "tid=-1", "tid=abc"}) {
    SCOPED_TRACE(body);
    const json answer = RestoreDetails(body);
    EXPECT_EQ(answer["code"], 500);
    EXPECT_EQ(answer["msg"], "Invalid restore id.");
  }
  const json unknown = RestoreDetails("tid=77");
  EXPECT_EQ(unknown["code"], 200);
  ExpectPage(unknown["data"]["Page"], 1, 1);
  EXPECT_EQ(unknown["data"]["Details"], json::array());
}

TEST_F(ApiHistoryTest, ARestoreCatalogueThatDoesNotOpenAnswersAFixedText) {
  web_test::HistoryCatalogue other(site_.IndexPath(), OverviewSite::kDomain, "another password");
  // Adding a job writes the restore catalogue under the other password, so the site's password no
  // longer fits it.
  other.AddJob();
  // Unlike the backup lists, which pass on the error of the opening, the restore lists answer with
  // a fixed text for each function.
  EXPECT_EQ(RestoreHistory("")["msg"], "Getting restore history failed");
  EXPECT_EQ(RestoreDetails("tid=1")["msg"], "Getting restore details failed");
  EXPECT_EQ(RestoreDetails("tid=1")["code"], 500);
}

// Paging on from the newest row the first page showed ("top"): rows filed meanwhile come on
// no page, and every earlier row comes on exactly one.
TEST_F(ApiHistoryTest, RowsAddedWhilePagingShiftNoPage) {
  // Wraps each list as a way to add a row, a way to read a page and the name of its id, so one
  // loop can run the same steps on both.
  struct List {
    const char* name;
    std::function<int()> add;
    std::function<json(const std::string&)> read;
    const char* id;
  };
  int minute = 0;
  const List lists[] = {
      {"backup runs", [&] { return AddRunWithStatus(BackupRestoreStatus::Success); },
       [&](const std::string& body) { return BackupHistory(body)["data"]; }, "bid"},
      {"restore jobs",
       [&] {
         // The growing minute gives each job a later creation time, so the newest-first order is
         // certain. It rolls over into the hour after 59, though the 24 jobs added here only reach
         // 10:24.
         ++minute;
         return catalogue_.AddJob([&](catalogue::RestoreJobDomain& job) {
           job.CreatedAt = LocalToday(10 + minute / 60, minute % 60);
         });
       },
       [&](const std::string& body) { return RestoreHistory(body)["data"]; }, "tid"},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.name);
    std::set<int> filed;
    for (int i = 0; i < 20; ++i)
      filed.insert(list.add());
    const json first = list.read("page=1");
    // Rows come newest first, so the first row of page one has the newest id at that moment.
    const int top = first["history"][0][list.id];
    std::vector<int> seen = Ids(first["history"], list.id);
    // These four rows are deliberately left out of the filed set, so if one shows up on page two,
    // the comparison of the sets fails.
    for (int i = 0; i < 4; ++i)
      list.add();
    // With 15 runs to a page, page two should hold the 5 oldest of the first 20. Without "top" the
    // four new runs would push the list down: page two would begin at the twelfth old run and
    // repeat four already shown.
    const json second = list.read("page=2&top=" + std::to_string(top));
    ExpectPage(second["page"], 2, 2);
    for (int id : Ids(second["history"], list.id))
      seen.push_back(id);
    // Equal sets prove that no filed row is missing and no later one slipped in. A set hides
    // repeats, so the length of the plain list is compared as well.
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()), filed);
    EXPECT_EQ(seen.size(), filed.size()) << "a row was shown twice";
  }
}

}  // namespace
}  // namespace web::api_history_test
