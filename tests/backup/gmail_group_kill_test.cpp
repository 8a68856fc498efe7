// A Gmail run SIGKILLed at a row group's boundary: after a message's object is durable in storage
// and before its group's rows are committed. The catalogue then holds the earlier groups alone;
// the next run stores the rest again under the same object names, so that every message has one
// row and one object, no object is left without a row, and the backup is restorable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "backup/task4_gmail.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_user_gmail.h"
#include "host/ruv_globals.h"
#include "storage/Local/local_storage_provider.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/faulty_storage.h"
#include "tests/backup/restorability_checker.h"
#include "tests/docdb/client/child_process.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup::gmail_group_kill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPassword = "gmail-group-kill-pass";
constexpr const char* kRootVariable = "GMAIL_GROUP_KILL_ROOT";
constexpr int kMessages = 8;
// Batches of 3 and groups due at 4 rows: the first group commits after the second batch (6
// rows), the second at the end of the run (2 rows).
constexpr int kBatch = 3;
constexpr size_t kGroup = 4;
constexpr int kFirstGroup = 6;

bool IsMessageObject(const std::string& blob) {
  return !blob.ends_with(".db9") && !blob.ends_with(".cfg");
}

// Kills its own process once the Nth message object is durable: the save has returned.
class KillingStorage : public backup_test::FaultyStorage {
 public:
  KillingStorage(std::shared_ptr<storage::IStorageProvider> inner, int kill_after)
      : FaultyStorage(std::move(inner)), kill_after_(kill_after) {}
  void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                           storage::Stream* source, const storage::BlobProperties* properties,
                           bool close_source, std::optional<int64_t> length,
                           std::stop_token stop) override {
    FaultyStorage::SaveBlobStreamAsync(container_name, blob_name, source, properties, close_source,
                                       length, stop);
    if (IsMessageObject(blob_name) && ++saved_ == kill_after_)
      ::raise(SIGKILL);
  }

 private:
  int kill_after_;
  int saved_ = 0;
};

class GroupCatalogue : public catalogue::DBUserGmail {
 public:
  using DBUserGmail::DBUserGmail;
  std::map<std::string, catalogue::BackupGmailMessage> Messages() {
    std::map<std::string, catalogue::BackupGmailMessage> rows;
    for (auto& row : Database->GetCollection<catalogue::BackupGmailMessage>().Query().ToList())
      EXPECT_TRUE(rows.emplace(row.MsgID.value_or(""), row).second) << "two rows of one message";
    return rows;
  }
  std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    for (auto& t : Database->GetCollection<catalogue::BackupGmailThread>().Query().ToList())
      ids.insert(t.ThreadId.value_or(""));
    return ids;
  }
};

// One backup of the user under `root`; kill_after 0 runs to the end.
int32_t RunBackup(const fs::path& root, const std::string& email, const std::string& user_id,
                  int kill_after) {
  backup_test::LoadBackupSettings(root / "appsettings.json");
  host::LocalProviderOptions options;
  options.BasePath = (root / "data").string();
  auto storage = std::make_shared<KillingStorage>(
      std::make_shared<storage::LocalStorageProvider>(&options), kill_after);
  auto domain_backup = std::make_shared<catalogue::DBDomainBackup>((root / "index").string(),
                                                                   "example.com", kPassword);
  EXPECT_TRUE(domain_backup->OpenDB());
  google_test::FakeGoogle fake;
  BackupTask info;
  info.ServiceAccountJson = fake.KeyJson();
  info.DomainName = "example.com";
  info.Email = email;
  info.UserId = user_id;
  info.BackupId = 9;
  info.App = google::GOOGLE_APP::GMAIL;
  Task4Gmail task(domain_backup, info, email);
  task.SetStorage(storage);
  task.DownloadBatchSize = kBatch;
  task.RowGroupSize = kGroup;
  task.RowGroupWait = std::chrono::hours(1);  // the row bound alone decides here
  task.StartBackupAsync({});
  domain_backup->CloseDB();
  host::RuvGlobals::Options.reset();
  return task.Status();
}

