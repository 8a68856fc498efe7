// The Gmail backup task against the fake Google server, a real gmail.db9 and the local storage
// provider in a temporary folder: the first full run, the unchanged rerun, new mail, relabelling
// and deletion between runs, an expired history id, and faults of Google and of the storage,
// each followed by a clean run that leaves nothing missing. Each test backs up a fresh user.
#include "backup/task4_gmail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/gmail_message_row.h"
#include "backup/gmail_thread_map.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_user_gmail.h"
#include "globals/ruv_globals_catalogue.h"
#include "google/base64_url.h"
#include "google/gmail_types.h"
#include "google/google_gmail_api.h"
#include "host/ruv_globals.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/Store/config_util.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/file_stream.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/faulty_storage.h"
#include "tests/google/fake_google.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using backup_test::FaultyStorage;
using backup_test::LoadBackupSettings;
using backup_test::WriteBackupSettings;
using catalogue::BackupGmailMessage;
using nlohmann::json;

// The run number reaches the task as BackupId. The "B0012" log prefix and the
// GetBackupErrors(kRun, 1) queries below depend on it.
constexpr int32_t kRun = 12;
constexpr const char* kPassword = "gmail-test-pass";

// The catalogue with readers of all rows, which the class itself does not offer.
class GmailCatalogue : public catalogue::DBUserGmail {
 public:
  using DBUserGmail::DBUserGmail;
  // The query has no filter, so rows marked IsDeleted are returned as well. The caller opens the
  // catalogue first.
  std::vector<BackupGmailMessage> AllMessages() {
    return Database->GetCollection<BackupGmailMessage>().Query().ToList();
  }
  std::vector<catalogue::BackupGmailThread> AllThreads() {
    return Database->GetCollection<catalogue::BackupGmailThread>().Query().ToList();
  }
};

// The extra text sits between the Subject line and the blank line that ends the headers, so it
// must consist of whole header lines, each ending in \r\n. With no extra text the blank line
// follows the subject directly.
std::string Raw(const std::string& subject, const std::string& extra = "") {
  return "From: Sender <sender@example.org>\r\nTo: box@example.com\r\nSubject: " + subject +
         "\r\n" + extra + "\r\nBody of " + subject + "\r\n";
}

json Message(const std::string& id, const std::string& subject, const std::string& thread = "",
             int64_t internal_date = 1700000000000) {
  json m = {{"id", id}, {"raw", Raw(subject)}, {"internalDate", internal_date}};
  // An empty thread is left out of the JSON rather than sent as "". Such a message still ends up
  // in a thread row of its own: the first-run test has two messages in th1 and one without a
  // thread, and expects two thread rows.
  if (!thread.empty())
    m["threadId"] = thread;
  return m;
}

