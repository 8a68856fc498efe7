// The directory synchronisation of a backup run against the fake Google server, each test on a
// customer of its own: users new, moved, suspended and removed; paging; the photos' age and
// exact file names; cancellation, refused tokens, retried listings and an empty directory.
#include "backup/backuper4_user_org.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "catalogue/db_domain_users.h"
#include "host/logging.h"
#include "tests/google/fake_google.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace directory_sync_test {

using catalogue::BackupUser;
using google_test::FakeClock;
using google_test::FakeDomain;
using google_test::FakeGoogle;
using nlohmann::json;
namespace fs = std::filesystem;
using Days = std::chrono::duration<int64_t, std::ratio<86400>>;

// Drives Backuper4UserOrg through UpdateOrgAndUserAsync and judges a run by what the domain's
// users database holds afterwards, what was logged and which requests the fake server saw. Tests
// first shape the fake's directory, faults and photo files, then call Sync, which opens the
// database, synchronises once and closes it, so that WithUsers and Stored can open it again to
// look. Where requests are counted, the fake's sequence number is taken after the seeding and
// before the run, so that earlier traffic stays out of the count.
constexpr char kPassword[] = "directory-sync-password";

// The "SysLogger" lines while it lives, with a check for one whole line.
class SysLogLines : public test_support::SysLogCapture {
 public:
  // The newline in the search keeps a longer line that merely begins with this text from matching;
  // callers pass the level too, as in "trace|", to pin the start.
  bool Has(const std::string& line) const { return Text().find(line + "\n") != std::string::npos; }
};

// A clock that stops the run at its first wait, as a user cancelling during a retry wait does.
class CancellingClock : public FakeClock {
 public:
  // Copies of a std::stop_source share one stop state, so stopping this copy also stops the token
  // that the test gave to Sync.
  explicit CancellingClock(std::stop_source source) : source_(std::move(source)) {}
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    // The stop is requested before the base call, so that a token of the same source is already
    // stopped when FakeClock gets it.
    source_.request_stop();
    FakeClock::SleepFor(duration, stop);
  }

 private:
  std::stop_source source_;
};

