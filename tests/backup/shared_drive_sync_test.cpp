// The shared-drive list synchronisation against the fake Google server and a real shareddrive.db9:
// paging of drives and permissions, the role rule, drives renamed, gone and back, the domain's
// auto-backup flag for new drives, Google's creation instant, retries, and failures of Google and
// of the catalogue reported as failures. Each test acts as a fresh administrator who is a member
// of its own drives only.
#include "backup/backuper4_user_team_drive.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogue/db_domain_teamdrive.h"
#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "tests/google/fake_google.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace {

using catalogue::BackupSharedDrive;
using catalogue::BackupUser;
using catalogue::BackupUserSharedDrive;
using nlohmann::json;

// The "SysLogger" lines while it lives, with a check for a text in them.
class SyncLog : public test_support::SysLogCapture {
 public:
  bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
};

// The catalogue with a reader of its stored links, which the class itself does not offer.
class TeamdriveCatalogue : public catalogue::DBDomainTeamdrive {
 public:
  using DBDomainTeamdrive::DBDomainTeamdrive;
  // "user/drive" -> IsEditAble.
  std::map<std::string, bool> StoredLinks() {
    std::map<std::string, bool> links;
    for (const BackupUserSharedDrive& link :
         Database->GetCollection<BackupUserSharedDrive>().Query().ToList())
      links[link.UserID.value_or("") + "/" + link.TeamDriveId.value_or("")] = link.IsEditAble;
    return links;
  }
  // A drive row whose usage is a text, which the stored record cannot be read back from.
  void StoreUnreadableRow() {
    auto reader = Database->Execute(
        "INSERT INTO BackupSharedDrive VALUES {_id: 9999, TeamDriveId: 'unreadable', "
        "FileUsed: 'a lot'}");
    while (reader->Read()) {
    }
  }
};

// Stops the run at its first wait and notes whether that wait was given the run's stop.
class StoppingClock : public google_test::FakeClock {
 public:
  explicit StoppingClock(std::stop_source run) : run_(std::move(run)) {}
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    run_.request_stop();
    wait_cut_short = stop.stop_requested();
    FakeClock::SleepFor(duration, stop);
  }
  bool wait_cut_short = false;

 private:
  std::stop_source run_;
};

BackupUser UserRecord(const std::string& id, const std::string& email) {
  BackupUser user;
  user.UserID = id;
  user.PrimaryEmail = email;
  return user;
}

// The decoded value of one query parameter of a logged request.
std::string QueryValue(const std::string& query, const std::string& name) {
  std::istringstream pairs(query);
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    if (pair.rfind(name + "=", 0) != 0)
      continue;
    std::string raw = pair.substr(name.size() + 1), value;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        value += raw[i] == '+' ? ' ' : raw[i];
      }
    }
    return value;
  }
  return "<absent>";
}

class SharedDriveSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    admin_ = fake_.NewUser({{"isAdmin", true}}, "admin");
    catalogue_ = std::make_unique<TeamdriveCatalogue>(folder_.Path().string(), "Example.com", "");
    ASSERT_TRUE(catalogue_->OpenDB()) << catalogue_->LastErrorMsg();
  }
  void TearDown() override { catalogue_->CloseDB(); }

  // Creates drives of which the administrator is organizer (unless the drive names its role);
  // their ids in order.
  std::vector<std::string> CreateDrives(json drives) {
    for (auto& d : drives) {
      if (!d.contains("members"))
        d["members"] = json::object();
      if (!d["members"].contains(admin_))
        d["members"][admin_] = "organizer";
    }
    return fake_.Admin("POST", "drives", {{"drives", drives}})["ids"]
        .get<std::vector<std::string>>();
  }
  void DriveAdmin(const std::string& id, const std::string& action, const json& body = nullptr) {
    fake_.Admin(action.empty() ? "PATCH" : "POST", "drives/" + id + action, body);
  }

  bool Sync(const std::vector<BackupUser>& users = {}, bool auto_backup = false,
            catalogue::DBDomainTeamdrive* into = nullptr, const std::string& key = "",
            std::stop_token stop = {}) {
    catalogue::DomainInfo domain;
    domain.SetDomain("EXAMPLE.com");
    domain.IsAutoBackupSharedDrive = auto_backup;
    catalogue::BackupHistoryDomain run;
    run.BID = 42;
    Backuper4UserTeamDrive sync(domain, run, key.empty() ? fake_.KeyJson() : key, stop);
    sync.RetryClock = clock_;
    return sync.UpdateTeamDriveListAsync(into ? *into : *catalogue_, users, admin_);
  }

  std::map<std::string, BackupSharedDrive> Rows() {
    std::map<std::string, BackupSharedDrive> rows;
    for (const BackupSharedDrive& row : catalogue_->GetAllTeamDrives(-1, -1))
      rows[row.TeamDriveId.value_or("")] = row;
    return rows;
  }
  std::vector<json> Requests(int64_t since, const std::string& path) {
    return fake_.Log(since, admin_, path);
  }
  void Fault(const std::string& path, int status, int times, const std::string& message) {
    fake_.AddFault({{"match", {{"path", path}, {"user", admin_}}},
                    {"times", times},
                    {"fault", {{"kind", "error"}, {"status", status}, {"message", message}}}});
  }

  google_test::FakeGoogle fake_;
  std::shared_ptr<google_test::FakeClock> clock_ = std::make_shared<google_test::FakeClock>();
  test_support::TempFolder folder_;
  std::string admin_;
  std::unique_ptr<TeamdriveCatalogue> catalogue_;
};

