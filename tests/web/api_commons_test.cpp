// The overview's figures and the page header's keywords on a real catalogue folder: counts, the
// pie-chart text, the largest users, the newest events, the remaining-time text and the
// encoding of every value that lands in HTML.
#include "web/api/api_commons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/ruv_globals.h"
#include "tests/web/support_overview_site.h"
#include "web/api/display_text.h"
#include "web/api/domain_run_state.h"

namespace {

using catalogue::SystemUserRole;
using web::ApiCommons;
using web_test::Exchange;
using web_test::OverviewSite;

// Compared character for character, so the order of the six entries and the missing space after
// each comma between entries are part of the expected text. The raw strings need the "pie"
// delimiter because the colour values contain a bracket followed by a quote, which would end a
// plain raw literal early.
constexpr const char* kEmptyPie =
    R"pie([{"label": "Contacts: 0 Byte", "value": 0, "color": "rgba(54,162,235,0.7)"},)pie"
    R"pie({"label": "Calendar: 0 Byte", "value": 0, "color": "rgba(146,109,222,0.7)"},)pie"
    R"pie({"label": "Drives: 0 Byte", "value": 0, "color": "rgb(51,202,185,0.7)"},)pie"
    R"pie({"label": "Gmail: 0 Byte", "value": 0, "color": "rgba(255,159,64,0.7)"},)pie"
    R"pie({"label": "Tasks: 0 Byte", "value": 0, "color": "rgba(255,99,132,0.7)"},)pie"
    R"pie({"label": "Shared Drives: 0 Byte", "value": 0, "color": "rgba(76,175,80,0.7)"}])pie";

// Base time for the seeded events, which are placed at offsets in minutes from it. It also matches
// the crontab cases further down, where noon counts as 120 minutes ahead.
const catalogue::DateTime kNow(2024, 6, 12, 10, 0, 0, 0, docdb::DateTimeKind::Local);

// GoogleTest builds a new fixture for each test, so each one gets its own site with one registered
// domain and no users, units, drives or events until the test seeds them. Tests that need a
// request go through CommonWords; the others pass a null context, because those calls work from
// the domain name alone.
class ApiCommonsTest : public ::testing::Test {
 protected:
  void SetUp() override { site_.AddDomain(OverviewSite::kDomain); }

  // The header keywords of a request of `session`.
  ApiCommons::KeyWordMap CommonWords(const std::shared_ptr<web::Session>& session) {
    // The exchange has to be a named local that outlives the call, since ApiCommons is handed a
    // pointer to its context.
    Exchange exchange(site_, "GET", "/api/common/PageInfo?page=any", "", session);
    ApiCommons api(&exchange.Context());
    return api.GetPageInfoCommonAsync();
  }
  // Reads one keyword without throwing when it is missing. It returns a value, so it cannot use
  // the ASSERT macros, which need a void function; it records a failure and returns an empty
  // string instead. A key that is present without a value comes back as "<null>", which keeps it
  // apart from an empty text.
  std::string Text(const std::optional<ApiCommons::KeyWordMap>& words, const std::string& key) {
    EXPECT_TRUE(words.has_value());
    if (!words || !words->count(key)) {
      ADD_FAILURE() << "no " << key;
      return {};
    }
    return words->at(key).value_or("<null>");
  }