TEST(GmailGroupKillChild, DISABLED_Run) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr)
    GTEST_SKIP() << "runs only as the child of GmailGroupKillTest";
  google_test::FakeGoogle().UseFakeEndpoints();
  RunBackup(root, std::getenv("GMAIL_GROUP_KILL_USER"), std::getenv("GMAIL_GROUP_KILL_USER_ID"),
            std::atoi(std::getenv("GMAIL_GROUP_KILL_AFTER")));
}

// The message objects below `folder` of the local storage at `base`, by object name.
std::set<std::string> StoredObjects(const fs::path& base, const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(base / folder)) {
    if (entry.is_regular_file() && IsMessageObject(entry.path().filename().string()))
      names.insert(fs::relative(entry.path(), base).string());
  }
  return names;
}

struct KillCase {
  const char* name;
  int kill_after;         // message objects durable when the run dies
  size_t rows_committed;  // what the catalogue holds then
};

class GmailGroupKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(GmailGroupKillTest, NextRunCompletesTheSetUnderTheSameNames) {
  const KillCase& kill = GetParam();
  test_support::TempFolder temp;
  const fs::path root = temp.Path();
  google_test::FakeGoogle fake;
  fake.UseFakeEndpoints();
  json messages = json::array();
  for (int i = 0; i < kMessages; ++i) {
    messages.push_back({{"raw", "From: a@example.org\r\nSubject: m" + std::to_string(i) +
                                    "\r\n\r\nbody " + std::to_string(i) + "\r\n"},
                        {"threadId", "thread" + std::to_string(i % 3)}});
  }
  const std::string email = fake.NewUser({{"gmail", {{"messages", messages}}}}, "gmailgroup");
  const std::string user_id = fake.User(email)["id"];
  backup_test::WriteBackupSettings(root, root / "index", root / "data", kPassword);

  docdb::fixtures::ChildEvents events;
  docdb::fixtures::Child child =
      events.Spawn("GmailGroupKillChild.DISABLED_Run",
                   {{kRootVariable, root.string()},
                    {"GMAIL_GROUP_KILL_USER", email},
                    {"GMAIL_GROUP_KILL_USER_ID", user_id},
                    {"GMAIL_GROUP_KILL_AFTER", std::to_string(kill.kill_after)},
                    {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
  events.CloseWriteEnd();
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const fs::path base = root / "data" / "rarozurid";
  const std::string folder = "example.com/" + user_id + "/gmail";
  const std::set<std::string> left = StoredObjects(base, folder);
  EXPECT_EQ(left.size(), static_cast<size_t>(kill.kill_after));
  {
    GroupCatalogue db((root / "index").string(), "example.com", user_id, kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    EXPECT_EQ(db.Messages().size(), kill.rows_committed);
    db.CloseDB();
  }

  ASSERT_EQ(RunBackup(root, email, user_id, 0), 10);

  GroupCatalogue db((root / "index").string(), "example.com", user_id, kPassword);
  ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::map<std::string, catalogue::BackupGmailMessage> rows = db.Messages();
  std::set<std::string> threads = db.ThreadIds();
  db.CloseDB();
  EXPECT_EQ(rows.size(), static_cast<size_t>(kMessages));
  std::set<std::string> named;
  for (const auto& [id, row] : rows) {
    EXPECT_TRUE(threads.contains(row.ThreadId.value_or(""))) << "no thread row of " << id;
    named.insert(row.MimeFilePath.value_or(""));
  }
  // Every object has its row, the killed run's ones too: none was stored under another name.
  const std::set<std::string> objects = StoredObjects(base, folder);
  EXPECT_EQ(objects, named);
  for (const std::string& name : left)
    EXPECT_TRUE(named.contains(name)) << name;

  host::LocalProviderOptions options;
  options.BasePath = (root / "data").string();
  storage::LocalStorageProvider storage(&options);
  backup_test::RestorabilityChecker checker(
      {(root / "index").string(), "example.com", user_id, email, kPassword}, storage, fake,
      backup_test::OnlyApp(google::GOOGLE_APP::GMAIL));
  std::vector<std::string> faults = checker.Check();
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, GmailGroupKillTest,
                         ::testing::Values(KillCase{"InsideTheFirstGroup", 2, 0},
                                           KillCase{"AtTheFirstGroupsLastObject", kFirstGroup, 0},
                                           KillCase{"AtTheRunsLastObject", kMessages, kFirstGroup}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace backup::gmail_group_kill