// Holds one fake Google, one temporary folder and one user per test. NewUser has to come before a
// run, since the task and the folder names are built from email_ and user_id_. After a run the
// task stays in task_, where tests read its errors, counters and flags.
class Task4GmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    LoadSettings(false);
    // The base path is filled in before the provider is created from the address of options_.
    options_.BasePath = Data().string();
    storage_ =
        std::make_shared<FaultyStorage>(std::make_shared<storage::LocalStorageProvider>(&options_));
    // The same domain catalogue is handed to each task of the test, so error rows written by a run
    // can be read back here with GetBackupErrors.
    domain_backup_ =
        std::make_shared<catalogue::DBDomainBackup>(Index().string(), "example.com", kPassword);
    ASSERT_TRUE(domain_backup_->OpenDB()) << domain_backup_->LastErrorMsg();
    clock_ = std::make_shared<google_test::FakeClock>();
  }
  void TearDown() override {
    domain_backup_->CloseDB();
    // The options are global state that points into this test's temporary folder. Dropping them
    // keeps them from reaching the next test.
    host::RuvGlobals::Options.reset();
  }

  // A test may call this again between runs to switch on the restore of a lost catalogue; the
  // paths and the password stay the same. SetUp starts with the restore off, and the compression
  // set here is what NewTaskDefaultsAndCloseBeforeOpen sees in IsCompress.
  void LoadSettings(bool auto_restore) {
    LoadBackupSettings(
        WriteBackupSettings(folder_.Path(), Index(), Data(), kPassword,
                            {{"IsCompress", true}, {"IsAutoRestoreDBFromStore", auto_restore}}));
  }
  fs::path Index() const { return folder_.Path() / "index"; }
  fs::path Data() const { return folder_.Path() / "data"; }

  void NewUser(const json& gmail) {
    email_ = fake_.NewUser({{"gmail", gmail}}, "gmail");
    // Backup folders are named after the user's id and not the address, so the id is read back
    // from the fake.
    user_id_ = fake_.User(email_)["id"].get<std::string>();
  }
  // This path is relative and serves twice: under Index() it is the local working folder, and
  // under "rarozurid" in Data() it is the place of the stored objects.
  std::string Folder() const { return "example.com/" + user_id_ + "/gmail"; }
  fs::path LocalFolder() const { return Index() / Folder(); }

  // Each run gets a new task, but the storage, the clock and the domain catalogue are shared.
  // Fault rules, call counts and the fake time therefore carry over from one run to the next until
  // a test changes them.
  std::unique_ptr<Task4Gmail> MakeTask() {
    BackupTask info;
    info.ServiceAccountJson = fake_.KeyJson();
    info.DomainName = "example.com";
    info.Email = email_;
    info.UserId = user_id_;
    info.BackupId = kRun;
    info.App = google::GOOGLE_APP::GMAIL;
    auto task = std::make_unique<Task4Gmail>(domain_backup_, info, email_);
    task->SetClock(clock_);
    task->SetStorage(storage_);
    return task;
  }
  // One run; its status.
  int32_t Run(std::stop_token stop = {}) {
    // Replacing task_ drops the previous run's task, so Errors(), ItemCount and FullSync describe
    // the latest run. In these tests status 10 is a clean run, 15 one that missed some messages
    // but stored others, 20 a failed one and 25 a cancelled one.
    task_ = MakeTask();
    task_->StartBackupAsync(stop);
    return task_->Status();
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    // An entry without a text becomes "" and is not skipped, so the number of texts equals the
    // number of error entries.
    for (const auto& e : task_->ErrorHistory.ToVector())
      texts.push_back(e.Message.value_or(""));
    return texts;
  }

  // Relabels a message through the API, as a mail client would.
  void Modify(const std::string& id, const json& add, const json& remove) {
    google::GoogleGmailApi client;
    client.ServiceAccountJson = fake_.KeyJson();
    client.ImpersonatedUser = email_;
    client.GoogleApp = google::GOOGLE_APP::GMAIL;
    client.HttpClientFactory = host::ProxyHttpClientFactory::Create(std::nullopt, false);
    // The account, the user, the app and the HTTP factory are set above because the credential and
    // the service are made from this client.
    client.Service = client.GetGmailService(client.GetCredential());
    client.Service->CallText(
        "POST", client.Service->Options().base_url + "users/me/messages/" + id + "/modify",
        json{{"addLabelIds", add}, {"removeLabelIds", remove}}.dump(), {});
  }
  std::set<std::string> LabelsOf(const BackupGmailMessage& row) {
    // A set makes the comparison independent of the order in which labels are stored. A row
    // without labels gives an empty set.
    std::set<std::string> labels;
    for (const auto& l : row.LabelIds.value_or(std::vector<catalogue::OptionalText>{}))
      labels.insert(l.value_or(""));
    return labels;
  }

  // Asks the fake again on each call, so the result is the mailbox as it is now and not as it was
  // when a run began.
  json Mailbox() { return fake_.User(email_)["gmail"]; }
  uint64_t FakeHistoryId() { return std::stoull(Mailbox()["historyId"].get<std::string>()); }
  // The tests read 0 as "no history id yet", the state in which the next run lists the whole
  // mailbox.
  int64_t StoredHistoryId() {
    return storage::ConfigUtil::ReadConfigFileAsync((LocalFolder() / "gmail.cfg").string(), 31)
        .SyncNumber;
  }
  std::map<std::string, BackupGmailMessage> Rows() {
    GmailCatalogue db(Index().string(), "example.com", user_id_, kPassword);
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a map.
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::map<std::string, BackupGmailMessage> rows;
    // Rows are keyed by message id, and emplace refuses a second row with the same id, so a
    // message stored twice fails the test instead of being overwritten silently in the map. Rows
    // of deleted messages are included.
    for (auto& row : db.AllMessages())
      EXPECT_TRUE(rows.emplace(row.MsgID.value_or(""), row).second) << "two rows of one message";
    db.CloseDB();
    return rows;
  }
  // The message JSON a stored object holds.
  json ObjectOf(const BackupGmailMessage& row) {
    // The row must have a MimeFilePath, since it is dereferenced. The helper turns the stored form
    // of the object back into the message's JSON text.
    storage::FileStream file((Data() / "rarozurid" / *row.MimeFilePath).string(),
                             storage::FileStream::Mode::OpenRead);
    auto text = storage::MirtFileHelper().MirtReadFileAsync(&file);
    return text ? json::parse(*text) : json();
  }
  // Every message of the fake has one row whose object holds its raw bytes.
  void ExpectEverythingStored() {
    auto rows = Rows();
    json messages = Mailbox()["messages"];
    for (const json& m : messages) {
      std::string id = m["id"];
      auto it = rows.find(id);
      // ASSERT leaves this function before the missing row is dereferenced below.
      ASSERT_NE(it, rows.end()) << id;
      json object = ObjectOf(it->second);
      // Both sides are decoded first, so that the message bytes are compared and not the way they
      // happen to be encoded.
      EXPECT_EQ(google::Base64Url::Decode(object.value("raw", "")),
                google::Base64Url::Decode(m["raw"].get<std::string>()))
          << id;
      // FileSize is the size of the object as it lies in the storage, not the length of the
      // message.
      EXPECT_EQ(it->second.FileSize, static_cast<int64_t>(fs::file_size(Data() / "rarozurid" /
                                                                        *it->second.MimeFilePath)));
    }
    // The equal counts also rule out extra rows. A row that stays behind as IsDeleted would break
    // this, so the check suits mailboxes from which no stored message was deleted.
    EXPECT_EQ(rows.size(), messages.size());
  }
  // Counts logged requests whose path ends in a hexadecimal message id. A listing, or a
  // relabelling that ends in "/modify", does not match, which is why the message ids in the
  // counting tests are made of hex digits.
  int64_t Downloads(int64_t since) {
    return static_cast<int64_t>(fake_.Log(since, email_, "/messages/[0-9a-f]+$").size());
  }
  // The count runs on over all runs of a test, so tests remember the value before a run and
  // compare it with the value after.
  int32_t DbUploads() {
    return storage_->Calls(FaultyStorage::Operation::SaveFile, Folder() + "/gmail.db9");
  }

  google_test::FakeGoogle fake_;
  test_support::TempFolder folder_;
  // The local provider is given the address of this member. Declared ahead of storage_, it is
  // destroyed after it.
  host::LocalProviderOptions options_;
  std::shared_ptr<FaultyStorage> storage_;
  std::shared_ptr<catalogue::DBDomainBackup> domain_backup_;
  // Waits on this clock are recorded and not slept through, and tests move its time forward by
  // hand.
  std::shared_ptr<google_test::FakeClock> clock_;
  // Declared after the storage, the catalogue and the clock, so the task is destroyed before the
  // fixture lets go of them.
  std::unique_ptr<Task4Gmail> task_;
  std::string email_;
  std::string user_id_;
};

// An empty list leaves its field unset instead of setting it to an empty list. Record({}, {"m1"})
// thus has no MessagesAdded at all, and the function under test has to cope with that.
google::GmailHistory Record(std::vector<std::string> added, std::vector<std::string> deleted) {
  google::GmailHistory record;
  auto changes = [](const std::vector<std::string>& ids) {
    std::vector<google::GmailHistoryChange> list;
    for (const auto& id : ids) {
      google::GmailHistoryChange change;
      change.Message.Id = id;
      list.push_back(change);
    }
    return list;
  };
  if (!added.empty())
    record.MessagesAdded = changes(added);
  if (!deleted.empty())
    record.MessagesDeleted = changes(deleted);
  return record;
}