  // Fills the domain with two users, three org units and two shared drives, chosen so that each
  // figure in the overview has a distinct expected value. A failing ASSERT in here leaves only
  // this helper, not the test that called it.
  void SeedUsersAndDrives() {
    catalogue::DBDomainUsers users(site_.IndexPath(), OverviewSite::kDomain, site_.Password());
    ASSERT_TRUE(users.OpenDB()) << users.LastErrorMsg();
    catalogue::BackupUserOrgUnit sales;
    sales.OrgName = "Sales";
    sales.OrgPath = "/Sales";
    sales.ParentOrgPath = "/";
    // Copied from sales to keep the same parent path; only the name and path differ.
    catalogue::BackupUserOrgUnit staff = sales;
    staff.OrgName = "Staff";
    staff.OrgPath = "/Staff";
    // The root unit is stored as well, yet the figures test expects "Org. units: 2", so the root
    // must stay out of the count.
    catalogue::BackupUserOrgUnit root;
    root.OrgName = "Root";
    root.OrgPath = "/";
    users.InsertOrgUnits({root, sales, staff});
    catalogue::BackupUser ann;
    ann.UserID = "u1";
    // Markup and an ampersand in the name, and a quote in Bob's ID below, show whether text cells
    // and the data-uid attribute are both encoded.
    ann.FullName = "<b>Ann</b> & co";
    ann.PrimaryEmail = "ann@example.com";
    ann.OrgPath = "/Sales";
    catalogue::BackupUser bob;
    bob.UserID = "u\"2";
    bob.FullName = "Bob";
    bob.PrimaryEmail = "bob@example.com";
    bob.OrgPath = "/Staff";
    ASSERT_EQ(users.InsertUpdateUsers({ann, bob}, false), 2);
    // The backup flag is set on Ann alone, which gives "1 / 2" for the users. The result of 1
    // confirms that the condition matched a single row.
    ASSERT_EQ(users.Update("BackupUser", "IsBackup = true", "UserID = @0",
                           {docdb::BsonValue(std::string("u1"))}),
              1);
    // Ann's usage adds up to 3072 + 1024 = 4096 bytes, shown as "4.0 KB". That places her before
    // Bob, who has 100 bytes.
    catalogue::BackupUserUsage ann_usage;
    ann_usage.DriveFileUsed = 3072;
    ann_usage.GmailDBUsed = 1024;
    ASSERT_EQ(users.AddUsageDelta("u1", ann_usage), 1);
    catalogue::BackupUserUsage bob_usage;
    bob_usage.ContactFileUsed = 100;
    ASSERT_EQ(users.AddUsageDelta("u\"2", bob_usage), 1);
    users.CloseDB();

    catalogue::DBDomainTeamdrive drives(site_.IndexPath(), OverviewSite::kDomain, site_.Password());
    ASSERT_TRUE(drives.OpenDB()) << drives.LastErrorMsg();
    // The total drive size adds both fields, 2048 + 1024 = 3072 or "3.0 KB", while the pie entry
    // for shared drives takes only FileUsed, "2.0 KB". Different values in the two fields keep
    // these figures distinguishable.
    catalogue::BackupSharedDrive kept;
    kept.TeamDriveId = "d1";
    kept.IsBackup = true;
    kept.FileUsed = 2048;
    kept.DBUsed = 1024;
    catalogue::BackupSharedDrive other;
    other.TeamDriveId = "d2";
    ASSERT_EQ(drives.InsertBackupTeamdrives({kept, other}), 2);
    drives.CloseDB();
  }

  OverviewSite site_;
};

// The second domain holds a quote and angle brackets to tell the two encodings apart: domainList
// escapes them as HTML, while domainNames is JSON, where only the quote gets a backslash. Both
// lists keep the case of the domains, unlike the two upper-cased keywords.
TEST_F(ApiCommonsTest, HeaderKeywordsCapitaliseTheDomainAndTheNameAndEncodeTheSwitchList) {
  auto session = site_.SignIn(SystemUserRole::DomainAdmin, "example.com",
                              {"example.com", "x\"y<i>.org"}, "jane van doe");
  ApiCommons::KeyWordMap words = CommonWords(session);
  EXPECT_EQ(words["domain"], "EXAMPLE.COM");
  EXPECT_EQ(words["currDomain"], "EXAMPLE.COM");
  EXPECT_EQ(words["fullName"], "Jane Van Doe");
  EXPECT_EQ(words["role"], "DomainAdmin");
  EXPECT_EQ(
      words["domainList"],
      "<li><a href=\"#\" data-domain=\"example.com\">example.com</a></li>"
      "<li><a href=\"#\" data-domain=\"x&quot;y&lt;i&gt;.org\">x&quot;y&lt;i&gt;.org</a></li>");
  EXPECT_EQ(words["domainNames"], R"(["example.com","x\"y<i>.org"])");
  EXPECT_EQ(words["encryptionKey"], OverviewSite::kFormKey);
  // Seven is the number of keywords compared above, so an additional one fails here. A missing one
  // fails in its own comparison instead, because operator[] inserts the key it does not find and
  // the count would still be seven.
  EXPECT_EQ(words.size(), 7u);
}