constexpr char kDrivesPath[] = "^/drive/v3/drives$";
constexpr char kPermissionsPath[] = "^/drive/v3/files/[^/]+/permissions$";

TEST_F(SharedDriveSyncTest, OneHundredFiftyDrivesComeInTwoPagesOfTheAdministratorsOwn) {
  json specs = json::array();
  for (int i = 0; i < 150; ++i)
    specs.push_back({{"name", "Drive " + std::to_string(i)},
                     {"backgroundImageLink", "https://img.example/" + std::to_string(i)}});
  std::vector<std::string> ids = CreateDrives(specs);
  // A drive the administrator is no member of stays out of the list.
  fake_.Admin("POST", "drives", {{"drives", {{{"name", "Elsewhere"}}}}});
  SyncLog log;
  int64_t since = fake_.Seq();
  ASSERT_TRUE(Sync());

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 150u);
  for (size_t i = 0; i < ids.size(); ++i) {
    const BackupSharedDrive& row = rows.at(ids[i]);
    EXPECT_EQ(row.TeamDriveName, "Drive " + std::to_string(i));
    EXPECT_EQ(row.BgImageLink, "https://img.example/" + std::to_string(i));
    EXPECT_FALSE(row.IsBackup);
    EXPECT_FALSE(row.IsDeleted);
    EXPECT_EQ(row.FileUsed, 0);
  }
  auto lists = Requests(since, kDrivesPath);
  ASSERT_EQ(lists.size(), 2u);
  for (const json& request : lists) {
    std::string query = request["query"];
    EXPECT_EQ(QueryValue(query, "pageSize"), "100");
    EXPECT_EQ(
        QueryValue(query, "fields"),
        "nextPageToken,drives(id,name,createdTime,backgroundImageLink,capabilities(canEdit))");
    EXPECT_EQ(QueryValue(query, "useDomainAdminAccess"), "<absent>");
  }
  EXPECT_EQ(QueryValue(lists[1]["query"], "pageToken") != "<absent>", true);
  auto permission_lists = Requests(since, kPermissionsPath);
  EXPECT_EQ(permission_lists.size(), 150u);
  EXPECT_TRUE(catalogue_->StoredLinks().empty());
  for (const char* line :
       {"info|#B0042 Example.com: Sync. User's shared drives",
        "trace|#B0042 Example.com: Listing user's shared drives(api)",
        "trace|#B0042 Example.com: 150 user's Shared Drive(s) listed(api)",
        "trace|#B0042 Example.com: Listing shared drive's permissions(api)",
        "trace|#B0042 Example.com: 150 Shared drive's permission(s) listed (api)",
        "info|#B0042 Example.com: User's shared drives synced successfully"})
    EXPECT_TRUE(log.Has(line)) << line << "\n" << log.Text();
}