// In the first case the additions are m1, m2, m2 and the deletions m1, m3. Taking the deletions
// away and keeping the first of each repeated id leaves m2, and m3, which was never added, has no
// effect. In the last case the deletion of "B" must not remove "b", because Gmail ids are compared
// with their case.
TEST(Task4GmailHistoryTest, PrepareNewHistoryMessageTakesAddedMinusDeleted) {
  struct Case {
    const char* name;
    std::vector<google::GmailHistory> records;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"m1 added then deleted, m2 twice, m3 deleted only",
       {Record({"m1", "m2"}, {}), Record({"m2"}, {}), Record({}, {"m1"}), Record({}, {"m3"})},
       {"m2"}},
      {"no additions", {Record({}, {"m1"}), Record({}, {"m2"})}, {}},
      {"empty list", {}, {}},
      {"records without changes", {google::GmailHistory{}, Record({"a"}, {})}, {"a"}},
      {"order of first addition, case-sensitive",
       {Record({"b", "A", "a", "b"}, {"B"})},
       {"b", "A", "a"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Task4Gmail::PrepareNewHistoryMessage(c.records), c.expected) << c.name;
}

TEST(GmailMessageRowTest, HeaderFieldsAttachmentsAndFallback) {
  // The sender's name is base64 in UTF-8 and the subject quoted-printable in ISO-8859-1, where FC
  // and DF are ü and ß, so the row is right only if the charset is converted as well. Two parts
  // are attachments, but only the first has a file name.
  std::string mime =
      "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.com>\r\nTo: box@example.com\r\n"
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
      "hi\r\n--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
      "filename=report.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      std::string(2000, 'A') +
      "\r\n--b1\r\nContent-Type: image/png\r\nContent-Disposition: attachment\r\n\r\nxx\r\n"
      "--b1--\r\n";
  records::GmailMessage message;
  message.Id = "18c0ffee00000001";
  message.ThreadId = "t1";
  message.LabelIds = std::vector<std::string>{"INBOX"};
  message.InternalDate = 42;
  message.Snippet = "hi";
  message.Raw = google::Base64Url::Encode(mime);
  BackupGmailMessage row = GmailMessageRow(message, "obj");
  EXPECT_EQ(row.From, "Jürgen <j@example.com>");
  EXPECT_EQ(row.To, "box@example.com");
  EXPECT_EQ(row.Subject, "Grüße");
  ASSERT_TRUE(row.Attachments);
  // The 2000 base64 characters of the report are shown as 2K, and the nameless image gets no
  // entry.
  EXPECT_EQ(*row.Attachments, (std::vector<catalogue::OptionalText>{"report.pdf (2K)"}));
  EXPECT_EQ(row.MsgID, "18c0ffee00000001");
  EXPECT_EQ(row.ThreadId, "t1");
  EXPECT_EQ(row.InternalDate, 42);
  EXPECT_EQ(row.MimeFilePath, "obj");

  // Without a From header the Reply-To address takes its place.
  message.Raw = google::Base64Url::Encode("Reply-To: r@example.org\r\nSubject: s\r\n\r\nb");
  EXPECT_EQ(GmailMessageRow(message, "obj").From, "r@example.org");

  // A missing raw text, an empty one and one that does not decode must all throw the same
  // exception, as it is what tells a caller to fall back to GmailFieldsRow.
  for (std::optional<std::string> raw :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("!!not base64!!")}) {
    message.Raw = raw;
    EXPECT_THROW(GmailMessageRow(message, "obj"), GmailMessageParseError);
  }
  // The message still carries the undecodable raw text from the last turn of the loop. The
  // fallback row must not need it: it takes the snippet from Gmail's own fields and leaves From
  // unset.
  BackupGmailMessage fields = GmailFieldsRow(message, "obj");
  EXPECT_EQ(fields.Snippet, "hi");
  EXPECT_FALSE(fields.From);
}

TEST(GmailMessageRowTest, ObjectNamesAndSafeIds) {
  // The two folder levels come from the end of the id: the last two characters, then the two
  // before them. For 18ab12cd34d4e5 that gives e5/d4. An id of only two characters has nothing
  // left for the second level, which becomes "__".
  EXPECT_EQ(GmailObjectName("d/u/gmail", "18ab12cd34d4e5"), "d/u/gmail/e5/d4/18ab12cd34d4e5");
  EXPECT_EQ(GmailObjectName("d/u/gmail", "ab"), "d/u/gmail/ab/__/ab");
  // The id becomes part of storage paths and temporary file names. Letters, digits, "-" and "_"
  // pass; separators, dots, blanks, non-ASCII letters and the empty id are refused.
  for (const char* id : {"18ab12cd34d4e5", "A-b_9"})
    EXPECT_TRUE(IsSafeGmailMessageId(id)) << id;
  for (const char* id : {"", "../x", "a/b", "a.b", "a b", "a\\b", "é"})
    EXPECT_FALSE(IsSafeGmailMessageId(id)) << id;
}

