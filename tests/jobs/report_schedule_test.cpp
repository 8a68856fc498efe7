// The periodic summary over real catalogues in a temporary folder on virtual time: which day
// has a summary due and over which local midnights, what each domain's line counts, and the
// delivery through the report-mail service with its marker.
#include <gtest/gtest.h>

#include <date/date.h>
#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domains.h"
#include "host/date_time.h"
#include "host/http_client.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_report_schedule.h"
#include "tests/backup/backup_settings.h"
#include "tests/jobs/local_instant.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace report_schedule_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Shared by the settings and by the catalogues the rig opens itself, so the code under test can
// open what the rig wrote.
constexpr char kPassword[] = "report-schedule-password";

using jobs_test::LocalAt;
using jobs_test::StoredLocal;

// "yyyy-MM-dd HH:mm:ss +hh:mm".
std::string OffsetText(const catalogue::DateTimeOffset& value) {
  // The sign is split off first, since / and % would each carry it into the text. An offset of
  // -180 becomes magnitude 180 and prints as "-03:00".
  const int offset = value.offset_minutes;
  const int magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", value.clock.Year(),
                     value.clock.Month(), value.clock.Day(), value.clock.Hour(),
                     value.clock.Minute(), value.clock.Second(), offset < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60);
}

// Sets up an installation in a temporary folder with its time zone, options and clock, and lets
// tests add domains, runs and the marker. Zone, options and clock are global to the process, so
// only one rig may exist at a time. The code under test is reached through Schedule(), which makes
// a new object on each call; what lasts between calls is in the files and the globals.
class ReportRig {
 public:
  explicit ReportRig(const char* zone) : zone_(zone) {
    fs::create_directories(Index());
    fs::create_directories(Data());
    // The folders above exist by now, and the options must be loaded before the next statement can
    // reach into them.
    backup_test::LoadBackupSettings(
        backup_test::WriteBackupSettings(folder_.Path(), Index(), Data(), kPassword));
    // Without this flag no summary is ever due, as
    // NothingIsDueWithoutDomainsOrSetupOrWhenSentToday shows.
    host::RuvGlobals::Options->AppOption()->IsInit = true;
    // Two minutes after local midnight on a Wednesday. LocalAt reads the current zone, which zone_
    // has already set.
    clock_ = std::make_shared<jobs_test::VirtualClock>(LocalAt(2026, 3, 11, 0, 2));
    jobs::EngineClock::Set(clock_);
  }
  // Runs before the members are destroyed, so the global clock and options are gone before the
  // folder and the zone are.
  ~ReportRig() {
    jobs::EngineClock::Set(nullptr);
    host::RuvGlobals::Options.reset();
  }

  fs::path Index() const { return folder_.Path() / "index"; }
  fs::path Data() const { return folder_.Path() / "data"; }
  fs::path Marker() const { return folder_.Path() / "conf" / "notify.conf"; }
  host::AppConfigs& Settings() { return *host::RuvGlobals::Options->AppOption(); }
  jobs::RuvReportSchedule Schedule() const { return jobs::RuvReportSchedule(folder_.Path()); }