// GoogleTest makes a new object of this class for each test, so folder, clock and domain start
// fresh and no test sees the rows or photo files of another.
class DirectorySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    domain_ = fake_.NewDomain("sync");
    // Far from the real time, so that ages taken on any other clock come out wrong.
    clock_->Advance(std::chrono::hours(24 * 30));
  }

  catalogue::DomainInfo Info() const {
    catalogue::DomainInfo info;
    info.SetDomain(domain_.Name);
    info.AdminEmail = domain_.AdminEmail;
    // This alone does not mark new users for backup: their unit must have IsAutoBackup as well.
    // UsersNewMovedSuspendedAndRemoved sees both states, before and after it switches /Staff on.
    info.IsAutoBackupNewUser = true;
    return info;
  }

  // One synchronisation as a backup run makes it; LastError is kept in error_.
  bool Sync(std::stop_token stop = {}, std::shared_ptr<google::Clock> clock = nullptr,
            std::optional<std::string> key = std::nullopt) {
    // Opened and closed within the call, so a second Sync in one test starts from what the first
    // left on disk and not from objects in memory.
    catalogue::DBDomainUsers users(Root(), domain_.Name, kPassword);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a method that returns bool.
    EXPECT_TRUE(users.OpenDB()) << users.LastErrorMsg();
    catalogue::BackupHistoryDomain history;
    // Line writes this number, padded to four digits, into the prefix it expects: 42 gives
    // "#B0042".
    history.BID = 42;
    Backuper4UserOrg sync(Info(), history, key.value_or(domain_.KeyJson), stop,
                          clock ? clock : clock_);
    bool ok = sync.UpdateOrgAndUserAsync(users);
    // Overwritten by each call and empty when the run left no error, so tests can compare it with
    // plain text.
    error_ = sync.LastError().value_or(std::string());
    users.CloseDB();
    return ok;
  }

  std::string Root() const { return root_.Path().string(); }
  fs::path Photos() const { return root_.Path() / domain_.Name / "photos"; }
  // The text of a log line after its level. For a domain "sync.example" and the message "Done" it
  // gives "#B0042 Sync.example: Done".
  std::string Line(const std::string& message) const {
    std::string domain = domain_.Name;
    // Holds for a lower-case first letter only: 's' is 115, less 97 plus 65 is 83, which is 'S'.
    domain[0] = static_cast<char>(domain[0] - 'a' + 'A');
    return "#B0042 " + domain + ": " + message;
  }
  std::string Id(const std::string& email) { return fake_.User(email)["id"].get<std::string>(); }
  std::string NewUser(const json& members, const std::string& prefix) {
    return fake_.NewUser(members, prefix, domain_.Name);
  }
  // Two units in a chain. The root "/" appears only as a parent and is not a unit here, so a
  // synchronisation reports 2/2 units.
  void SeedUnits() {
    fake_.Seed({{"orgUnits", json::array({{{"name", "Staff"},
                                           {"orgUnitPath", "/Staff"},
                                           {"parentOrgUnitPath", "/"},
                                           {"domain", domain_.Name}},
                                          {{"name", "Lab"},
                                           {"orgUnitPath", "/Staff/Lab"},
                                           {"parentOrgUnitPath", "/Staff"},
                                           {"domain", domain_.Name}}})}});
  }
  // Gives the check an open database for one look. A failing ASSERT inside the check leaves only
  // the lambda, so CloseDB still runs and the test goes on; if the database does not open, the
  // check is not run at all.
  template <class Check>
  void WithUsers(Check check) {
    catalogue::DBDomainUsers users(Root(), domain_.Name, kPassword);
    ASSERT_TRUE(users.OpenDB()) << users.LastErrorMsg();
    check(users);
    users.CloseDB();
  }
  // Finds the row by Google's id, which it asks of the fake, so the user must still exist there; a
  // removed user has to be looked up by an id kept from before. A missing row is a test failure
  // and gives back a default BackupUser.
  BackupUser Stored(const std::string& email) {
    BackupUser found;
    std::string id = Id(email);
    WithUsers([&](catalogue::DBDomainUsers& users) {
      auto user = users.GetUserById(id);
      ASSERT_TRUE(user.has_value()) << email;
      found = *user;
    });
    return found;
  }
  // The ids whose photos were asked for since `since`.
  std::set<std::string> PhotoRequests(int64_t since) {
    // A set, so that a repeated request for one user counts once: the tests compare who was asked
    // for, not how often.
    std::set<std::string> ids;
    for (const auto& entry : fake_.Log(since, domain_.AdminEmail, "/photos/thumbnail$")) {
      // The path reads /admin/directory/v1/users/<id>/photos/thumbnail. Cutting off the fixed
      // beginning and stopping at the next slash leaves the id.
      std::string path = entry["path"];
      std::string tail = path.substr(std::string("/admin/directory/v1/users/").size());
      ids.insert(tail.substr(0, tail.find('/')));
    }
    return ids;
  }
  // A photo file written `age` before the injected clock's now.
  void WritePhoto(const std::string& name, Days age, const std::string& bytes = "old") {
    fs::create_directories(Photos());
    // The stream is a temporary that closes at the end of this statement. The bytes are thus
    // written before the time is set below, and no later flush can move it.
    std::ofstream(Photos() / name, std::ios::binary) << bytes;
    // last_write_time takes a file_clock time, whose epoch may differ from that of the system
    // clock, hence the conversion.
    fs::last_write_time(Photos() / name, std::chrono::file_clock::from_sys(clock_->Now() - age));
  }
  // A file that cannot be opened reads as empty, so the comparison with the expected bytes fails
  // instead of throwing.
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  FakeGoogle fake_;
  FakeDomain domain_;
  // Both the default clock of Sync and the one that dates the files in WritePhoto, so a photo's
  // age is exact to the run.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  test_support::TempFolder root_;
  std::string error_;
};