TEST(GmailThreadMapTest, EarliestMessageStandsForItsThread) {
  auto message = [](const char* id, int64_t date, std::vector<catalogue::OptionalText> att) {
    BackupGmailMessage m;
    m.MsgID = id;
    m.ThreadId = "t";
    m.InternalDate = date;
    m.Attachments = std::move(att);
    return m;
  };
  GmailThreadMap threads;
  // The dates arrive as 200, 100, 300. The second message replaces the first as the thread's entry
  // and the third does not. The attachment of the first has to survive that replacement, so that
  // the thread still shows it.
  AddToThreadMap(threads, message("late", 200, {"a.pdf (1K)"}));
  AddToThreadMap(threads, message("early", 100, {}));
  AddToThreadMap(threads, message("later", 300, {}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads["t"].MsgID, "early");
  EXPECT_EQ(*threads["t"].Attachments, (std::vector<catalogue::OptionalText>{"a.pdf (1K)"}));
}

TEST_F(Task4GmailTest, NewTaskDefaultsAndCloseBeforeOpen) {
  // Even an empty mailbox needs a user, because MakeTask takes its id and address from the
  // fixture.
  NewUser(json::object());
  auto task = MakeTask();
  EXPECT_EQ(task->DownloadBatchSize, 15);
  EXPECT_EQ(task->ConfigFilePath, "");
  EXPECT_EQ(task->ConfigFileName, "gmail.cfg");
  EXPECT_TRUE(task->IsCompress);
  EXPECT_EQ(task->GmailApi->LogPrefix, "B0012");
  // Closing a catalogue that was never opened must succeed and leave no error entry.
  EXPECT_TRUE(task->CloseDBAsync());
  EXPECT_TRUE(task->ErrorHistory.IsEmpty());
}

TEST_F(Task4GmailTest, FirstRunStoresEveryMessageAndTheHistoryId) {
  NewUser(
      {{"labels", {{{"name", "Projects"}}}},
       {"messages",
        {Message("18a0000000000001", "one", "th1", 1000),
         Message("18a0000000000002", "two", "th1", 2000), Message("18a0000000000003", "three")}}});
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  ExpectEverythingStored();
  // After a complete run the stored id equals the mailbox's current one, so the next run can ask
  // only for what changed since.
  EXPECT_EQ(StoredHistoryId(), static_cast<int64_t>(FakeHistoryId()));
  EXPECT_EQ(task_->ItemCount, 3);
  // The catalogue and the state file are uploaded next to the message objects.
  EXPECT_TRUE(fs::exists(Data() / "rarozurid" / Folder() / "gmail.db9"));
  EXPECT_TRUE(fs::exists(Data() / "rarozurid" / Folder() / "gmail.cfg"));
  auto rows = Rows();
  EXPECT_EQ(rows["18a0000000000001"].Subject, "one");
  EXPECT_EQ(rows["18a0000000000001"].From, "Sender <sender@example.org>");
  GmailCatalogue db(Index().string(), "example.com", user_id_, kPassword);
  ASSERT_TRUE(db.OpenDB());
  auto threads = db.AllThreads();
  // Three messages make two threads: th1 with two of them, and the one of the third message.
  EXPECT_EQ(threads.size(), 2u);
  for (const auto& t : threads) {
    if (t.ThreadId == "th1") {
      EXPECT_EQ(t.Subject, "one");  // the earlier message stands for the thread
    }
  }
}

// The earlier message stands for the thread; a later one of the same batch has the attachment.
TEST_F(Task4GmailTest, ThreadRowKnowsAnAttachmentOfALaterMessage) {
  json later = Message("18a1000000000002", "two", "th1", 2000);
  later["raw"] =
      "From: s@example.org\r\nSubject: two\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "hi\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
      "filename=a.pdf\r\n\r\npdf\r\n--b--\r\n";
  // The earlier message is taken first and stays the thread's entry.
  NewUser({{"messages", {Message("18a1000000000001", "one", "th1", 1000), later}}});
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  GmailCatalogue db(Index().string(), "example.com", user_id_, kPassword);
  ASSERT_TRUE(db.OpenDB());
  auto threads = db.AllThreads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].Subject, "one");
  // Message one has no attachment, so this flag can only come from message two, although the
  // subject is still that of message one.
  EXPECT_TRUE(threads[0].HasAttachment);
  db.CloseDB();
}

TEST_F(Task4GmailTest, UnchangedRerunDownloadsNothingAndKeepsTheCatalogueObject) {
  NewUser({{"messages", {Message("18b0000000000001", "one")}}});
  ASSERT_EQ(Run(), 10);
  // The first run has uploaded the catalogue already. An equal count after the second run shows
  // that an unchanged catalogue is not sent again.
  int32_t uploads = DbUploads();
  int64_t seq = fake_.Seq();
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_EQ(Downloads(seq), 0);
  EXPECT_EQ(DbUploads(), uploads);
  EXPECT_EQ(StoredHistoryId(), static_cast<int64_t>(FakeHistoryId()));
}

TEST_F(Task4GmailTest, NewMailRelabellingAndDeletionBetweenRuns) {
  NewUser({{"messages", {Message("18c0000000000001", "one"), Message("18c0000000000002", "two")}}});
  ASSERT_EQ(Run(), 10);
  // All changes fall between two runs: message 3 is new, message 2 is deleted, and message 1 moves
  // from INBOX to STARRED. The second run must learn of them from the history.
  fake_.Admin("POST", "gmail/" + email_ + "/messages", Message("18c0000000000003", "three"));
  fake_.Admin("POST", "gmail/" + email_ + "/delete", {{"id", "18c0000000000002"}});
  Modify("18c0000000000001", {"STARRED"}, {"INBOX"});
  // Applied in Gmail's order: the later change of each label wins.
  Modify("18c0000000000003", {"IMPORTANT"}, json::array());
  // The replay for message 3 adds IMPORTANT, removes IMPORTANT and INBOX, then adds INBOX again,
  // which leaves INBOX. Applying all additions first and all removals afterwards would leave no
  // label.
  Modify("18c0000000000003", json::array(), {"IMPORTANT", "INBOX"});
  Modify("18c0000000000003", {"INBOX"}, json::array());
  int64_t seq = fake_.Seq();
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_FALSE(task_->FullSync);
  // Only the new message is fetched. Relabelling and deletion are applied to the existing rows
  // without a download.
  EXPECT_EQ(Downloads(seq), 1);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // The row of a deleted message is kept and marked, so three rows remain although the mailbox
  // holds two messages.
  EXPECT_EQ(rows["18c0000000000002"].IsDeleted, 1);
  EXPECT_EQ(rows["18c0000000000003"].IsDeleted, 0);
  EXPECT_EQ(LabelsOf(rows["18c0000000000001"]), (std::set<std::string>{"STARRED"}));
  EXPECT_EQ(LabelsOf(rows["18c0000000000003"]), (std::set<std::string>{"INBOX"}));
  EXPECT_EQ(StoredHistoryId(), static_cast<int64_t>(FakeHistoryId()));
}

