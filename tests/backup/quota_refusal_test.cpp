// Every Google call of a backup task and of the directory synchronisation against Google's quota
// refusals in each of the forms Google sends them: refused once, the run waits as the back-off
// gives it (on the task's clock, never for real) and ends as a clean run does, every item
// stored; refused past the bound, the run ends as it did before refusals were waited out; a
// spent daily quota ends the run at once, with a message that says so.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/backuper4_user_org.h"
#include "backup/task4_calendar.h"
#include "backup/task4_contact.h"
#include "backup/task4_drive.h"
#include "backup/task4_gmail.h"
#include "backup/task4_tasks.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_users.h"
#include "google/google_api_exception.h"
#include "google/quota_backoff.h"
#include "host/ruv_globals.h"
#include "storage/Local/local_storage_provider.h"
#include "tests/backup/backup_settings.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup_test {
namespace quota_refusal_test {

using google::GOOGLE_APP;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

constexpr char kPassword[] = "quota-refusal-password";
constexpr char kDomain[] = "example.com";
constexpr char kMessageId[] = "18c0ffee0000a002";
constexpr char kFileId[] = "quotafile2";

// What a user owns in every application: two of each item, so that one refused item leaves the
// other stored.
json Members() {
  return json::parse(R"({
    "gmail": {"messages": [
      {"id": "18c0ffee0000a001", "labelIds": ["INBOX"],
       "raw": "From: ann@example.org\r\nSubject: one\r\n\r\nFirst\r\n"},
      {"id": "18c0ffee0000a002", "labelIds": ["INBOX"],
       "raw": "From: bob@example.org\r\nSubject: two\r\n\r\nSecond\r\n"}]},
    "calendar": {"calendars": [{"summary": "Team", "events": [
      {"summary": "Standup", "start": {"dateTime": "2026-01-05T09:00:00Z"},
       "end": {"dateTime": "2026-01-05T09:15:00Z"}},
      {"summary": "Offsite", "start": {"date": "2026-01-06"}, "end": {"date": "2026-01-07"}}]}]},
    "tasks": {"lists": [{"title": "Chores", "tasks": [{"title": "Sweep"}, {"title": "Mop"}]}]},
    "people": {"contactGroups": [{"name": "Friends"}], "connections": [
      {"names": [{"displayName": "Ann Lee"}], "emailAddresses": [{"value": "ann@example.org"}]},
      {"names": [{"displayName": "Bob"}]}]},
    "drive": {"files": [
      {"id": "quotafile1", "name": "one.txt", "mimeType": "text/plain", "content": "first file"},
      {"id": "quotafile2", "name": "two.txt", "mimeType": "text/plain", "content": "second file"}]}
  })");
}

// The directory synchronisation stands beside the applications' tasks.
enum class Runner { Calendar, Tasks, Contacts, Drive, Gmail, Directory };

struct Site {
  const char* name;
  Runner runner;
  json match;           // the fault rule's match, the user added
  int32_t past_status;  // the run's status once the refusal outlasts its tries
  int32_t daily_status;
};

// Each call a backup run makes, by its kind (tests/fakes/google/lib/quota.js names them).
const Site kSites[] = {
    {"calendar_list", Runner::Calendar, {{"call", "calendar.calendarList.list"}}, 20, 20},
    {"calendar_events", Runner::Calendar, {{"call", "calendar.events.list"}}, 20, 20},
    {"task_lists", Runner::Tasks, {{"call", "tasks.tasklists.list"}}, 20, 20},
    {"tasks", Runner::Tasks, {{"call", "tasks.tasks.list"}}, 20, 20},
    {"contact_groups", Runner::Contacts, {{"call", "people.contactGroups.list"}}, 20, 20},
    {"connections", Runner::Contacts, {{"call", "people.connections.list"}}, 20, 20},
    {"drive_root", Runner::Drive, {{"call", "drive.files.get"}, {"path", "/files/root$"}}, 20, 20},
    {"drive_list", Runner::Drive, {{"call", "drive.files.list"}}, 20, 20},
    {"drive_download",
     Runner::Drive,
     {{"call", "drive.files.download"}, {"path", std::string("/files/") + kFileId + "$"}},
     15,
     20},
    {"gmail_labels", Runner::Gmail, {{"call", "gmail.labels.list"}}, 20, 20},
    {"gmail_profile", Runner::Gmail, {{"call", "gmail.users.getProfile"}}, 20, 20},
    {"gmail_message_list", Runner::Gmail, {{"call", "gmail.messages.list"}}, 20, 20},
    {"gmail_batch", Runner::Gmail, {{"path", "^/batch/gmail/v1$"}}, 20, 20},
    {"gmail_batch_part",
     Runner::Gmail,
     {{"call", "gmail.messages.get"},
      {"inBatch", true},
      {"path", std::string("/messages/") + kMessageId + "$"}},
     15,
     20},
    {"directory_units", Runner::Directory, {{"call", "directory.orgunits.list"}}, 20, 20},
    {"directory_users", Runner::Directory, {{"call", "directory.users.list"}}, 20, 20},
    // Photos are kept as they come: a refused one is only logged, and the run goes on.
    {"directory_photos",
     Runner::Directory,
     {{"call", "directory.users.photos.get"}, {"inBatch", true}},
     10,
     10},
};