// The first synchronisation fills an empty database, the second meets it with one user for each
// kind of change and one that stays as it was.
TEST_F(DirectorySyncTest, UsersNewMovedSuspendedAndRemoved) {
  SeedUnits();
  std::string stay = NewUser({{"orgUnitPath", "/Staff"}}, "stay");
  std::string mover = NewUser({{"orgUnitPath", "/Staff"}}, "mover");
  std::string sleeper = NewUser({{"orgUnitPath", "/"}}, "sleeper");
  std::string leaver = NewUser({{"orgUnitPath", "/Staff/Lab"}}, "leaver");
  {
    SysLogLines log;
    ASSERT_TRUE(Sync()) << error_;
    EXPECT_TRUE(log.Has("info|" + Line("Syncing Org. unit and User"))) << log.Text();
    EXPECT_TRUE(log.Has("trace|" + Line("2/2 Org. unit(s) synced"))) << log.Text();
    // The four users made above and the domain's administrator.
    EXPECT_TRUE(log.Has("trace|" + Line("5/5 User(s) synced"))) << log.Text();
    EXPECT_TRUE(log.Has("trace|" + Line("0 Users' photos synced"))) << log.Text();
    // None of the five has a photo in the fake. That logs an error line, yet the run still counts
    // as successful.
    EXPECT_TRUE(log.Has("error|" + Line("Failed to sync. user avatar: 0 of 5"))) << log.Text();
    EXPECT_TRUE(log.Has("info|" + Line("Org. unit and User synced successfully"))) << log.Text();
  }
  EXPECT_TRUE(fs::is_directory(Photos()));
  BackupUser first = Stored(stay);
  EXPECT_EQ(first.OrgPath, "/Staff");
  EXPECT_EQ(first.FullName, "Test stay");
  EXPECT_FALSE(first.IsBackup);  // no unit backs up new users yet
  WithUsers([&](catalogue::DBDomainUsers& users) {
    EXPECT_EQ(users.UIGetUsersAndOrgsCount().OrgUnits, 2);
    // One row changed means that exactly one unit matched. The second synchronisation lists this
    // unit again and must leave the flag standing, since newbie's IsBackup below depends on it.
    EXPECT_EQ(users.Update("BackupUserOrgUnit", "IsAutoBackup = true", "OrgPath = @0",
                           {docdb::BsonValue("/Staff")}),
              1);
  });

  std::string newbie = NewUser({{"orgUnitPath", "/Staff"}}, "newbie");
  std::string away = NewUser({{"orgUnitPath", "/Staff"}, {"suspended", true}}, "away");
  fake_.MoveUser(mover, "/Staff/Lab");
  fake_.SuspendUser(sleeper);
  // Taken before the removal, because Id asks the fake for the user's record.
  std::string leaver_id = Id(leaver);
  fake_.RemoveUser(leaver);
  {
    SysLogLines log;
    ASSERT_TRUE(Sync()) << error_;
    // Four users updated, two inserted, one marked deleted; six listed.
    EXPECT_TRUE(log.Has("trace|" + Line("7/6 User(s) synced"))) << log.Text();
  }
  EXPECT_EQ(Stored(mover).OrgPath, "/Staff/Lab");
  EXPECT_TRUE(Stored(sleeper).IsSuspended);
  EXPECT_TRUE(Stored(newbie).IsBackup);
  // In the same unit as newbie, but suspended when first seen, so the unit's automatic backup
  // passes it over.
  EXPECT_FALSE(Stored(away).IsBackup);
  BackupUser again = Stored(stay);
  // The row was updated in place; a new UID would mean that it had been replaced.
  EXPECT_EQ(again.UID, first.UID);
  EXPECT_FALSE(again.IsDeleted);
  WithUsers([&](catalogue::DBDomainUsers& users) {
    auto gone = users.GetUserById(leaver_id);
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->IsDeleted);
    // A removed user is marked and not erased: the row keeps its last unit and still counts, so 5
    // users and 2 new ones make 7 below.
    EXPECT_EQ(gone->OrgPath, "/Staff/Lab");
    EXPECT_EQ(users.UIGetUsersAndOrgsCount().Users, 7);
  });
}

// The 400 seeded users and the administrator make 401, more than one answer holds, so the rows
// prove that the second page is added to the first.
TEST_F(DirectorySyncTest, FourHundredAndOneUsersOverTwoPages) {
  json many = json::array();
  for (int i = 0; i < 400; ++i)
    many.push_back({{"primaryEmail", "bulk" + std::to_string(i) + "@" + domain_.Name}});
  fake_.Seed({{"users", many}});
  int64_t since = fake_.Seq();
  SysLogLines log;
  ASSERT_TRUE(Sync()) << error_;
  // The pattern ends at "users", so photo requests, whose paths go on after it, are not counted as
  // pages.
  EXPECT_EQ(fake_.Log(since, domain_.AdminEmail, "^/admin/directory/v1/users$").size(), 2u);
  EXPECT_TRUE(log.Has("trace|" + Line("401/401 User(s) synced"))) << log.Text();
  WithUsers([&](catalogue::DBDomainUsers& users) {
    EXPECT_EQ(users.UIGetUsersAndOrgsCount().Users, 401);
  });
}