TEST_F(Task4GmailTest, ExpiredHistoryIdFallsBackToAFullRun) {
  NewUser({{"messages", {Message("18d0000000000001", "one")}}});
  ASSERT_EQ(Run(), 10);
  fake_.Admin("POST", "gmail/" + email_ + "/messages", Message("18d0000000000002", "two"));
  fake_.Admin("POST", "gmail/" + email_ + "/expire-history");
  int64_t seq = fake_.Seq();
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  // The run lists the whole mailbox again, yet the message that already has a row is not
  // downloaded a second time, hence one download.
  EXPECT_TRUE(task_->FullSync);
  EXPECT_EQ(Downloads(seq), 1);
  ExpectEverythingStored();
  EXPECT_EQ(StoredHistoryId(), static_cast<int64_t>(FakeHistoryId()));
}

// Faults of one run; each is followed by a clean run that leaves nothing missing.
struct FaultCase {
  // Also serves as a key: the test compares it with "cancellation" to install the stop callback,
  // and the gtest name of the case is made from it.
  const char* name;
  bool incremental;  // the fault hits the second run, after a clean first one
  // Called once the mailbox is filled and just before the faulty run. It receives the base
  // fixture, as the derived one is declared further down.
  std::function<void(Task4GmailTest&, const std::string& victim)> inject;
  int32_t status;
  const char* error;     // part of an error row
  // False makes no claim either way: the test then does not look for the victim's row.
  bool victim_unstored;  // the run wrote no row of the victim
  int32_t level;         // the task's highest error level
};

// gtest finds this by its name and prints a failing case with its title instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

// Opens the protected parts of the fixture that the injectors need, since those are lambdas
// outside the class.
class Task4GmailFaultTest : public Task4GmailTest, public ::testing::WithParamInterface<FaultCase> {
 public:
  int AddFault(const json& rule) { return fake_.AddFault(rule); }
  FaultyStorage& Storage() { return *storage_; }
  std::string UserEmail() const { return email_; }
};

TEST_P(Task4GmailFaultTest, FaultIsReportedAndTheNextRunCatchesUp) {
  const FaultCase& c = GetParam();
  const std::string victim = "18e0000000000002";
  NewUser({{"messages", {Message("18e0000000000001", "one")}}});
  int64_t history_before = 0;
  // The third message is not a target of its own. Where a fault hits only the victim, it is still
  // stored and the run ends with 15 rather than 20.
  std::vector<json> later = {Message(victim, "two"), Message("18e0000000000003", "three")};
  if (c.incremental) {
    ASSERT_EQ(Run(), 10);
    history_before = StoredHistoryId();
    for (const json& m : later)
      fake_.Admin("POST", "gmail/" + email_ + "/messages", m);
  } else {
    for (const json& m : later)
      fake_.Admin("POST", "gmail/" + email_ + "/messages", m);
  }
  c.inject(*this, victim);
  std::stop_source stop;
  // A cancellation cannot be a rule of the fake or the storage, so it is requested from the
  // storage callback at the moment the victim's object is about to be saved.
  if (std::string(c.name) == "cancellation") {
    storage_->OnCall([&](FaultyStorage::Operation op, const std::string& blob) {
      if (op == FaultyStorage::Operation::SaveStream && blob.find(victim) != std::string::npos)
        stop.request_stop();
    });
  }
  EXPECT_EQ(Run(stop.get_token()), c.status) << testing::PrintToString(Errors());
  bool found = false;
  for (const std::string& e : Errors())
    found = found || e.find(c.error) != std::string::npos;
  EXPECT_TRUE(found) << c.error << " in " << testing::PrintToString(Errors());
  EXPECT_EQ(task_->MaxErrorLevel, c.level);
  // The errors must reach the domain catalogue as well as the task's own history.
  auto stored_rows = domain_backup_->GetBackupErrors(kRun, 1).Rows;
  EXPECT_FALSE(stored_rows.empty());
  // The history id stays where the next run must read again.
  if (fs::exists(LocalFolder() / "gmail.cfg")) {
    // Moving the id forward here would make the next run skip the messages this one missed. In a
    // full run history_before is 0, so a state file may exist but must not hold an id.
    EXPECT_EQ(StoredHistoryId(), history_before);
  }
  if (c.victim_unstored) {
    EXPECT_EQ(Rows().count(victim), 0u);
  }

  // The rules do not wear off, so they are removed before the clean run. The storage callback goes
  // too, and Run() without an argument uses a token that is never stopped.
  fake_.Admin("DELETE", "faults?user=" + email_);
  storage_->ClearFaults();
  storage_->OnCall({});
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  ExpectEverythingStored();
  EXPECT_EQ(StoredHistoryId(), static_cast<int64_t>(FakeHistoryId()));
  EXPECT_TRUE(fs::exists(Data() / "rarozurid" / Folder() / "gmail.db9"));
}