struct Form {
  const char* name;
  json fault;
};

// Google's quota refusals as it sends them.
const Form kForms[] = {
    {"403 rateLimitExceeded", {{"kind", "error"}, {"preset", "projectRateLimit"}}},
    {"403 userRateLimitExceeded", {{"kind", "error"}, {"preset", "userRateLimit"}}},
    {"429 RESOURCE_EXHAUSTED", {{"kind", "error"}, {"preset", "quota"}, {"form", "status"}}},
    {"429 Too many concurrent requests", {{"kind", "error"}, {"preset", "rateLimit"}}},
    {"429 HTML page", {{"kind", "error"}, {"preset", "rateLimit"}, {"form", "html"}}},
    {"403 as the documentation prints it (not JSON)",
     {{"kind", "error"}, {"preset", "userRateLimit"}, {"form", "docs"}}},
};

// How one run ended.
struct Outcome {
  int32_t status = 0;
  int64_t items = 0;  // the task's item count; the users stored for the directory
  std::vector<std::string> errors;
  bool photo = false;  // the directory's photo of its user was written
};

class QuotaRefusalTest : public ::testing::TestWithParam<Site> {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    fs::create_directories(Index());
    fs::create_directories(Data());
    LoadBackupSettings(
        WriteBackupSettings(folder_.Path(), Index(), Data(), kPassword, {{"IsCompress", true}}));
    host::LocalProviderOptions local{Data().string()};
    storage_ = std::make_shared<storage::LocalStorageProvider>(&local);
    db_backup_ = std::make_shared<catalogue::DBDomainBackup>(Index().string(), kDomain, kPassword);
    ASSERT_TRUE(db_backup_->OpenDB()) << db_backup_->LastErrorMsg();
  }
  void TearDown() override {
    db_backup_->CloseDB();
    host::RuvGlobals::Options.reset();
  }

  fs::path Index() const { return folder_.Path() / "index"; }
  fs::path Data() const { return folder_.Path() / "data"; }

  // A fresh user (the directory: a customer of its own with one user and its photo) and the
  // fault rule on the site's call for it; the rule's id, or 0 without a fault.
  int Prepare(const json* fault, int times) {
    const Site& site = GetParam();
    std::string actor;
    if (site.runner == Runner::Directory) {
      domain_ = fake_.NewDomain("quota");
      email_ = fake_.NewUser(json::object(), "quota", domain_.Name);
      fake_.SetUserPhoto(email_, {{"mimeType", "image/jpeg"}, {"data", "photo bytes"}});
      actor = domain_.AdminEmail;
    } else {
      email_ = fake_.NewUser(Members(), "quota");
      actor = email_;
    }
    if (fault == nullptr)
      return 0;
    json match = site.match;
    match["user"] = actor;
    // The administrator's own photo is asked for too; only the user's is refused.
    if (match["call"] == "directory.users.photos.get")
      match["path"] = "/users/" + fake_.User(email_)["id"].get<std::string>() + "/photos/";
    return fake_.AddFault({{"match", match}, {"times", times}, {"fault", *fault}});
  }

  template <class T>
  Outcome RunTask(std::unique_ptr<T> task) {
    task->SetStorage(storage_);
    task->StartBackupAsync({});
    Outcome out;
    out.status = task->Status();
    out.items = task->ItemCount;
    for (const auto& e : task->ErrorHistory.ToVector())
      out.errors.push_back(e.Message.value_or(""));
    return out;
  }

  Outcome Run() {
    clock_ = std::make_shared<google_test::FakeClock>();
    if (GetParam().runner == Runner::Directory)
      return RunDirectory();
    backup::BackupTask task;
    task.ServiceAccountJson = fake_.KeyJson();
    task.DomainName = kDomain;
    task.Email = email_;
    task.UserId = fake_.User(email_)["id"].get<std::string>();
    task.BackupId = 43;
    switch (GetParam().runner) {
      case Runner::Calendar:
        task.App = GOOGLE_APP::CALENDARS;
        return RunTask(std::make_unique<backup::Task4Calendar>(db_backup_, task, email_, clock_));
      case Runner::Tasks:
        task.App = GOOGLE_APP::TASKS;
        return RunTask(std::make_unique<backup::Task4Tasks>(db_backup_, task, email_, clock_));
      case Runner::Contacts:
        task.App = GOOGLE_APP::CONTACTS;
        return RunTask(std::make_unique<backup::Task4Contact>(db_backup_, task, email_, clock_));
      case Runner::Drive:
        task.App = GOOGLE_APP::DRIVES;
        return RunTask(std::make_unique<backup::Task4Drive>(
            db_backup_, task, std::vector<std::string>{}, false, email_, clock_));
      case Runner::Gmail: {
        task.App = GOOGLE_APP::GMAIL;
        auto gmail = std::make_unique<backup::Task4Gmail>(db_backup_, task, email_);
        // As the job engine does: the clock comes after the task was made.
        gmail->SetClock(clock_);
        return RunTask(std::move(gmail));
      }
      case Runner::Directory:
        break;
    }
    return {};
  }

  Outcome RunDirectory() {
    catalogue::DomainInfo info;
    info.SetDomain(domain_.Name);
    info.AdminEmail = domain_.AdminEmail;
    info.IsAutoBackupNewUser = true;
    catalogue::BackupHistoryDomain history;
    history.BID = 43;
    catalogue::DBDomainUsers users(Index().string(), domain_.Name, kPassword);
    EXPECT_TRUE(users.OpenDB()) << users.LastErrorMsg();
    backup::Backuper4UserOrg sync(info, history, domain_.KeyJson, {}, clock_);
    Outcome out;
    out.status = sync.UpdateOrgAndUserAsync(users) ? 10 : 20;
    out.items = users.UIGetUsersAndOrgsCount().Users;
    if (sync.LastError())
      out.errors.push_back(*sync.LastError());
    users.CloseDB();
    std::string id = fake_.User(email_)["id"].get<std::string>();
    out.photo = fs::exists(Index() / domain_.Name / "photos" / (id + ".jpg"));
    return out;
  }

  // A run without faults, the measure of "every item stored": one per site and process.
  const Outcome& Clean() {
    static std::map<std::string, Outcome> clean;
    auto [at, made] = clean.try_emplace(GetParam().name);
    if (made) {
      Prepare(nullptr, 0);
      at->second = Run();
      EXPECT_EQ(at->second.status, 10) << testing::PrintToString(at->second.errors);
    }
    return at->second;
  }

  int Hits(int rule) { return fake_.FaultCounters(rule)["hits"].get<int>(); }

  google_test::FakeGoogle fake_;
  test_support::TempFolder folder_;
  std::shared_ptr<storage::IStorageProvider> storage_;
  std::shared_ptr<catalogue::DBDomainBackup> db_backup_;
  std::shared_ptr<google_test::FakeClock> clock_;
  google_test::FakeDomain domain_;
  std::string email_;
};