TEST_F(SharedDriveSyncTest, TwoHundredFiftyPermissionsComeInThreePages) {
  json members = json::object();
  std::vector<BackupUser> users;
  for (int i = 0; i < 249; ++i) {
    std::string email = "writer" + std::to_string(i) + "-" + admin_;
    members[email] = "writer";
    users.push_back(UserRecord("u" + std::to_string(i), email));
  }
  std::string drive = CreateDrives({{{"name", "Crowded"}, {"members", members}}})[0];
  SyncLog log;
  int64_t since = fake_.Seq();
  ASSERT_TRUE(Sync(users));

  auto pages = Requests(since, kPermissionsPath);
  ASSERT_EQ(pages.size(), 3u);
  for (const json& request : pages) {
    std::string query = request["query"];
    EXPECT_EQ(request["path"], "/drive/v3/files/" + drive + "/permissions");
    EXPECT_EQ(QueryValue(query, "supportsAllDrives"), "true");
    EXPECT_EQ(QueryValue(query, "pageSize"), "100");
    EXPECT_EQ(QueryValue(query, "fields"),
              "nextPageToken,permissions(id,type,emailAddress,role,deleted)");
  }
  auto links = catalogue_->StoredLinks();
  EXPECT_EQ(links.size(), 249u);
  EXPECT_TRUE(links.count("u248/" + drive));
  EXPECT_TRUE(log.Has("trace|#B0042 Example.com: 250 Shared drive's permission(s) listed (api)"))
      << log.Text();
}

TEST_F(SharedDriveSyncTest, OnlyUsersWhoOrganiseOrWriteToADriveLink) {
  struct Case {
    std::string name;
    std::string role;
    std::string type;  // user, group, domain, anyone
    bool listed_user = true;
    bool links = false;
  } cases[] = {
      {"organizer", "organizer", "user", true, true},
      {"fileorganizer", "fileOrganizer", "user", true, true},
      {"writer", "writer", "user", true, true},
      {"commenter", "commenter", "user"},
      {"reader", "reader", "user"},
      {"not-backed-up", "writer", "user", false},
      {"group", "writer", "group"},
      {"group-organizer", "organizer", "group"},
      {"domain", "writer", "domain"},
      {"anyone", "reader", "anyone"},
  };
  json members = json::object();
  json others = json::array();
  std::vector<BackupUser> users;
  for (const Case& c : cases) {
    std::string email = c.name + "-" + admin_;
    if (c.type == "user")
      members[email] = c.role;
    else if (c.type == "domain")
      others.push_back({{"type", "domain"}, {"role", c.role}, {"domain", "example.com"}});
    else if (c.type == "anyone")
      others.push_back({{"type", "anyone"}, {"role", c.role}});
    else
      others.push_back({{"type", c.type}, {"role", c.role}, {"emailAddress", email}});
    if (c.listed_user)
      users.push_back(UserRecord("id-" + c.name, email));
  }
  // An address is compared exactly: a member whose address differs in case from the user's.
  members["Mixed-" + admin_] = "writer";
  users.push_back(UserRecord("id-mixed", "mixed-" + admin_));
  // On a drive where the administrator is only a reader, links say that it cannot edit.
  auto ids = CreateDrives(
      {{{"name", "Roles"}, {"members", members}, {"permissions", others}},
       {{"name", "ReadOnly"}, {"members", {{admin_, "reader"}, {"writer-" + admin_, "writer"}}}}});
  ASSERT_TRUE(Sync(users));

  std::map<std::string, bool> expected;
  for (const Case& c : cases)
    if (c.links)
      expected["id-" + c.name + "/" + ids[0]] = true;
  expected["id-writer/" + ids[1]] = false;
  EXPECT_EQ(catalogue_->StoredLinks(), expected);
}