// Builds the table for the parameterized test. The status is 15 where one message fails and
// another is stored, 20 where no new message or no catalogue gets through, and 25 for the
// cancellation. The highest error level is 10 for these faults, 20 for the cancellation and 30 for
// the lost connection.
std::vector<FaultCase> FaultCases() {
  auto store_one = [](Task4GmailTest& t, const std::string& victim) {
    // The cast holds because the cases are run only by tests of Task4GmailFaultTest.
    static_cast<Task4GmailFaultTest&>(t).Storage().FailBlobsContaining(
        FaultyStorage::Operation::SaveStream, victim, FaultyStorage::Fault::Throw);
  };
  auto store_db = [](Task4GmailTest& t, const std::string&) {
    static_cast<Task4GmailFaultTest&>(t).Storage().FailBlobsContaining(
        FaultyStorage::Operation::SaveFile, "gmail.db9", FaultyStorage::Fault::Throw);
  };
  // Turns a match and a fault into an injector. Both are captured by value, as the injector lives
  // on in the case long after this function has returned. The rule is bound to the test's user,
  // and "ID" in the path becomes the victim's id: "/messages/ID$" turns into
  // "/messages/18e0000000000002$".
  auto rule = [](json match, json fault) {
    return [match, fault](Task4GmailTest& t, const std::string& victim) {
      auto& f = static_cast<Task4GmailFaultTest&>(t);
      json m = match;
      m["user"] = f.UserEmail();
      if (m.contains("path"))
        m["path"] = std::regex_replace(m["path"].get<std::string>(), std::regex("ID"), victim);
      f.AddFault({{"match", m}, {"times", -1}, {"fault", fault}});
    };
  };
  // The test itself brings about the cancellation, so there is nothing to inject.
  auto nothing = [](Task4GmailTest&, const std::string&) {};
  json part429 = {{"kind", "error"},
                  {"status", 429},
                  {"message", "Rate limit exceeded"},
                  {"reason", "rateLimitExceeded"}};
  // The "$" ties the rule to the request for this one message, and inBatch limits it to parts of a
  // batch request.
  json victim_part = {{"path", "/messages/ID$"}, {"inBatch", true}};
  json revoked = {{"kind", "oauthError"},
                  {"error", "invalid_grant"},
                  {"description", "Token has been expired or revoked."}};
  return {
      {"429 on one part, full run", false, rule(victim_part, part429), 15,
       "#18e0000000000002: ", true, 10},
      {"429 on one part, incremental run", true, rule(victim_part, part429), 15,
       "#18e0000000000002: ", true, 10},
      {"500 on every part", true,
       rule({{"path", "/messages/"}, {"inBatch", true}}, {{"kind", "error"}, {"status", 500}}), 20,
       "#18e0000000000003: ", true, 10},
      {"storage failing for one message", true, store_one, 15, "Failed to save the message", true,
       10},
      {"storage failing for gmail.db9", true, store_db, 20, "Gmail database upload failed", false,
       10},
      {"revoked token", true, rule({{"path", "^/(o/oauth2/)?token$"}}, revoked), 20,
       "invalid_grant", true, 10},
      {"cancellation", true, nothing, 25, "User cancelled", false, 20},
      {"connection lost", true, rule({{"path", "/labels$"}}, {{"kind", "drop"}}), 20, "", true, 30},
      {"500 on the whole batch", true,
       rule({{"path", "^/batch/"}}, {{"kind", "error"}, {"preset", "backend"}}), 20,
       "#18e0000000000002: ", true, 10},
      {"connection cut mid-batch", true, rule({{"path", "^/batch/"}}, {{"kind", "cut"}}), 20,
       "#18e0000000000003: ", true, 10},
      {"a dropped part", true,
       rule({{"path", "/messages/ID$"}, {"inBatch", true}}, {{"kind", "drop"}}), 15,
       "#18e0000000000002: ", true, 10},
      {"quota refusal in the status form", true,
       rule({{"path", "/messages/ID$"}},
            {{"kind", "error"}, {"preset", "quota"}, {"form", "status"}}),
       15, "#18e0000000000002: Usage limit exceeded.", true, 10},
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, Task4GmailFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // other characters become "_": "a dropped part" is listed as
                           // "a_dropped_part". The cast matters because isalnum is undefined for
                           // negative char values.
                           std::string name;
                           for (char ch : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST_F(Task4GmailTest, StorageRetriesWaitOnTheTaskClock) {
  NewUser({{"messages", {Message("18f0000000000001", "one")}}});
  storage_->FailBlobsContaining(FaultyStorage::Operation::SaveStream, "18f0000000000001",
                                FaultyStorage::Fault::Throw);
  EXPECT_EQ(Run(), 20);
  // The wait doubles from 500 to 1000 milliseconds. Both are recorded by the fake clock, so the
  // test itself does not pause.
  EXPECT_EQ(clock_->Sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                    std::chrono::milliseconds(1000)}));
  EXPECT_EQ(StoredHistoryId(), 0);  // the next run lists the mailbox again
  EXPECT_TRUE(Rows().empty());
}

TEST_F(Task4GmailTest, MalformedMessageIsStoredWithGmailsFields) {
  NewUser({{"messages",
            {{{"id", "18f1000000000001"}, {"raw", ""}, {"snippet", "odd"}},
             Message("18f1000000000002", "fine")}}});
  // The capture has to exist before the run, as the fallback is reported in the log and not as an
  // error entry.
  test_support::SysLogCapture log;
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  // The object is stored even though its raw text is empty; only the parsed header fields are
  // missing from the row.
  ExpectEverythingStored();
  auto rows = Rows();
  EXPECT_EQ(rows["18f1000000000001"].Snippet, "odd");
  EXPECT_FALSE(rows["18f1000000000001"].Subject);
  EXPECT_NE(log.Text().find("stored with Gmail's fields"), std::string::npos);
}

TEST_F(Task4GmailTest, UnsafeMessageIdIsAnErrorRowAndWritesNothing) {
  NewUser({{"messages", {Message("18f2000000000001", "fine"), Message("ab..cd", "odd")}}});
  EXPECT_EQ(Run(), 15);
  auto rows = Rows();
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.count("ab..cd"), 0u);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"#ab..cd: Invalid message id, not backed up"}));
  // The refused id must not have been used as a file name in the temporary folder either.
  EXPECT_TRUE(fs::is_empty(Index() / "example.com" / user_id_ / "temp" / "gmail"));
}

TEST_F(Task4GmailTest, ChangesOfAKilledRunAreUploadedByTheNext) {
  NewUser({{"messages", {Message("18f3000000000001", "one")}}});
  ASSERT_EQ(Run(), 10);
  int32_t uploads = DbUploads();
  // What a run leaves that wrote rows and was killed before uploading.
  std::ofstream(LocalFolder() / "gmail.db9.changed").close();
  // An unfinished download from the killed run, which the next run has to clear away.
  std::ofstream(Index() / "example.com" / user_id_ / "temp" / "gmail" / "18f3000000000001").close();
  std::ofstream(LocalFolder() / "gmail.cfg.0123.tmp").close();
  std::ofstream(LocalFolder() / "gmail.db9.download-0123").close();  // a restore cut short
  EXPECT_EQ(Run(), 10);
  // The mailbox has not changed, so the marker file alone is the reason for this one upload.
  EXPECT_EQ(DbUploads(), uploads + 1);
  EXPECT_FALSE(fs::exists(LocalFolder() / "gmail.db9.changed"));
  EXPECT_FALSE(fs::exists(LocalFolder() / "gmail.cfg.0123.tmp"));
  EXPECT_FALSE(fs::exists(LocalFolder() / "gmail.db9.download-0123"));
  EXPECT_TRUE(fs::is_empty(Index() / "example.com" / user_id_ / "temp" / "gmail"));
}