TEST_F(DirectorySyncTest, PhotosOlderThanSevenDaysAreFetchedAgain) {
  struct Case {
    const char* name;
    const char* file;  // the extension of the photo on disk; none: no file
    int age_days;
    bool fetched;
  };
  // Six and eight days lie a day clear of the limit on either side, for both extensions, and the
  // last case has no file at all.
  const Case cases[] = {{"png6", ".png", 6, false},
                        {"png8", ".png", 8, true},
                        {"jpg6", ".jpg", 6, false},
                        {"jpg8", ".jpg", 8, true},
                        {"none", nullptr, 0, true}};
  // The administrator is listed too and has no file on disk. With a photo to fetch it joins the
  // expected requests, and the check for no failure line at the end can hold.
  fake_.SetUserPhoto(domain_.AdminEmail, {{"mimeType", "image/png"}, {"data", "admin"}});
  std::map<std::string, std::string> ids;
  std::set<std::string> expected = {Id(domain_.AdminEmail)};
  for (const Case& c : cases) {
    std::string email = NewUser(
        {{"photo", {{"mimeType", "image/png"}, {"data", std::string("new ") + c.name}}}}, c.name);
    ids[c.name] = Id(email);
    if (c.file)
      WritePhoto(ids[c.name] + c.file, Days(c.age_days));
    if (c.fetched)
      expected.insert(ids[c.name]);
  }
  int64_t since = fake_.Seq();
  SysLogLines log;
  ASSERT_TRUE(Sync()) << error_;
  // The administrator, png8, jpg8 and none: four requests, and the same four in the count of the
  // log line below.
  EXPECT_EQ(PhotoRequests(since), expected);
  // Google sends PNG: a fetched photo lands in <id>.png, a kept one is the file left as it was.
  for (const Case& c : cases) {
    fs::path png = Photos() / (ids[c.name] + ".png");
    if (c.fetched)
      EXPECT_EQ(ReadFile(png), std::string("new ") + c.name);
    else
      EXPECT_EQ(ReadFile(Photos() / (ids[c.name] + c.file)), "old") << c.name;
  }
  EXPECT_TRUE(log.Has("trace|" + Line(std::to_string(expected.size()) + " Users' photos synced")))
      << log.Text();
  EXPECT_EQ(log.Text().find("Failed to sync. user avatar"), std::string::npos) << log.Text();
}

TEST_F(DirectorySyncTest, OnlyTheExactFileNameIsTheUsersPhoto) {
  // The process id and the sequence number keep the id apart from those of other test processes.
  // The leading 2 and the 1 put before it below make one id the tail of the other.
  std::string base = "2" + std::to_string(::getpid()) + std::to_string(fake_.Seq());
  std::string shorter =
      NewUser({{"id", base}, {"photo", {{"mimeType", "image/jpeg"}, {"data", "short"}}}}, "short");
  std::string longer = NewUser(
      {{"id", "1" + base}, {"photo", {{"mimeType", "image/jpeg"}, {"data", "long"}}}}, "long");
  // The dot bars this id from becoming a photo file name, so no request may be made for it.
  std::string odd = NewUser({{"id", base + ".x"}, {"photo", {{"mimeType", "image/jpeg"}}}}, "odd");
  // With base 2507, the folder holds 12507.jpg and 2507.jpg.part. The first ends with the wanted
  // name and the second begins with it, so a search by part of a name would take 2507's photo as
  // present and not fetch it.
  WritePhoto("1" + base + ".jpg", Days(1));
  WritePhoto(base + ".jpg.part", Days(1));
  int64_t since = fake_.Seq();
  SysLogLines log;
  ASSERT_TRUE(Sync()) << error_;
  std::set<std::string> asked = PhotoRequests(since);
  EXPECT_TRUE(asked.contains(base));
  EXPECT_FALSE(asked.contains("1" + base));
  EXPECT_FALSE(asked.contains(base + ".x"));
  EXPECT_EQ(ReadFile(Photos() / (base + ".jpg")), "short");
  EXPECT_EQ(ReadFile(Photos() / ("1" + base + ".jpg")), "old");
  EXPECT_TRUE(log.Has("error|" + Line("Skipped user avatar: #" + base +
                                      ".x: the id is not only letters and digits")))
      << log.Text();
  // Only the photo is skipped; the user itself is stored under its full id.
  EXPECT_EQ(Stored(odd).UserID, base + ".x");
}