TEST_F(SharedDriveSyncTest, DrivesRenamedGoneAndBack) {
  std::string writer = "writer-" + admin_;
  std::vector<BackupUser> users = {UserRecord("w", writer)};
  auto ids = CreateDrives({{{"name", "Alpha"}, {"members", {{writer, "writer"}}}},
                           {{"name", "Beta"}, {"members", {{writer, "writer"}}}}});
  const std::string alpha = ids[0], beta = ids[1];
  ASSERT_TRUE(Sync(users));
  // The console selects Alpha for backup and its backups take space.
  BackupSharedDrive selected = Rows().at(alpha);
  selected.IsBackup = true;
  selected.FileUsed = 1234;
  ASSERT_EQ(catalogue_->InsertBackupTeamdrives({selected}), 1);
  const auto created = selected.CreatedTime;

  DriveAdmin(beta, "", {{"name", "Beta renamed"}, {"backgroundImageLink", "https://img/b"}});
  DriveAdmin(alpha, "/remove");
  ASSERT_TRUE(Sync(users));
  auto rows = Rows();
  EXPECT_TRUE(rows.at(alpha).IsDeleted);
  EXPECT_TRUE(rows.at(alpha).IsBackup) << "a vanished drive keeps its selection";
  EXPECT_EQ(rows.at(alpha).TeamDriveName, "Alpha");
  EXPECT_EQ(rows.at(beta).TeamDriveName, "Beta renamed");
  EXPECT_EQ(rows.at(beta).BgImageLink, "https://img/b");
  EXPECT_FALSE(rows.at(beta).IsDeleted);
  EXPECT_EQ(catalogue_->StoredLinks(), (std::map<std::string, bool>{{"w/" + beta, true}}));

  DriveAdmin(alpha, "/restore");
  DriveAdmin(alpha, "", {{"name", "Alpha again"}});
  ASSERT_TRUE(Sync(users));
  rows = Rows();
  EXPECT_FALSE(rows.at(alpha).IsDeleted) << "a drive that came back is backed up again";
  EXPECT_TRUE(rows.at(alpha).IsBackup);
  EXPECT_EQ(rows.at(alpha).TeamDriveName, "Alpha again");
  EXPECT_EQ(rows.at(alpha).FileUsed, 1234);
  EXPECT_EQ(rows.at(alpha).CreatedTime, created);
  EXPECT_EQ(rows.at(alpha).UTID, selected.UTID);
  EXPECT_EQ(catalogue_->StoredLinks(),
            (std::map<std::string, bool>{{"w/" + alpha, true}, {"w/" + beta, true}}));

  // A member who is dropped loses the link; one who is only a commenter now too.
  DriveAdmin(alpha, "/members", {{"remove", {writer}}});
  DriveAdmin(beta, "/members", {{"set", {{writer, "commenter"}}}});
  ASSERT_TRUE(Sync(users));
  EXPECT_TRUE(catalogue_->StoredLinks().empty());
}

TEST_F(SharedDriveSyncTest, NewDrivesTakeTheDomainsAutoBackupFlag) {
  for (bool auto_backup : {false, true}) {
    SCOPED_TRACE(auto_backup);
    std::string id = CreateDrives({{{"name", "New"}}})[0];
    ASSERT_TRUE(Sync({}, auto_backup));
    EXPECT_EQ(Rows().at(id).IsBackup, auto_backup);
    // A stored drive keeps its flag whatever the domain's says later.
    ASSERT_TRUE(Sync({}, !auto_backup));
    EXPECT_EQ(Rows().at(id).IsBackup, auto_backup);
  }
}

TEST_F(SharedDriveSyncTest, CreatedTimeIsGooglesInstant) {
  struct Case {
    std::string text;
    docdb::DateTime utc;
  } cases[] = {
      {"2023-02-01T10:30:00.250+02:00",
       docdb::DateTime(2023, 2, 1, 8, 30, 0, 250, docdb::DateTimeKind::Utc)},
      {"2023-02-01T08:00:00.000Z",
       docdb::DateTime(2023, 2, 1, 8, 0, 0, 0, docdb::DateTimeKind::Utc)},
      {"2022-12-31T21:15:00-05:30",
       docdb::DateTime(2023, 1, 1, 2, 45, 0, 0, docdb::DateTimeKind::Utc)},
  };
  json specs = json::array();
  for (const Case& c : cases)
    specs.push_back({{"name", c.text}, {"createdTime", c.text}});
  auto ids = CreateDrives(specs);
  ASSERT_TRUE(Sync());
  auto rows = Rows();
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    const auto& stored = rows.at(ids[i]).CreatedTime;
    EXPECT_EQ(stored.clock.Ticks(), cases[i].utc.Ticks());
    EXPECT_EQ(stored.offset_minutes, 0);
  }
}

TEST_F(SharedDriveSyncTest, TransientAnswersAreRetriedAfterTwoFourAndEightSeconds) {
  std::string writer = "writer-" + admin_;
  std::string id = CreateDrives({{{"name", "Busy"}, {"members", {{writer, "writer"}}}}})[0];
  Fault(kDrivesPath, 503, 2, "Backend Error");
  Fault(kPermissionsPath, 429, 1, "Rate Limit Exceeded");
  SyncLog log;
  ASSERT_TRUE(Sync({UserRecord("w", writer)}));
  using std::chrono::seconds;
  EXPECT_EQ(clock_->Sleeps(),
            (std::vector<std::chrono::milliseconds>{seconds(2), seconds(4), seconds(2)}));
  EXPECT_TRUE(
      log.Has("error|#B0042 Example.com: Listing shared drives failed: Backend Error, "
              "retrying(2)..."))
      << log.Text();
  EXPECT_TRUE(log.Has("error|#B0042 Example.com: Listing permissions of shared drive " + id +
                      " failed: Rate Limit Exceeded, retrying(1)..."))
      << log.Text();
  EXPECT_EQ(catalogue_->StoredLinks().size(), 1u);

  // After three retries the failure is the sync's.
  Fault(kDrivesPath, 500, 4, "Still down");
  EXPECT_THROW(Sync(), google::GoogleApiException);
  EXPECT_EQ(clock_->Sleeps().size(), 6u);
  EXPECT_EQ(clock_->Sleeps().back(), seconds(8));
}