TEST_F(Task4GmailTest, LostLocalCatalogueIsRestoredFromTheStorage) {
  NewUser({{"messages", {Message("18f4000000000001", "one"), Message("18f4000000000002", "two")}}});
  ASSERT_EQ(Run(), 10);
  // Removes the catalogue and the state file together, while the copies in the storage remain.
  fs::remove_all(Index() / "example.com" / user_id_);
  LoadSettings(true);
  int64_t seq = fake_.Seq();
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  EXPECT_TRUE(task_->FullSync);  // the state file is not restored
  // The restored rows show that both messages are stored already, so the full listing leads to no
  // download.
  EXPECT_EQ(Downloads(seq), 0);
  ExpectEverythingStored();
}

TEST_F(Task4GmailTest, UnreadableCatalogueFailsTheOpen) {
  NewUser({{"messages", {Message("18f5000000000001", "one")}}});
  // No run has created the folder yet, so the test makes it before it plants the damaged file.
  fs::create_directories(LocalFolder());
  std::ofstream(LocalFolder() / "gmail.db9") << std::string(9000, 'x');
  test_support::SysLogCapture log;
  EXPECT_EQ(Run(), 20);
  std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  // Named with its reason, and left in place for whoever mends it.
  EXPECT_NE(errors[0].find("/gmail/gmail.db9 is damaged ("), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "Init. database failed");
  // The unchanged size shows that the file was neither replaced by an empty catalogue nor cut
  // short.
  EXPECT_EQ(fs::file_size(LocalFolder() / "gmail.db9"), 9000u);
  EXPECT_EQ(log.Text().find("Completed in"), std::string::npos);
  EXPECT_EQ(domain_backup_->GetBackupErrors(kRun, 1).Rows.size(), 2u);
}

// The local clock jumps back an hour during a run whose restored catalogue does not open.
TEST_F(Task4GmailTest, FailedOpenMeasuresItsDurationAcrossAClockChange) {
  test_support::ScopedTimeZone zone("America/New_York");
  NewUser({{"messages", {Message("18f5100000000001", "one")}}});
  // The damaged catalogue is put only in the storage. With the restore switched on, the run
  // downloads it and then fails to open it.
  fs::create_directories(Data() / "rarozurid" / Folder());
  std::ofstream(Data() / "rarozurid" / Folder() / "gmail.db9") << std::string(9000, 'x');
  LoadSettings(true);
  // 01:50 EDT; the download ends at 01:10 EST.
  clock_->Advance(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::sys_days{std::chrono::November / 3 / 2024} + std::chrono::hours(5) +
      std::chrono::minutes(50) - clock_->Now()));
  storage_->OnCall([&](FaultyStorage::Operation op, const std::string&) {
    // The time passes inside the download itself, so the run lasts exactly these 20 minutes on the
    // fake clock.
    if (op == FaultyStorage::Operation::GetFile)
      clock_->Advance(std::chrono::minutes(20));
  });
  EXPECT_EQ(Run(), 20);
  EXPECT_EQ(Errors().back(), "Init. database failed");
  // 20 minutes are 1200 seconds. A difference of local times, 01:50 to 01:10, would give minus 40
  // minutes instead.
  EXPECT_EQ(task_->Duration, 1200);
}