// Units are stored before the users are listed, so a run cancelled in the listing leaves the units
// behind and no user rows.
TEST_F(DirectorySyncTest, CancelWhileListingUsersKeepsTheUnits) {
  SeedUnits();
  NewUser({}, "listed");
  struct Case {
    const char* name;
    json fault;
  };
  const Case cases[] = {
      {"in a retry wait", {{"kind", "error"}, {"status", 429}, {"message", "Rate Limit Exceeded"}}},
      {"in a stalled answer", {{"kind", "stall"}, {"after", 0}, {"ms", 60000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fault = fake_.AddFault(
        {{"match", {{"path", "^/admin/directory/v1/users$"}, {"user", domain_.AdminEmail}}},
         {"fault", c.fault}});
    std::stop_source stop;
    std::jthread canceller;
    // The 429 leads to a wait, which this clock turns into the cancellation. A stalled answer
    // brings no such wait, so that case goes back to the plain clock and cancels from a thread.
    std::shared_ptr<google::Clock> clock = std::make_shared<CancellingClock>(stop);
    if (c.fault["kind"] == "stall") {
      clock = clock_;
      // Copied into the lambda, because this variable ends with the if block while the thread runs
      // on.
      int64_t since = fake_.Seq();
      // Ends with the case too, so that a run that never lists users cannot leave it waiting.
      canceller = std::jthread([&, since](std::stop_token case_over) {
        // An object of its own, so that this thread does not use fake_ at the same time as the
        // test.
        FakeGoogle watcher;
        while (!case_over.stop_requested() &&
               watcher.Log(since, domain_.AdminEmail, "^/admin/directory/v1/users$").empty())
          std::this_thread::yield();
        stop.request_stop();
      });
    }
    SysLogLines log;
    EXPECT_FALSE(Sync(stop.get_token(), clock));
    EXPECT_EQ(error_, "User cancelled");
    EXPECT_FALSE(log.Text().find("User(s) synced") != std::string::npos) << log.Text();
    fake_.RemoveFault(fault);
    // Assigning an empty jthread asks the running one to stop and joins it, so no watcher outlives
    // its case.
    canceller = {};
    WithUsers([&](catalogue::DBDomainUsers& users) {
      EXPECT_TRUE(users.GetOrgUnits().contains("/Staff/Lab"));
      EXPECT_EQ(users.UIGetUsersAndOrgsCount().Users, 0);
    });
  }
}

TEST_F(DirectorySyncTest, RefusedTokenIsAnAuthenticationFailure) {
  // This account is granted only a Drive scope, so the token for reading the directory is refused.
  std::string key =
      google_test::NewServiceAccountKey(fake_, {"https://www.googleapis.com/auth/drive"});
  EXPECT_FALSE(Sync({}, nullptr, key));
  EXPECT_EQ(error_,
            "Authentication failed: Client is unauthorized to retrieve access tokens using this "
            "method, or client not authorized for any of the scopes requested.");
}

TEST_F(DirectorySyncTest, KeyThatIsNotJsonIsReportedWithoutItsText) {
  const std::string& key = domain_.KeyJson;
  // The pattern ends in a backslash and the letter n, not in a line break, as the key is still
  // JSON text with its breaks escaped.
  size_t body = key.find("PRIVATE KEY-----\\n");
  ASSERT_NE(body, std::string::npos) << key;
  body += std::string("PRIVATE KEY-----\\n").size();
  const std::string secret = key.substr(body, 40);
  SysLogLines log;
  // Cut 200 characters into the key body, the JSON string never closes and parsing fails. The 40
  // characters of secret are still in the text handed over, and only therefore do the searches
  // below prove that they are held back.
  EXPECT_FALSE(Sync({}, nullptr, key.substr(0, body + 200)));
  // rfind from position 0 tests for a beginning; the byte number that follows is left open.
  EXPECT_EQ(error_.rfind("Service-account JSON is not valid JSON (byte ", 0), 0u) << error_;
  EXPECT_EQ(error_.find(secret), std::string::npos) << error_;
  EXPECT_EQ(log.Text().find(secret), std::string::npos) << log.Text();
}

TEST_F(DirectorySyncTest, WithoutADomainRecord) {
  catalogue::DBDomainUsers users(Root(), domain_.Name, kPassword);
  ASSERT_TRUE(users.OpenDB());
  // Sync passes Info() every time, so the object is built by hand here to leave the domain out.
  Backuper4UserOrg sync(std::nullopt, catalogue::BackupHistoryDomain{}, domain_.KeyJson, {},
                        clock_);
  EXPECT_FALSE(sync.UpdateOrgAndUserAsync(users));
  EXPECT_EQ(sync.LastError(), "_domainInfo is null");
}

// A refused listing waits 2^(n-1) s and up to 1 s more before send n + 1, six sends at most.
TEST_F(DirectorySyncTest, ListingsRideRefusalsWithTheBackoff) {
  using std::chrono::seconds;
  // times is the number of sends refused in a row. Two are ridden out. Six use up every send: a
  // seventh would be answered normally and the run would succeed.
  struct Case {
    const char* path;
    int status;
    int times;
    const char* message;
    bool ok;
  };
  const Case cases[] = {
      {"^/admin/directory/v1/users$", 429, 2, "Rate Limit Exceeded", true},
      {"/orgunits$", 503, 2, "Backend Error", true},
      {"^/admin/directory/v1/users$", 429, 6, "Rate Limit Exceeded", false},
      {"/orgunits$", 500, 6, "Backend Error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.times));
    int fault = fake_.AddFault(
        {{"match", {{"path", c.path}, {"user", domain_.AdminEmail}}},
         {"times", c.times},
         {"fault", {{"kind", "error"}, {"status", c.status}, {"message", c.message}}}});
    // A clock for each case, so that Sleeps holds the waits of this case alone.
    auto clock = std::make_shared<FakeClock>();
    EXPECT_EQ(Sync({}, clock), c.ok);
    auto waits = clock->Sleeps();
    // Two refusals give two waits before the third send succeeds. Six give five, since no wait
    // follows the last send.
    ASSERT_EQ(waits.size(), static_cast<size_t>(c.ok ? c.times : c.times - 1));
    for (size_t n = 0; n < waits.size(); ++n) {
      // The first wait, n = 0, lies between 1 and 2 s, the second between 2 and 3 s and the fifth
      // between 16 and 17 s.
      EXPECT_GE(waits[n], seconds(1LL << n)) << n;
      EXPECT_LE(waits[n], seconds((1LL << n) + 1)) << n;
    }
    EXPECT_EQ(fake_.FaultCounters(fault)["hits"], c.times);
    EXPECT_EQ(error_, c.ok ? "" : c.message);
    fake_.RemoveFault(fault);
  }
}

TEST_F(DirectorySyncTest, EmptyDirectorySkipsThePhotos) {
  // A well-formed answer with status 200 but no "users" member, which has to read as an empty list
  // and not as a failure.
  int fault = fake_.AddFault(
      {{"match", {{"path", "^/admin/directory/v1/users$"}, {"user", domain_.AdminEmail}}},
       {"times", -1},
       {"fault",
        {{"kind", "raw"},
         {"status", 200},
         {"headers", {{"Content-Type", "application/json"}}},
         {"body", "{\"kind\":\"admin#directory#users\"}"}}}});
  int64_t since = fake_.Seq();
  SysLogLines log;
  EXPECT_TRUE(Sync()) << error_;
  fake_.RemoveFault(fault);
  EXPECT_TRUE(log.Has("trace|" + Line("0/0 Org. unit(s) synced"))) << log.Text();
  EXPECT_TRUE(log.Has("trace|" + Line("0/0 User(s) synced"))) << log.Text();
  EXPECT_EQ(log.Text().find("photos synced"), std::string::npos) << log.Text();
  EXPECT_TRUE(log.Has("info|" + Line("Org. unit and User synced successfully"))) << log.Text();
  // With nobody to fetch a photo for, no batch request is sent either.
  EXPECT_TRUE(fake_.Log(since, domain_.AdminEmail, "^/batch/").empty());
}

}  // namespace directory_sync_test
}  // namespace backup