TEST_F(ApiCommonsTest, RoleKeywordIsTheMemberNameOrTheNumber) {
  const std::pair<int32_t, const char*> cases[] = {
      {80, "DomainOperator"}, {90, "DomainAdmin"}, {99, "SystemAdmin"}, {85, "85"}};
  // 85 lies between two named roles and has no name of its own, so its decimal text is expected
  // rather than the nearest role.
  for (const auto& [role, name] : cases) {
    auto session = site_.SignIn(static_cast<SystemUserRole>(role));
    EXPECT_EQ(CommonWords(session)["role"], name) << role;
  }
}

// Each session starts complete and loses one entry, so each exception can be traced to that entry.
// EXPECT_THROW also accepts types derived from std::logic_error.
TEST_F(ApiCommonsTest, HeaderKeywordsNeedAUserAndADomain) {
  auto no_domain = site_.SignIn(SystemUserRole::SystemAdmin);
  no_domain->Erase(host::RuvGlobals::SS_CurrentDomain);
  EXPECT_THROW(CommonWords(no_domain), std::logic_error);
  auto no_user = site_.SignIn(SystemUserRole::SystemAdmin);
  no_user->Erase(host::RuvGlobals::SS_CurrentUser);
  EXPECT_THROW(CommonWords(no_user), std::logic_error);
}

TEST_F(ApiCommonsTest, SessionWithoutFormKeyGetsNoKeyKeyword) {
  auto session = site_.SignIn(SystemUserRole::SystemAdmin);
  session->Erase(host::RuvGlobals::SS_EncryptionKey);
  // Uses count because operator[] would create the key. The keyword must be left out entirely, not
  // sent empty.
  EXPECT_EQ(CommonWords(session).count("encryptionKey"), 0u);
}

TEST_F(ApiCommonsTest, EmptyCatalogueShowsZerosAndSixEmptyPieEntries) {
  ApiCommons api(nullptr);
  std::optional<ApiCommons::KeyWordMap> words = api.GetOverviewData("EXAMPLE.COM");
  ASSERT_TRUE(words);
  EXPECT_EQ(Text(words, "totalUsers"), "0 / 0");
  EXPECT_EQ(Text(words, "totalOUs"), "Org. units: 0");
  EXPECT_EQ(Text(words, "totalDrives"), "0 / 0");
  EXPECT_EQ(Text(words, "totalDrivesSize"), "Total size: 0 Byte");
  EXPECT_EQ(Text(words, "indexUsage"), "0 Byte");
  EXPECT_EQ(Text(words, "dataUsage"), "0 Byte");
  EXPECT_EQ(Text(words, "userUsageList"), " \n");
  EXPECT_EQ(Text(words, "pieChartData"), kEmptyPie);
  // Free space depends on the machine running the test, so only the prefix is checked, together
  // with the absence of the " - " placeholder. Calling rfind with position 0 and comparing with 0
  // is a starts-with test.
  for (const char* key : {"indexDriveFree", "dataDriveFree"}) {
    std::string text = Text(words, key);
    EXPECT_EQ(text.rfind("free space: ", 0), 0u) << key;
    EXPECT_EQ(text.find(" - "), std::string::npos) << key << ": a local folder has a size";
  }
  // Ten covers the eight texts compared above and the two free-space texts.
  EXPECT_EQ(words->size(), 10u);
}