  // Adds the domain to the list in the index folder only. Its backup catalogue comes into being
  // with the first AddRun, so a domain without runs has none.
  void AddDomain(const std::string& name, int32_t status = 0) {
    catalogue::DomainInfo info;
    info.SetDomain(name);
    info.AdminEmail = "admin@" + name;
    info.Status = status;
    catalogue::DBDomains db(Index().string(), kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    EXPECT_GT(db.InsertDomain(info), 0);
    db.CloseDB();
  }

  // A run of `domain` that started at the local instant `start`.
  void AddRun(const std::string& domain, TimePoint start,
              catalogue::BackupRestoreStatus status = catalogue::BackupRestoreStatus::Success,
              int32_t mails = 1, int64_t mail_bytes = 100) {
    // The catalogue is closed again before the method ends, so the schedule opens it afresh.
    // ASSERT leaves only this method, not the test.
    catalogue::DBDomainBackup db(Index().string(), domain, kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::optional<catalogue::BackupHistoryDomain> run = db.AddNewBackupHistory();
    ASSERT_TRUE(run);
    // The new history row is overwritten with the wanted start, which is what puts the run inside
    // or outside a period.
    run->StartAt = StoredLocal(start);
    run->Status = status;
    run->MailCount = mails;
    run->MailTotalSize = mail_bytes;
    // A failed run gets two errors and any other none, so a summed error count shows whether
    // failed runs were counted.
    run->ErrorCount = status == catalogue::BackupRestoreStatus::Failed ? 2 : 0;
    EXPECT_TRUE(db.UpdateBackupHistory(*run));
    db.CloseDB();
  }

  // Written in binary and without a newline, so the file holds exactly the given text.
  void WriteMarker(const std::string& text) {
    fs::create_directories(Marker().parent_path());
    std::ofstream(Marker(), std::ios::binary) << text;
  }
  // Gives an empty string when there is no marker file, because the iterator is at its end at
  // once.
  std::string MarkerText() const {
    std::ifstream in(Marker(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The added newline makes the text match up to the end of a log line, so a longer line with the
  // same beginning does not count.
  bool Logged(const std::string& line) const {
    return log_.Text().find(line + "\n") != std::string::npos;
  }

  // The order of these members matters: the zone is set before the constructor body works out
  // local times, and it is restored last.
  test_support::ScopedTimeZone zone_;
  test_support::TempFolder folder_;
  test_support::SysLogCapture log_;
  std::shared_ptr<jobs_test::VirtualClock> clock_;
};

// One row of the table below: the zone, the local day on which the schedule runs, the level, and
// the summary expected then. With a null frequency start and end are not looked at.
struct PeriodCase {
  const char* name;
  const char* zone;
  int year;
  unsigned month, day;
  int32_t level;
  const char* frequency;  // null: no summary due
  const char* start;
  const char* end;
};

// The rig is made inside the test rather than in a fixture, because its zone comes from the
// parameter.
class RuvReportSchedulePeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(RuvReportSchedulePeriodTest, PeriodFollowsTheLevelAndTheDay) {
  const PeriodCase& c = GetParam();
  ReportRig rig(c.zone);
  rig.AddDomain("a.example");
  // This run lies before all the periods in the table. It gives the domain a backup catalogue
  // without touching what is checked here.
  rig.AddRun("a.example", LocalAt(2025, 1, 1, 12));
  rig.Settings().EmailLevel = c.level;
  rig.clock_->SetNow(LocalAt(c.year, c.month, c.day, 0, 2));

  const std::optional<jobs::EmailNotificationRequest> request =
      rig.Schedule().GenerateReportAsync();

  // For these rows the domain and the setup are in place, so only the level and the day can be why
  // nothing is due.
  if (!c.frequency) {
    EXPECT_FALSE(request);
    return;
  }
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Period);
  EXPECT_EQ(request->Period->Frequency, c.frequency);
  EXPECT_EQ(OffsetText(request->Period->Start), c.start);
  EXPECT_EQ(OffsetText(request->Period->EndExclusive), c.end);
}

// Level 0 is due daily, level 1 on Sundays for the seven days before, level 2 on the first for the
// month before; 3 and 4 give nothing. The rows for 3 and 4 use 1 March 2026, a Sunday and a first,
// when each of the other levels would be due. Both ends are local midnights with their own
// offsets: the day of 29 March runs from +01:00 to +02:00 and lasts 23 hours, so subtracting 24
// hours from the end would miss its start.
INSTANTIATE_TEST_SUITE_P(
    Levels, RuvReportSchedulePeriodTest,
    ::testing::Values(PeriodCase{"DailyWednesday", "Europe/Berlin", 2026, 3, 11, 0, "daily",
                                 "2026-03-10 00:00:00 +01:00", "2026-03-11 00:00:00 +01:00"},
                      PeriodCase{"DailyOnTheFirst", "Europe/Berlin", 2026, 3, 1, 0, "daily",
                                 "2026-02-28 00:00:00 +01:00", "2026-03-01 00:00:00 +01:00"},
                      PeriodCase{"DailyAfterSpringChange", "Europe/Berlin", 2026, 3, 30, 0, "daily",
                                 "2026-03-29 00:00:00 +01:00", "2026-03-30 00:00:00 +02:00"},
                      PeriodCase{"WeeklyMonday", "Europe/Berlin", 2026, 3, 9, 1, nullptr, "", ""},
                      PeriodCase{"WeeklySunday", "Europe/Berlin", 2026, 3, 15, 1, "weekly",
                                 "2026-03-08 00:00:00 +01:00", "2026-03-15 00:00:00 +01:00"},
                      PeriodCase{"WeeklyAcrossSpringChange", "Europe/Berlin", 2026, 4, 5, 1,
                                 "weekly", "2026-03-29 00:00:00 +01:00",
                                 "2026-04-05 00:00:00 +02:00"},
                      PeriodCase{"MonthlyFirstOfMarch", "Europe/Berlin", 2026, 3, 1, 2, "monthly",
                                 "2026-02-01 00:00:00 +01:00", "2026-03-01 00:00:00 +01:00"},
                      PeriodCase{"MonthlyFirstOfJanuary", "Europe/Berlin", 2026, 1, 1, 2, "monthly",
                                 "2025-12-01 00:00:00 +01:00", "2026-01-01 00:00:00 +01:00"},
                      PeriodCase{"MonthlySecond", "Europe/Berlin", 2026, 3, 2, 2, nullptr, "", ""},
                      PeriodCase{"None", "Europe/Berlin", 2026, 3, 1, 3, nullptr, "", ""},
                      PeriodCase{"Invalid", "Europe/Berlin", 2026, 3, 1, 4, nullptr, "", ""},
                      // The skipped midnight stands for the first instant of that day.
                      PeriodCase{"DailyAfterSkippedMidnight", "America/Santiago", 2026, 9, 7, 0,
                                 "daily", "2026-09-06 01:00:00 -03:00",
                                 "2026-09-07 00:00:00 -03:00"}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return info.param.name; });

class RuvReportScheduleTest : public ::testing::Test {
 protected:
  ReportRig rig{"Europe/Berlin"};  // now: Wednesday 2026-03-11 00:02
};

// Puts runs on both sides of each boundary of the period, 10 March 00:00 up to 11 March 00:00. The
// run one second before the start and the one exactly at the end must stay out; the one at the
// start and the one in the last second count.
TEST_F(RuvReportScheduleTest, RunsFromTheFirstInstantUpToButNotTheEndAreCounted) {
  using catalogue::BackupRestoreStatus;
  rig.AddDomain("a.example");
  rig.AddRun("a.example", LocalAt(2026, 3, 9, 23, 59, 59));
  rig.AddRun("a.example", LocalAt(2026, 3, 10), BackupRestoreStatus::Success, 3, 300);
  rig.AddRun("a.example", LocalAt(2026, 3, 10, 23, 59, 59), BackupRestoreStatus::Failed, 4, 400);
  rig.AddRun("a.example", LocalAt(2026, 3, 11));

  const std::optional<jobs::EmailNotificationRequest> request =
      rig.Schedule().GenerateReportAsync();

  ASSERT_TRUE(request);
  EXPECT_EQ(request->ReportType, "backup_summary");
  EXPECT_EQ(OffsetText(request->GeneratedAt), "2026-03-11 00:02:00 +01:00");
  ASSERT_TRUE(request->Domains);
  ASSERT_EQ(request->Domains->size(), 1u);
  const jobs::EmailDomainReport& domain = request->Domains->front();
  EXPECT_EQ(domain.Name, "a.example");
  // The status stays "ok" although one of the two runs failed; the failure shows in FailedCount
  // and Errors.
  EXPECT_EQ(domain.Status, "ok");
  EXPECT_EQ(domain.JobCount, 2);
  EXPECT_EQ(domain.SuccessCount, 1);
  EXPECT_EQ(domain.FailedCount, 1);
  // The sums are 3 + 4 mails and 300 + 400 bytes. Each run outside the period has 1 mail and 100
  // bytes, so counting one by mistake would give 8 and 800.
  EXPECT_EQ(domain.Gmail.Items, 7);
  EXPECT_EQ(domain.Gmail.Bytes, 700);
  EXPECT_EQ(domain.Errors, 2);
  ASSERT_TRUE(request->Storage);
  // One line for the index folder and one for the data folder, in that order.
  ASSERT_EQ(request->Storage->size(), 2u);
  EXPECT_EQ((*request->Storage)[0].Kind, "index");
  EXPECT_EQ((*request->Storage)[1].Kind, "data");
}

// A catalogue that cannot be opened neither drops the domain nor stops the summary. The domain is
// listed with zero counts and the failure goes to the log.
TEST_F(RuvReportScheduleTest, DomainWithoutBackupCatalogueIsListedAsUnavailable) {
  rig.AddDomain("a.example");
  rig.AddRun("a.example", LocalAt(2026, 3, 10, 12));
  rig.AddDomain("b.example", 1);  // listed whatever its status

  const std::optional<jobs::EmailNotificationRequest> request =
      rig.Schedule().GenerateReportAsync();

  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Domains);
  ASSERT_EQ(request->Domains->size(), 2u);
  EXPECT_EQ((*request->Domains)[0].Name, "a.example");
  EXPECT_EQ((*request->Domains)[0].Status, "ok");
  EXPECT_EQ((*request->Domains)[0].JobCount, 1);
  const jobs::EmailDomainReport& missing = (*request->Domains)[1];
  EXPECT_EQ(missing.Name, "b.example");
  EXPECT_EQ(missing.Status, "unavailable");
  EXPECT_EQ(missing.JobCount, 0);
  EXPECT_EQ(missing.Total.Items, 0);
  EXPECT_TRUE(
      rig.Logged("error|Email report could not open the backup database for domain b.example"));
  EXPECT_FALSE(fs::exists(rig.Index() / "b.example" / "backup.db9"));  // none made for it
}

// Takes the conditions one at a time: first no domain, then no setup, then the marker. The summary
// is held back only when the marker names today, 11 March.
TEST_F(RuvReportScheduleTest, NothingIsDueWithoutDomainsOrSetupOrWhenSentToday) {
  EXPECT_FALSE(rig.Schedule().GenerateReportAsync());  // no domain

  rig.AddDomain("a.example");
  rig.Settings().IsInit = false;
  EXPECT_FALSE(rig.Schedule().GenerateReportAsync());

  rig.Settings().IsInit = true;
  rig.WriteMarker("2026-03-11");
  EXPECT_FALSE(rig.Schedule().GenerateReportAsync());
  // Yesterday's date does not hold back today's summary.
  rig.WriteMarker("2026-03-10");
  EXPECT_TRUE(rig.Schedule().GenerateReportAsync());
  // Text that is not a date counts as not sent, so a damaged marker costs at most a repeated mail
  // and does not stop the reports.
  rig.WriteMarker("not a date");
  EXPECT_TRUE(rig.Schedule().GenerateReportAsync());
}

// A marker that cannot be read logs its failure, so the log shows whether it was read.
TEST_F(RuvReportScheduleTest, LevelThreeDoesNotReadTheMarker) {
  // Creating a folder below the marker's path makes the marker itself a folder, which cannot be
  // read as a file.
  rig.AddDomain("a.example");
  fs::create_directories(rig.Marker() / "unreadable");
  rig.Settings().EmailLevel = 3;
  EXPECT_FALSE(rig.Schedule().GenerateReportAsync());
  EXPECT_EQ(rig.log_.Text().find("ReadConfTimeAsync"), std::string::npos);

  // The counter-check: at level 0 the same folder does produce the log line, so its absence above
  // means the marker was not read. The summary is still due after the failed read.
  rig.Settings().EmailLevel = 0;
  EXPECT_TRUE(rig.Schedule().GenerateReportAsync());
  EXPECT_NE(rig.log_.Text().find("ReadConfTimeAsync"), std::string::npos);
}

// Delivery through the report-mail service of the test rig, on a channel of this test's own.
class RuvReportScheduleSendTest : public RuvReportScheduleTest {
 protected:
  // The rig is a member and already set up here. If the server is down the test is skipped before
  // domain and run are added.
  void SetUp() override {
    test_support::TestServer server("http-endpoint");
    if (!server.IsRunning())
      GTEST_SKIP() << "the http-endpoint server is not running";
    origin_ = "http://127.0.0.1:" + std::to_string(server.Port("HTTP_PORT"));
    // Process id and counter make the channel new for each test, so requests recorded earlier do
    // not count.
    static int runs = 0;
    channel_ = "/report-schedule-" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
    // The channel is part of the base URL, so the path the sender appends still falls under it.
    // Plain HTTP is accepted because the host is 127.0.0.1.
    rig.Settings().ServiceBaseUrl = origin_ + channel_;
    rig.Settings().EmailDeliveryMethod = "Api";
    rig.Settings().EmailTo = "ops@a.example";
    rig.AddDomain("a.example");
    // Falls on the day before the rig's now, inside the daily period.
    rig.AddRun("a.example", LocalAt(2026, 3, 10, 12));
  }

  // Sets what the service replies on this channel from now on. A test that does not call it gets
  // the endpoint's own reply, which the first test below relies on being an acceptance.
  void Answer(int status, const std::string& body) {
    host::HttpRequest request;
    request.method = "POST";
    request.url = origin_ + "/report-control" + channel_;
    request.body = nlohmann::json{{"status", status}, {"body", body}}.dump();
    EXPECT_EQ(client_.Send(request).status, 204);
  }
  // The posts recorded on this channel so far. Reading does not clear them, as the repeated counts
  // below rely on.
  nlohmann::json Received() {
    host::HttpRequest request;
    request.url = origin_ + "/report-control" + channel_;
    return nlohmann::json::parse(client_.Send(request).body);
  }

  std::string origin_;
  std::string channel_;
  host::HttpClient client_{host::HttpClientOptions{}};
};

// The first call delivers and writes today's date to the marker; the second finds it and sends
// nothing.
TEST_F(RuvReportScheduleSendTest, DeliveredSummaryMarksTheDayOnce) {
  EXPECT_TRUE(rig.Schedule().SendReportAsync());
  EXPECT_EQ(rig.MarkerText(), "2026-03-11");
  nlohmann::json received = Received();
  ASSERT_EQ(received.size(), 1u);
  // The recorded body is a string that holds JSON, so it needs a parse of its own.
  const nlohmann::json body = nlohmann::json::parse(received[0]["body"].get<std::string>());
  EXPECT_NE(body.dump().find("backup_summary"), std::string::npos) << body.dump();
  EXPECT_NE(body.dump().find("a.example"), std::string::npos) << body.dump();

  // Moves the time to 01:02 on the same day. Schedule() makes a new object, so the second call can
  // know of the delivery only from the marker.
  rig.clock_->Advance(1h);
  EXPECT_FALSE(rig.Schedule().SendReportAsync());  // already delivered today
  EXPECT_EQ(Received().size(), 1u);
}

// The marker is written only after an accepted delivery. After a refusal it keeps yesterday's
// date, which leaves the summary due for another try on the same day.
TEST_F(RuvReportScheduleSendTest, RefusedDeliveryLeavesTheMarker) {
  rig.WriteMarker("2026-03-10");
  Answer(500, R"({"code":500,"msg":"down"})");
  EXPECT_FALSE(rig.Schedule().SendReportAsync());
  EXPECT_EQ(rig.MarkerText(), "2026-03-10");
  // One request for one call: a refused delivery is not repeated within SendReportAsync.
  EXPECT_EQ(Received().size(), 1u);

  // The same day and the same channel, now with an accepting answer; the delivery goes through and
  // the marker moves to today.
  Answer(200, R"({"code":200,"msg":""})");
  EXPECT_TRUE(rig.Schedule().SendReportAsync());
  EXPECT_EQ(rig.MarkerText(), "2026-03-11");
}

// The weekly level on a day that is not a Sunday. Besides the false result it checks that no
// marker appears, since one would hold back a summary that falls due later the same day.
TEST_F(RuvReportScheduleSendTest, NothingDueSendsNothing) {
  rig.Settings().EmailLevel = 1;  // a Wednesday
  EXPECT_FALSE(rig.Schedule().SendReportAsync());
  EXPECT_FALSE(fs::exists(rig.Marker()));
  EXPECT_EQ(Received().size(), 0u);
}

}  // namespace report_schedule_test