// The waits of the back-off before sends 2 ... n + 1: 2^(k-1) s, up to 1 s of jitter on top.
void ExpectBackoffWaits(const std::vector<milliseconds>& waits, size_t n) {
  ASSERT_EQ(waits.size(), n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_GE(waits[k], seconds(1LL << k)) << k;
    EXPECT_LE(waits[k], seconds((1LL << k) + 1)) << k;
  }
}

TEST_P(QuotaRefusalTest, RefusedOnceTheRunWaitsAndStoresEverything) {
  const Outcome clean = Clean();
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    int rule = Prepare(&form.fault, 1);
    Outcome run = Run();
    EXPECT_EQ(Hits(rule), 1);
    EXPECT_EQ(run.status, 10) << testing::PrintToString(run.errors);
    EXPECT_EQ(run.items, clean.items);
    EXPECT_TRUE(run.errors.empty()) << testing::PrintToString(run.errors);
    EXPECT_EQ(run.photo, clean.photo);
    ExpectBackoffWaits(clock_->Sleeps(), 1);
  }
}

TEST_P(QuotaRefusalTest, RefusedPastTheBoundTheRunEndsAsBefore) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    int rule = Prepare(&form.fault, -1);
    Outcome run = Run();
    EXPECT_EQ(Hits(rule), google::QuotaBackoff::kMaxTries);
    EXPECT_EQ(run.status, GetParam().past_status) << testing::PrintToString(run.errors);
    if (GetParam().past_status != 10) {
      EXPECT_FALSE(run.errors.empty());
    }
    ExpectBackoffWaits(clock_->Sleeps(), google::QuotaBackoff::kMaxTries - 1);
  }
}