TEST_F(ApiCommonsTest, DomainIsFoundIgnoringCaseAndAnUnknownOneGivesNothing) {
  // 1536 / 1024 gives "1.5 KB", and 100 stays below one kilobyte and is shown in bytes. The
  // unequal values also prove that the index figure comes from DBUsed and the data figure from
  // FileUsed.
  site_.AddDomain("other.org", [](catalogue::DomainInfo& info) {
    info.DBUsed = 1536;
    info.FileUsed = 100;
  });
  ApiCommons api(nullptr);
  std::optional<ApiCommons::KeyWordMap> words = api.GetOverviewData("Other.ORG");
  EXPECT_EQ(Text(words, "indexUsage"), "1.5 KB");
  EXPECT_EQ(Text(words, "dataUsage"), "100 Bytes");
  EXPECT_FALSE(api.GetOverviewData("missing.net"));
}

// Builds its own site instead of using the fixture, because the storage method has to be given
// when the site is constructed.
TEST(ApiCommonsStorageTest, OtherStorageThanALocalFolderShowsNoFreeSpace) {
  OverviewSite site(OverviewSite::Options{.initialised = true, .method = 20});
  site.AddDomain(OverviewSite::kDomain);
  std::optional<ApiCommons::KeyWordMap> words = ApiCommons(nullptr).GetOverviewData("example.com");
  ASSERT_TRUE(words);
  // The two spaces come from the prefix "free space: " followed by the placeholder " - ".
  EXPECT_EQ(words->at("indexDriveFree"), "free space:  - ");
  EXPECT_EQ(words->at("dataDriveFree"), "free space:  - ");
}

TEST_F(ApiCommonsTest, FiguresCountUsersUnitsAndDrivesAndListTheLargestUsersEncoded) {
  SeedUsersAndDrives();
  std::optional<ApiCommons::KeyWordMap> words = ApiCommons(nullptr).GetOverviewData("EXAMPLE.COM");
  EXPECT_EQ(Text(words, "totalUsers"), "1 / 2");
  EXPECT_EQ(Text(words, "totalOUs"), "Org. units: 2");
  EXPECT_EQ(Text(words, "totalDrives"), "1 / 2");
  EXPECT_EQ(Text(words, "totalDrivesSize"), "Total size: 3.0 KB");
  EXPECT_EQ(
      Text(words, "pieChartData"),
      R"pie([{"label": "Contacts: 100 Bytes", "value": 100, "color": "rgba(54,162,235,0.7)"},)pie"
      R"pie({"label": "Calendar: 0 Byte", "value": 0, "color": "rgba(146,109,222,0.7)"},)pie"
      R"pie({"label": "Drives: 3.0 KB", "value": 3072, "color": "rgb(51,202,185,0.7)"},)pie"
      R"pie({"label": "Gmail: 1.0 KB", "value": 1024, "color": "rgba(255,159,64,0.7)"},)pie"
      R"pie({"label": "Tasks: 0 Byte", "value": 0, "color": "rgba(255,99,132,0.7)"},)pie"
      R"pie({"label": "Shared Drives: 2.0 KB", "value": 2048, "color": "rgba(76,175,80,0.7)"}])pie");
  // Rows run from the largest total to the smallest, and only the first row carries the
  // border-top:none style. The angle brackets around the e-mail address are encoded too, not just
  // those in the name.
  EXPECT_EQ(Text(words, "userUsageList"),
            " \n"
            "<tr class=\"text-cyan\" style=\"cursor: pointer;\" data-uid=\"u1\">"
            "<td style=\"border-top:none;color:#33cabb\">"
            "&lt;b&gt;Ann&lt;/b&gt; &amp; co &lt;ann@example.com&gt;</td>"
            "<td style=\"border-top:none\">\n4.0 KB</td>\n</tr>\n"
            "<tr class=\"text-cyan\" style=\"cursor: pointer;\" data-uid=\"u&quot;2\">"
            "<td style=\"color:#33cabb\">Bob &lt;bob@example.com&gt;</td>"
            "<td>\n100 Bytes</td>\n</tr>\n");
}