TEST_F(Task4GmailTest, UploadedObjectsReachTheLocalIndex) {
  NewUser({{"messages", {Message("18f6000000000001", "one")}}});
  auto index = std::make_shared<catalogue::DBLocalIndex>(
      Index().string(), kPassword, catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
  ASSERT_TRUE(index->OpenDB()) << index->LastErrorMsg();
  // The index is a global that the run writes to. It is set for this run only and reset right
  // after, so that other tests do not write to it.
  host::RuvGlobalsCatalogue::LocalFileDB = index;
  EXPECT_EQ(Run(), 10);
  host::RuvGlobalsCatalogue::LocalFileDB.reset();
  std::string object = *Rows()["18f6000000000001"].MimeFilePath;
  // The index is keyed by the path relative to the storage root, and it must know the catalogue
  // and the state file as well as the message object.
  for (const std::string& path : {object, Folder() + "/gmail.db9", Folder() + "/gmail.cfg"}) {
    auto row = index->GetLocalFile(path);
    ASSERT_TRUE(row) << path;
    EXPECT_EQ(row->Size, static_cast<int64_t>(fs::file_size(Data() / "rarozurid" / path))) << path;
  }
  index->CloseDB();
}

// Listed newest first in batches of 2, committed in groups of 2 rows: [5, 4], [3, 2], [1]. The
// third message's thread id is longer than an index key may be, so its group's commit fails:
// neither message of that group is reported as stored, and the next run stores the other one.
TEST_F(Task4GmailTest, FailedGroupCommitLeavesEveryMessageOfTheGroupForTheNextRun) {
  json messages = json::array();
  for (int i = 1; i <= 5; ++i)
    messages.push_back(Message("18f700000000000" + std::to_string(i), "m" + std::to_string(i)));
  // Index 2 is the message whose id ends in 3, which shares its group with the one ending in 2.
  messages[2]["threadId"] = std::string(1100, 't');
  NewUser({{"messages", messages}});
  task_ = MakeTask();
  task_->DownloadBatchSize = 2;
  task_->RowGroupSize = 2;
  task_->StartBackupAsync({});
  EXPECT_EQ(task_->Status(), 15);
  std::vector<std::string> errors = Errors();
  // Compared as sets, because the order of the two errors is not part of what is tested.
  EXPECT_EQ(
      std::set<std::string>(errors.begin(), errors.end()),
      (std::set<std::string>{"#18f7000000000002: Failed to write the message to the catalogue",
                             "#18f7000000000003: Failed to write the message to the catalogue"}));
  std::set<std::string> stored;
  for (const auto& [id, row] : Rows())
    stored.insert(id);
  EXPECT_EQ(stored,
            (std::set<std::string>{"18f7000000000001", "18f7000000000004", "18f7000000000005"}));
  // Counts messages whose rows were committed: 5, 4 and 1. The two of the failed group are left
  // out although they were downloaded.
  EXPECT_EQ(task_->ItemCount, 3);
  EXPECT_EQ(StoredHistoryId(), 0);  // the next run lists the mailbox again

  // The overlong thread id would make the commit fail again, so this message leaves the mailbox
  // before the clean run. Only message 2 is then left to store, hence the count of 1 below.
  fake_.Admin("POST", "gmail/" + email_ + "/delete", {{"id", "18f7000000000003"}});
  EXPECT_EQ(Run(), 10) << testing::PrintToString(Errors());
  ExpectEverythingStored();
  EXPECT_EQ(task_->ItemCount, 1);
}

// Cancelled at the third message's save, inside the first group: every object stored by then
// gets its row on the way out, so the next run does not fetch those messages again.
TEST_F(Task4GmailTest, CancelledRunCommitsTheRowsOfWhatItStored) {
  json messages = json::array();
  for (int i = 1; i <= 5; ++i)
    messages.push_back(Message("18f900000000000" + std::to_string(i), "m" + std::to_string(i)));
  NewUser({{"messages", messages}});
  std::stop_source stop;
  // The batches are [5, 4], [3, 2] and [1]. The stop comes while 3 is being saved, so 5 and 4 are
  // certain to be stored, and 1 belongs to a batch that must not be fetched any more.
  storage_->OnCall([&](FaultyStorage::Operation operation, const std::string& blob) {
    if (operation == FaultyStorage::Operation::SaveStream && blob.ends_with("18f9000000000003"))
      stop.request_stop();
  });
  task_ = MakeTask();
  task_->DownloadBatchSize = 2;
  task_->StartBackupAsync(stop.get_token());
  EXPECT_EQ(task_->Status(), 25);
  std::set<std::string> with_row;
  for (const auto& [id, row] : Rows())
    with_row.insert(id);
  std::set<std::string> with_object;
  // Whether 3 and 2 still reach the storage is left open. The test looks up which objects exist
  // and demands rows for exactly those, so no object is left without its row.
  for (const json& m : messages) {
    std::string id = m["id"];
    if (fs::exists(Data() / "rarozurid" / GmailObjectName(Folder(), id)))
      with_object.insert(id);
  }
  EXPECT_EQ(with_row, with_object);
  EXPECT_TRUE(with_row.contains("18f9000000000005") && with_row.contains("18f9000000000004"))
      << testing::PrintToString(with_row);
  EXPECT_FALSE(with_row.contains("18f9000000000001")) << "fetched after the cancellation";
}

// The console opens, reads and closes the catalogue from another thread while the run keeps it
// open: before each message object is saved it sees exactly the groups committed so far.
TEST_F(Task4GmailTest, ConsoleReadsSeeEachCommittedGroupWhileTheRunKeepsItsCatalogue) {
  json messages = json::array();
  for (int i = 0; i < 10; ++i)
    messages.push_back(Message("18f80000000000" + std::to_string(10 + i), "m" + std::to_string(i)));
  NewUser({{"messages", messages}});
  std::vector<size_t> seen;
  storage_->OnCall([&](FaultyStorage::Operation operation, const std::string& blob) {
    if (operation != FaultyStorage::Operation::SaveStream || blob.ends_with(".db9"))
      return;
    // A separate thread plays the console. It is joined before the callback returns, so the save
    // waits until the read is finished.
    std::thread console([&] {
      GmailCatalogue db(Index().string(), "example.com", user_id_, kPassword);
      // A failed open adds no value, which makes the list shorter than ten and fails the
      // comparison at the end.
      if (!db.OpenDB())
        return;
      seen.push_back(db.AllMessages().size());
      db.CloseDB();
    });
    console.join();
  });
  task_ = MakeTask();
  task_->DownloadBatchSize = 2;
  task_->RowGroupSize = 4;
  task_->StartBackupAsync({});
  EXPECT_EQ(task_->Status(), 10) << testing::PrintToString(Errors());
  // Batches of 2; a group is due once it holds 4 rows, so it commits after every second batch.
  EXPECT_EQ(seen, (std::vector<size_t>{0, 0, 0, 0, 4, 4, 4, 4, 8, 8}));
  ExpectEverythingStored();
}

// The task's clock moves on a second while the first batch is stored: that group is due with
// two rows; the later ones wait for the end of the run.
TEST_F(Task4GmailTest, GroupIsCommittedOnceItsOldestRowWaitedItsTime) {
  json messages = json::array();
  for (int i = 1; i <= 6; ++i)
    messages.push_back(Message("18fa00000000000" + std::to_string(i), "m" + std::to_string(i)));
  NewUser({{"messages", messages}});
  std::vector<size_t> seen;
  int saves = 0;
  storage_->OnCall([&](FaultyStorage::Operation operation, const std::string& blob) {
    if (operation != FaultyStorage::Operation::SaveStream || blob.ends_with(".db9"))
      return;
    // Opened, read and closed within the callback, while the run keeps its own catalogue open.
    GmailCatalogue db(Index().string(), "example.com", user_id_, kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    seen.push_back(db.AllMessages().size());
    db.CloseDB();
    // The second save is the last one of the first batch, so the time moves on before that batch's
    // rows are checked for being due.
    if (++saves == 2)
      clock_->Advance(std::chrono::seconds(1));
  });
  task_ = MakeTask();
  task_->DownloadBatchSize = 2;
  task_->StartBackupAsync({});
  EXPECT_EQ(task_->Status(), 10) << testing::PrintToString(Errors());
  // The first batch sees no rows. Its group of two is then committed, as a second has passed on
  // the clock. The time stands still afterwards, so the other two batches keep seeing 2, and their
  // four rows are committed at the end, which the next check confirms.
  EXPECT_EQ(seen, (std::vector<size_t>{0, 0, 2, 2, 2, 2}));
  ExpectEverythingStored();
}

}  // namespace
}  // namespace backup