TEST_F(SharedDriveSyncTest, DriveListFailuresLeaveTheCatalogueUntouched) {
  CreateDrives({{{"name", "Unseen"}}});
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string key;
    std::stop_token stop;
    std::string message;
  } cases[] = {
      {"refused by Google",
       [&] { Fault(kDrivesPath, 403, 1, "The caller does not have permission"); },
       "",
       {},
       "The caller does not have permission"},
      {"no service account",
       [] {},
       "{\"type\":\"authorized_user\"}",
       {},
       "Credential JSON must describe a service account."},
      {"cancelled", [] {}, "", stopped.get_token(), "The operation was canceled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    SyncLog log;
    int64_t since = fake_.Seq();
    EXPECT_ANY_THROW(Sync({}, false, nullptr, c.key, c.stop));
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Requests(since, kPermissionsPath).empty());
    EXPECT_TRUE(log.Has("error|#B0042 Example.com: Sync. Shared Drives failed: " + c.message))
        << log.Text();
    EXPECT_FALSE(log.Has("synced successfully"));
  }
  EXPECT_TRUE(clock_->Sleeps().empty()) << "403 is not retried";
}

TEST_F(SharedDriveSyncTest, KeyThatIsNotJsonIsReportedWithoutItsText) {
  const std::string& key = fake_.KeyJson();
  size_t body = key.find("PRIVATE KEY-----\\n");
  ASSERT_NE(body, std::string::npos) << key;
  body += std::string("PRIVATE KEY-----\\n").size();
  const std::string secret = key.substr(body, 40);
  SyncLog log;
  try {
    Sync({}, false, nullptr, key.substr(0, body + 200));
    ADD_FAILURE() << "a cut key was accepted";
  } catch (const google::InvalidDataException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Service-account JSON is not valid JSON (byte ", 0), 0u)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
  }
  EXPECT_TRUE(
      log.Has("error|#B0042 Example.com: Sync. Shared Drives failed: Service-account JSON "
              "is not valid JSON (byte "))
      << log.Text();
  EXPECT_EQ(log.Text().find(secret), std::string::npos) << log.Text();
}

TEST_F(SharedDriveSyncTest, PermissionFailureComesAfterTheDriveRowsWereWritten) {
  std::string writer = "writer-" + admin_;
  std::vector<BackupUser> users = {UserRecord("w", writer)};
  std::string first = CreateDrives({{{"name", "First"}, {"members", {{writer, "writer"}}}}})[0];
  ASSERT_TRUE(Sync(users));
  std::string second = CreateDrives({{{"name", "Second"}, {"members", {{writer, "writer"}}}}})[0];
  Fault(kPermissionsPath, 404, -1, "File not found: x.");
  SyncLog log;
  EXPECT_THROW(Sync(users), google::GoogleApiException);
  auto rows = Rows();
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.count(second), 1u) << "the new drive's row was written";
  EXPECT_EQ(catalogue_->StoredLinks(), (std::map<std::string, bool>{{"w/" + first, true}}))
      << "the links stay as they were";
  EXPECT_TRUE(log.Has("error|#0042 Example.com Sync. permissions failed: File not found: x."))
      << log.Text();
  EXPECT_FALSE(log.Has("synced successfully"));
}