// The cells of each "<tr>" row of an event text.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (size_t at = text.find("<tr>"); at != std::string::npos; at = text.find("<tr>", at)) {
    const size_t end = text.find("</tr>", at);
    std::vector<std::string> cells;
    // When no further cell exists, find returns npos, the largest size_t value, so the comparison
    // with end stops the loop. The same comparison keeps cells of the next row out of this one.
    for (size_t cell = text.find("<td>", at); cell < end; cell = text.find("<td>", cell)) {
      const size_t close = text.find("</td>", cell);
      // 4 is the length of "<td>", skipped at the start and subtracted again from the length.
      cells.push_back(text.substr(cell + 4, close - cell - 4));
      cell = close;
    }
    rows.push_back(cells);
    at = end;
  }
  return rows;
}

// Backups lie at -10, -30 and -50 minutes, restores at -5, -10, -40 and -60. Merged newest first,
// this gives restore -5, backup -10, restore -10, backup -30 and restore -40; the entries at -50
// and -60 fall outside the five. The shared -10 is what tests the order at equal times.
TEST_F(ApiCommonsTest, EventsAreTheFiveNewestOfBothCataloguesBackupsFirstAtEqualTimes) {
  {
    catalogue::DBDomainBackup backups(site_.IndexPath(), OverviewSite::kDomain, site_.Password());
    ASSERT_TRUE(backups.OpenDB()) << backups.LastErrorMsg();
    for (int minutes : {-10, -30, -50}) {
      std::optional<catalogue::BackupHistoryDomain> run = backups.AddNewBackupHistory();
      ASSERT_TRUE(run);
      run->Status = catalogue::BackupRestoreStatus::Success;
      // AddNewBackupHistory takes no start time, so the record is created first and its time and
      // status are written in a second step.
      run->StartAt = kNow.AddMinutes(minutes);
      ASSERT_TRUE(backups.UpdateBackupHistory(*run));
    }
    backups.CloseDB();
    catalogue::DBDomainRestore restores(site_.IndexPath(), OverviewSite::kDomain, site_.Password());
    ASSERT_TRUE(restores.OpenDB()) << restores.LastErrorMsg();
    for (int minutes : {-5, -10, -40, -60}) {
      catalogue::RestoreJobDomain job;
      job.Status = catalogue::BackupRestoreStatus::Cancelled;
      job.CreatedAt = kNow.AddMinutes(minutes - 1);
      job.StartAt = kNow.AddMinutes(minutes);
      // The offset in the summary identifies the job in its row, and the tags around it test the
      // encoding.
      job.Summary = "<i>job " + std::to_string(minutes) + "</i>";
      ASSERT_GT(restores.InsertRestoreTask(job), 0);
    }
    restores.CloseDB();
  }
  const std::string text = ApiCommons(nullptr).GetLast5EventsAsync("EXAMPLE.COM");
  EXPECT_EQ(text.rfind(" \n<tr><td>", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 10), "</td></tr>");
  EXPECT_EQ(text.find("</tr>\n"), std::string::npos) << "nothing between rows";
  std::vector<std::vector<std::string>> rows = Rows(text);
  // Must be an ASSERT, because the loop below indexes kinds, which has five entries, by row
  // number.
  ASSERT_EQ(rows.size(), 5u) << text;
  const char* kinds[] = {"Restore", "Backup", "Restore", "Backup", "Restore"};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u) << i;
    EXPECT_EQ(rows[i][1], kinds[i]) << i;
    // Backups sit at the odd positions and were stored as Success; restores sit at the even ones
    // and were stored as Cancelled.
    EXPECT_EQ(rows[i][2], std::string(i % 2 ? "Success" : "Cancelled")) << i;
  }
  EXPECT_EQ(rows[0][4], "&lt;i&gt;job -5&lt;/i&gt;");
  EXPECT_EQ(rows[2][4], "&lt;i&gt;job -10&lt;/i&gt;");
  EXPECT_EQ(rows[4][4], "&lt;i&gt;job -40&lt;/i&gt;");
}

TEST_F(ApiCommonsTest, EventsOfADomainWithoutHistoryAreOnlyTheLeadingBlankAndLineFeed) {
  EXPECT_EQ(ApiCommons(nullptr).GetLast5EventsAsync("example.com"), " \n");
}