TEST_P(QuotaRefusalTest, SpentDailyQuotaEndsTheRunAtOnce) {
  const json forms[] = {
      {{"kind", "error"}, {"preset", "dailyLimit"}},
      {{"kind", "error"}, {"preset", "dailyLimit"}, {"form", "docs"}},
  };
  for (const json& fault : forms) {
    SCOPED_TRACE(fault.dump());
    int rule = Prepare(&fault, -1);
    Outcome run = Run();
    EXPECT_EQ(Hits(rule), 1);
    EXPECT_EQ(run.status, GetParam().daily_status) << testing::PrintToString(run.errors);
    EXPECT_TRUE(clock_->Sleeps().empty());
    if (GetParam().daily_status == 10)
      continue;
    // One row says why; nothing else was tried after it.
    ASSERT_EQ(run.errors.size(), 1u) << testing::PrintToString(run.errors);
    EXPECT_NE(run.errors[0].find(google::kDailyQuotaSpentText), std::string::npos) << run.errors[0];
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCallSite, QuotaRefusalTest, ::testing::ValuesIn(kSites),
                         [](const auto& info) { return std::string(info.param.name); });

// A wait that holds until another transfer of the task has been answered: a back-off that held
// up the task's other transfers would never see it, and the run would fail.
class WaitForOtherTransferClock : public google_test::FakeClock {
 public:
  WaitForOtherTransferClock(std::string user, std::string other_path, int64_t since)
      : user_(std::move(user)), other_path_(std::move(other_path)), since_(since) {}
  void SleepFor(milliseconds duration, std::stop_token stop) override {
    FakeClock::SleepFor(duration, stop);
    google_test::FakeGoogle watcher;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      for (const json& entry : watcher.Log(since_, user_, other_path_)) {
        if (entry["status"] == 200 || entry["status"] == 206) {
          other_answered_ = true;
          return;
        }
      }
      std::this_thread::yield();
    }
  }
  bool OtherAnswered() const { return other_answered_; }

 private:
  std::string user_;
  std::string other_path_;
  int64_t since_;
  std::atomic<bool> other_answered_{false};
};

// The Drive download site: the refused file waits while the other is transferred.
class QuotaWaitConcurrencyTest : public QuotaRefusalTest {};

TEST_P(QuotaWaitConcurrencyTest, OtherTransfersGoOnWhileOneWaits) {
  const Outcome clean = Clean();
  json refusal = {{"kind", "error"}, {"preset", "rateLimit"}};
  Prepare(&refusal, 1);
  int64_t since = fake_.Seq();
  auto clock = std::make_shared<WaitForOtherTransferClock>(email_, "/files/quotafile1$", since);
  backup::BackupTask task;
  task.ServiceAccountJson = fake_.KeyJson();
  task.DomainName = kDomain;
  task.Email = email_;
  task.UserId = fake_.User(email_)["id"].get<std::string>();
  task.BackupId = 43;
  task.App = GOOGLE_APP::DRIVES;
  clock_ = clock;
  Outcome run = RunTask(std::make_unique<backup::Task4Drive>(
      db_backup_, task, std::vector<std::string>{}, false, email_, clock));
  EXPECT_TRUE(clock->OtherAnswered());
  EXPECT_EQ(run.status, 10) << testing::PrintToString(run.errors);
  EXPECT_EQ(run.items, clean.items);
}

INSTANTIATE_TEST_SUITE_P(DriveDownload, QuotaWaitConcurrencyTest, ::testing::Values(kSites[8]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace quota_refusal_test
}  // namespace backup_test