TEST_F(SharedDriveSyncTest, CatalogueWriteFailuresFailTheSync) {
  // Drive ids that differ only in case meet in the catalogue's case-blind unique index, so the
  // drive rows are refused.
  std::string c = "0Acase" + std::to_string(fake_.Seq());
  std::string upper = c;
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  CreateDrives({{{"id", c}, {"name", "Lower"}}, {{"id", upper}, {"name", "Upper"}}});
  try {
    Sync();
    ADD_FAILURE() << "a refused write passed for success";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Storing the shared drives failed"), std::string::npos)
        << e.what();
  }

  EXPECT_TRUE(Rows().empty()) << "the refused rows were rolled back";
  DriveAdmin(upper, "/remove");

  // The stored link's key joins user id and drive id, so "u" on "1<S>" and "u1" on "<S>" collide
  // there and the link replacement is refused.
  std::string s = "0Akey" + std::to_string(fake_.Seq());
  std::string a = "a-" + admin_, b = "b-" + admin_;
  CreateDrives({{{"id", "1" + s}, {"name", "One"}, {"members", {{a, "writer"}}}},
                {{"id", s}, {"name", "Two"}, {"members", {{b, "writer"}}}}});
  SyncLog log;
  try {
    Sync({UserRecord("u", a), UserRecord("u1", b)});
    ADD_FAILURE() << "a refused link replacement passed for success";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Replacing the users' shared-drive links failed"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(log.Has("synced successfully"));
}

TEST_F(SharedDriveSyncTest, CatalogueReadFailureFailsTheSyncBeforeAnyWrite) {
  std::string writer = "writer-" + admin_;
  std::vector<BackupUser> users = {UserRecord("w", writer)};
  std::string id = CreateDrives({{{"name", "Chosen"}, {"members", {{writer, "writer"}}}}})[0];
  ASSERT_TRUE(Sync(users));
  BackupSharedDrive chosen = *catalogue_->GetDriveById(id);
  chosen.IsBackup = true;
  chosen.FileUsed = 1234;
  ASSERT_EQ(catalogue_->InsertBackupTeamdrives({chosen}), 1);
  const auto links = catalogue_->StoredLinks();

  // One row that cannot be read back fails the read of every row.
  catalogue_->StoreUnreadableRow();
  DriveAdmin(id, "", {{"name", "Chosen renamed"}});
  SyncLog log;
  try {
    Sync(users, true);
    ADD_FAILURE() << "a failed read passed for an empty catalogue";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(
        std::string(e.what()).find("Reading the stored shared drives failed in the catalogue " +
                                   catalogue_->DBFilePath() + ": "),
        std::string::npos)
        << e.what();
    EXPECT_NE(catalogue_->LastErrorMsg(), "");
  }
  std::optional<BackupSharedDrive> kept = catalogue_->GetDriveById(id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->TeamDriveName, "Chosen") << "nothing was written";
  EXPECT_TRUE(kept->IsBackup);
  EXPECT_EQ(kept->FileUsed, 1234);
  EXPECT_EQ(kept->CreatedTime, chosen.CreatedTime);
  EXPECT_EQ(catalogue_->StoredLinks(), links);
  EXPECT_FALSE(log.Has("synced successfully"));

  // A catalogue that is not open cannot be read either.
  TeamdriveCatalogue closed(folder_.Path().string(), "other.example", "");
  EXPECT_THROW(Sync(users, false, &closed), std::runtime_error);
  EXPECT_NE(closed.LastErrorMsg(), "");
}

TEST_F(SharedDriveSyncTest, CancellationCutsARetryWaitShort) {
  CreateDrives({{{"name", "Busy"}}});
  Fault(kDrivesPath, 503, 1, "Backend Error");
  std::stop_source run;
  auto clock = std::make_shared<StoppingClock>(run);
  clock_ = clock;
  EXPECT_THROW(Sync({}, false, nullptr, "", run.get_token()), host::OperationCanceledException);
  EXPECT_TRUE(clock->wait_cut_short);
  EXPECT_EQ(clock->Sleeps().size(), 1u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(SharedDriveSyncTest, NoDrivesAtAllRemovesEveryLink) {
  BackupUserSharedDrive old;
  old.UserID = "w";
  old.TeamDriveId = "gone";
  ASSERT_EQ(catalogue_->ReplaceAllBackupUserTeamdrives({old}), 1);
  int64_t since = fake_.Seq();
  SyncLog log;
  ASSERT_TRUE(Sync({UserRecord("w", "writer-" + admin_)}));
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(catalogue_->StoredLinks().empty());
  EXPECT_TRUE(Requests(since, kPermissionsPath).empty());
  EXPECT_TRUE(log.Has("trace|#B0042 Example.com: 0 user's Shared Drive(s) listed(api)"));
  EXPECT_TRUE(log.Has("info|#B0042 Example.com: User's shared drives synced successfully"));
}

}  // namespace
}  // namespace backup