// A domain that is running, or whose stored time has been reached, reports a backup in progress.
// Otherwise a stored time in the future is used, then the crontab, and " - " when neither yields a
// time.
TEST_F(ApiCommonsTest, RemainingTimeFollowsTheStoredTimeThenTheCrontab) {
  struct Case {
    const char* name;
    std::optional<double> stored_minutes;  // NextBackupTimes, under the lower-cased domain
    const char* crontab;
    bool running;
    const char* want;
  };
  // The 59, 61 and 120 minute rows surround the switch to hours: 61 becomes "1 hour(s) 1
  // minute(s)", while 59 has no hour part. A stored 29.25 minutes is rounded up to 30. The row at
  // -1 has a valid crontab as well, which shows that an elapsed stored time does not fall back to
  // it.
  const Case cases[] = {
      {"crontab 120 minutes ahead", std::nullopt, "0 12 * * *", false,
       "Next backup will start in 2 hour(s) 0 minute(s)"},
      {"crontab 59 minutes ahead", std::nullopt, "59 10 * * *", false,
       "Next backup will start in 59 minute(s)"},
      {"crontab 61 minutes ahead", std::nullopt, "1 11 * * *", false,
       "Next backup will start in 1 hour(s) 1 minute(s)"},
      {"no crontab, nothing stored", std::nullopt, "", false, " - "},
      {"unreadable crontab", std::nullopt, "not a crontab", false, " - "},
      {"stored 120 minutes ahead", 120, "", false,
       "Next backup will start in 2 hour(s) 0 minute(s)"},
      {"stored time wins over the crontab", 30, "0 12 * * *", false,
       "Next backup will start in 30 minute(s)"},
      {"stored part minutes round up", 29.25, "", false, "Next backup will start in 30 minute(s)"},
      {"stored time in the past", -1, "0 12 * * *", false, "Backing up, please wait..."},
      {"stored time now", 0, "", false, "Backing up, please wait..."},
      {"stored ahead while running", 120, "", true, "Backing up, please wait..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index, found by pointer subtraction, gives each case its own domain, so no stored
    // time or running mark carries over to the next. This works only while c is a reference into
    // the array.
    const std::string domain = std::string("case") + std::to_string(&c - cases) + ".example.com";
    site_.AddDomain(domain, [&](catalogue::DomainInfo& info) { info.BakCrontab = c.crontab; });
    if (c.stored_minutes)
      host::RuvGlobalsCatalogue::KeyValStorage().Set(
          catalogue::RuvVariables::NextBackupTimes, domain,
          OverviewSite::NowPlusMinutes(*c.stored_minutes));
    // 5 marks the domain as running and 10 as done. The mark is set under the lower-case name and
    // the query below uses upper case, so both the mark and the stored time must be found
    // regardless of case.
    web::DomainRunState::Update(domain, c.running ? 5 : 10);
    EXPECT_EQ(ApiCommons(nullptr).GetRemainMinutes(web::UpperCase(domain)), c.want);
  }
  EXPECT_EQ(ApiCommons(nullptr).GetRemainMinutes("unknown.example.com"), " - ");
}

TEST(DomainRunStateTest, PendingAndProcessingMarkRunningAnyOtherStatusDone) {
  // 3 lies between the two running values 0 and 5 and is still expected to be done, so the check
  // must match exact values and not a range.
  const std::pair<int32_t, bool> cases[] = {{0, true},   {5, true},   {10, false}, {15, false},
                                            {20, false}, {25, false}, {-1, false}, {3, false}};
  for (const auto& [status, running] : cases) {
    // Marks the domain as running before each case, so a false result must come from the second
    // update and not from an earlier round. The three spellings used in the loop must all reach
    // the same entry.
    web::DomainRunState::Update("run.Example.com", 5);
    web::DomainRunState::Update("RUN.example.COM", status);
    EXPECT_EQ(web::DomainRunState::IsDomainRunning("run.example.com"), running) << status;
  }
  web::DomainRunState::Update("run.example.com", 10);
  // A domain that was never updated counts as not running.
  EXPECT_FALSE(web::DomainRunState::IsDomainRunning("another.example.com"));
}

}  // namespace
