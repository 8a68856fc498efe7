// The Gmail restorer against the fake Google server, from a backup made by the real backup
// tasks: the thread schedule, what lands in the mailbox (bytes, threads, dates, labels), the
// label's refusals, quota waits, sends in doubt, hostile content and the settlement after a
// kill.
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "google/base64_url.h"
#include "restore/item_fingerprint.h"
#include "restore/mail_date_header.h"
#include "restore/restore_texts.h"
#include "tests/restore/restore_frame_fixture.h"

namespace restore_test::gmail {

using catalogue::BackupRestoreStatus;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using google::GOOGLE_APP;

constexpr int64_t kStart = 1600000000000;  // whole seconds: a Date header keeps no fraction
constexpr char kInsertPath[] = "^/gmail/v1/users/[^/]+/messages$";

std::string Mail(const std::string& subject, const std::string& date_line,
                 const std::string& body = "Hello.\r\n") {
  return "From: a@sender.example\r\nTo: b@receiver.example\r\nSubject: " + subject + "\r\n" +
         date_line + "\r\n" + body;
}

std::string DateLine(int64_t ms) {
  return "Date: " + restore::MailDateText(ms) + "\r\n";
}

nlohmann::json Message(const std::string& id, const std::string& thread, const std::string& raw,
                       int64_t internal_date,
                       nlohmann::json labels = nlohmann::json::array({"INBOX"})) {
  return {{"id", id},
          {"threadId", thread},
          {"labelIds", std::move(labels)},
          {"rawBase64url", google::Base64Url::Encode(raw)},
          {"internalDate", internal_date}};
}

// A thread of `count` plain messages, a minute apart from `first`.
nlohmann::json Thread(const std::string& thread, int count, int64_t first) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const int64_t at = first + i * 60000;
    messages.push_back(Message(thread + "-" + std::to_string(i), thread,
                               Mail(thread + " #" + std::to_string(i), DateLine(at)), at));
  }
  return messages;
}

struct Landed {
  std::string Id;
  std::string ThreadId;
  std::vector<std::string> LabelIds;
  int64_t InternalDate = 0;
  std::string Raw;
};

class Restore4GmailTest : public RestoreFrameTest {
 protected:
  void BackUpMessages(const nlohmann::json& messages,
                      const nlohmann::json& labels = nlohmann::json::array()) {
    BackUpSource({{"gmail", {{"labels", labels}, {"messages", messages}}}});
  }

  // The messages of a mailbox carrying the label of that name, and the label's id.
  std::vector<Landed> Mailbox(const std::string& user, const std::string& label_name,
                              std::string* label_id = nullptr) {
    nlohmann::json gmail = Fake().User(user)["gmail"];
    std::string id;
    for (const nlohmann::json& label : gmail["labels"]) {
      if (label.value("name", "") == label_name)
        id = label.value("id", "");
    }
    if (label_id)
      *label_id = id;
    std::vector<Landed> landed;
    for (const nlohmann::json& m : gmail["messages"]) {
      std::vector<std::string> labels = m["labelIds"].get<std::vector<std::string>>();
      if (id.empty() || std::find(labels.begin(), labels.end(), id) == labels.end())
        continue;
      landed.push_back({m["id"], m["threadId"], labels,
                        std::stoll(m["internalDate"].get<std::string>()),
                        google::Base64Url::Decode(m["raw"].get<std::string>()).value_or("")});
    }
    return landed;
  }

  static std::map<std::string, const Landed*> BySha(const std::vector<Landed>& landed) {
    std::map<std::string, const Landed*> by;
    for (const Landed& m : landed)
      by[restore::RawFingerprint(m.Raw)] = &m;
    return by;
  }

  void ExpectAllRestored(int32_t tid, size_t count) {
    std::vector<RestoreLog> rows = Rows(tid);
    ASSERT_EQ(rows.size(), count);
    for (const RestoreLog& row : rows) {
      EXPECT_EQ(row.Status, RestoreStatus::Suceeded) << row.ItemDesc.value_or("");
      EXPECT_EQ(row.ErrorMsg.value_or(""), "success");
    }
  }
};

TEST_F(Restore4GmailTest, ThreadsLandWholeWithTheirBytesDatesAndOnlyTheRunsLabel) {
  const nlohmann::json system_labels = {
      "INBOX", "SENT",   "IMPORTANT", "CATEGORY_SOCIAL", "CATEGORY_PROMOTIONS",
      "CHAT",  "UNREAD", "STARRED",   "Label_7"};
  nlohmann::json messages = Thread("tA", 12, kStart);
  const int64_t b = kStart + 3600000;
  messages.push_back(Message("tB-0", "tB", Mail("labelled", DateLine(b)), b, system_labels));
  messages.push_back(Message("tB-1", "tB", Mail("no date", ""), b + 60000));
  messages.push_back(
      Message("tB-2", "tB", Mail("garbled", "Date: the day after tomorrow\r\n"), b + 120000));
  BackUpMessages(messages, nlohmann::json::array({{{"id", "Label_7"}, {"name", "Work"}}}));

  const int64_t since = Fake().Seq();
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(task.TotalFiles, 15);
  EXPECT_EQ(task.DoneFiles, 15);
  EXPECT_EQ(task.TotalError(), 0);
  EXPECT_GT(task.UploadSize(), 0);
  ExpectAllRestored(task.TID, 15);
  EXPECT_EQ(
      InsertShape(since, target_, kInsertPath),
      (std::vector<std::string>{"single", "batch:5", "batch:5", "batch:1", "single", "batch:2"}));

  std::string label_id;
  std::vector<Landed> landed = Mailbox(target_, "Restored", &label_id);
  ASSERT_EQ(landed.size(), 15u);
  std::map<std::string, const Landed*> by_sha = BySha(landed);
  std::map<std::string, std::set<std::string>> new_threads;  // backup thread -> new threads
  for (const nlohmann::json& m : messages) {
    const std::string raw = *google::Base64Url::Decode(m["rawBase64url"].get<std::string>());
    const int64_t at = m["internalDate"];
    const std::string sent = restore::WithReadableDateHeader(raw, at).value_or(raw);
    SCOPED_TRACE(m["id"].get<std::string>());
    auto it = by_sha.find(restore::RawFingerprint(sent));
    ASSERT_NE(it, by_sha.end());
    EXPECT_EQ(it->second->LabelIds, std::vector<std::string>{label_id});
    EXPECT_EQ(it->second->InternalDate, at);
    new_threads[m["threadId"]].insert(it->second->ThreadId);
  }
  EXPECT_EQ(new_threads["tA"].size(), 1u);
  EXPECT_EQ(new_threads["tB"].size(), 1u);
  EXPECT_NE(*new_threads["tA"].begin(), *new_threads["tB"].begin());
  // Only the two dateless messages changed, and only by their Date line.
  size_t kept = 0;
  for (const nlohmann::json& m : messages)
    kept += by_sha.count(
        restore::RawFingerprint(*google::Base64Url::Decode(m["rawBase64url"].get<std::string>())));
  EXPECT_EQ(kept, 13u);
  for (const nlohmann::json& entry : Written(target_)) {
    if (std::regex_search(entry.value("path", ""), std::regex("/messages$"))) {
      EXPECT_EQ(entry["query"].value("internalDateSource", ""), "dateHeader") << entry.dump();
    }
  }
}

TEST_F(Restore4GmailTest, ALabelOrThreadSelectionRestoresEachMessageOnceIntoTheSameUser) {
  nlohmann::json messages = Thread("tA", 3, kStart);
  for (const nlohmann::json& m : Thread("tB", 2, kStart + 600000))
    messages.push_back(m);
  for (const nlohmann::json& m : Thread("tC", 2, kStart + 1200000))
    messages.push_back(m);
  messages[3]["labelIds"] = {"Label_77"};  // tB-0
  messages[0]["labelIds"] = {"Label_77"};  // tA-0
  BackUpMessages(messages, nlohmann::json::array({{{"id", "Label_77"}, {"name", "Pick"}}}));
  target_ = source_;

  catalogue::RestoreSelection selection;
  selection.Groups = std::vector<catalogue::OptionalText>{"Label_77"};
  selection.Items = std::vector<catalogue::OptionalText>{"tA"};
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, selection, "Picked");
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  // tA whole (3) and tB-0; tC is not chosen.
  ExpectAllRestored(task.TID, 4);
  std::vector<Landed> landed = Mailbox(source_, "Picked");
  EXPECT_EQ(landed.size(), 4u);
  std::set<std::string> subjects;
  for (const RestoreLog& row : Rows(task.TID))
    subjects.insert(row.ItemDesc.value_or(""));
  EXPECT_EQ(subjects, (std::set<std::string>{"tA #0", "tA #1", "tA #2", "tB #0"}));
}

TEST_F(Restore4GmailTest, ARefusedFirstMessageLetsTheNextOneOpenTheThread) {
  BackUpMessages(Thread("tA", 4, kStart));
  Fake().AddFault(
      {{"match",
        {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", false}}},
       {"fault", {{"kind", "error"}, {"status", 400}, {"message", "Refused here"}}}});
  const int64_t since = Fake().Seq();
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  EXPECT_EQ(task.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(task.DoneFiles, 3);
  EXPECT_EQ(task.TotalError(), 1);
  std::vector<RestoreLog> rows = Rows(task.TID);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Status, RestoreStatus::Failed);
  EXPECT_NE(rows[0].ErrorMsg.value_or("").find("Refused here"), std::string::npos)
      << rows[0].ErrorMsg.value_or("");
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(InsertShape(since, target_, kInsertPath),
            (std::vector<std::string>{"single", "single", "batch:2"}));
  std::vector<Landed> landed = Mailbox(target_, "Restored");
  ASSERT_EQ(landed.size(), 3u);
  EXPECT_EQ(landed[0].ThreadId, landed[1].ThreadId);
  EXPECT_EQ(landed[1].ThreadId, landed[2].ThreadId);
}

TEST_F(Restore4GmailTest, MessagesTooBigForAJsonBodyGoAloneByUploadIntoTheThread) {
  const std::string big(30 * 1024 * 1024, 'a');
  const std::string large(25 * 1024 * 1024, 'b');
  nlohmann::json messages = nlohmann::json::array();
  messages.push_back(Message("m0", "t", Mail("thirty", DateLine(kStart), big), kStart));
  messages.push_back(
      Message("m1", "t", Mail("twenty-five", DateLine(kStart + 1000), large), kStart + 1000));
  messages.push_back(Message("m2", "t", Mail("small", DateLine(kStart + 2000)), kStart + 2000));
  BackUpMessages(messages);
  const int64_t since = Fake().Seq();
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, 3);
  EXPECT_EQ(InsertShape(since, target_, "/upload/gmail/v1/users/[^/]+/messages$"),
            (std::vector<std::string>{"single", "single"}));
  // The small one follows in a batch of its own: the running total is over 50 MiB.
  EXPECT_EQ(InsertShape(since, target_, kInsertPath), (std::vector<std::string>{"batch:1"}));
  std::vector<Landed> landed = Mailbox(target_, "Restored");
  ASSERT_EQ(landed.size(), 3u);
  std::set<std::string> threads;
  for (const Landed& m : landed)
    threads.insert(m.ThreadId);
  EXPECT_EQ(threads.size(), 1u);
  std::map<std::string, const Landed*> by_sha = BySha(landed);
  EXPECT_TRUE(by_sha.count(restore::RawFingerprint(Mail("thirty", DateLine(kStart), big))));
}

TEST_F(Restore4GmailTest, AReservedOrTakenLabelNameFailsTheTaskBeforeAnyMessage) {
  BackUpMessages(Thread("tA", 2, kStart));
  Fake().Seed(
      {{"users", {{{"primaryEmail", target_}, {"gmail", {{"labels", {{{"name", "Taken"}}}}}}}}}});
  for (const std::string name : {"INBOX", "SENT", "CATEGORY_SOCIAL", "taken"}) {
    SCOPED_TRACE(name);
    const int64_t since = Fake().Seq();
    catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0), name);
    EXPECT_EQ(task.Status, BackupRestoreStatus::Failed);
    EXPECT_EQ(task.TotalError(), 2);
    for (const RestoreLog& row : Rows(task.TID)) {
      EXPECT_EQ(row.Status, RestoreStatus::Failed);
      EXPECT_EQ(row.ErrorMsg.value_or("").rfind("Could not create new label: ", 0), 0u)
          << row.ErrorMsg.value_or("");
    }
    EXPECT_TRUE(InsertShape(since, target_, "/messages$").empty());
  }
}

TEST_F(Restore4GmailTest, SingleInsertsCarryTheRunsLabelAndThreadOnly) {
  BackUpMessages(Thread("tA", 2, kStart));
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  ASSERT_EQ(task.Status, BackupRestoreStatus::Success);
  std::string label_id;
  Mailbox(target_, "Restored", &label_id);
  ASSERT_FALSE(label_id.empty());
  std::vector<nlohmann::json> inserts;
  for (const nlohmann::json& entry : Written(target_)) {
    if (std::regex_search(entry.value("path", ""), std::regex(kInsertPath)))
      inserts.push_back(entry);
  }
  ASSERT_EQ(inserts.size(), 2u);
  std::set<std::string> members;
  for (auto it = inserts[0]["body"].begin(); it != inserts[0]["body"].end(); ++it)
    members.insert(it.key());
  EXPECT_EQ(members.count("threadId"), 0u);
  EXPECT_EQ(members.count("id"), 0u);
  EXPECT_EQ(inserts[0]["body"]["labelIds"], nlohmann::json::array({label_id}));
  EXPECT_EQ(inserts[1]["body"]["labelIds"], nlohmann::json::array({label_id}));
  std::vector<Landed> landed = Mailbox(target_, "Restored");
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(inserts[1]["body"]["threadId"], landed[0].ThreadId);
}

class GmailQuotaTest : public Restore4GmailTest {};

TEST_F(GmailQuotaTest, RefusalsAreWaitedOutAndPastTheCapFailWithTheLimitText) {
  BackUpMessages(Thread("tA", 3, kStart));
  // The single insert refused twice (429), one batch part once (403 userRateLimitExceeded).
  Fake().AddFault(
      {{"match",
        {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", false}}},
       {"times", 2},
       {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
  Fake().AddFault(
      {{"match", {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", true}}},
       {"fault", {{"kind", "error"}, {"preset", "userRateLimit"}}}});
  const size_t waits_before = RetryClock()->Sleeps().size();
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, 3);
  EXPECT_GE(RetryClock()->Sleeps().size(), waits_before + 3);
  EXPECT_EQ(Mailbox(target_, "Restored").size(), 3u);

  Fake().AddFault(
      {{"match", {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", true}}},
       {"times", -1},
       {"fault", {{"kind", "error"}, {"preset", "userRateLimit"}}}});
  task = Restore(GOOGLE_APP::GMAIL, All(0), "Again");
  EXPECT_EQ(task.Status, BackupRestoreStatus::FinishedWithErrors);
  std::vector<RestoreLog> rows = Rows(task.TID);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Status, RestoreStatus::Suceeded);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(rows[i].Status, RestoreStatus::Failed);
    EXPECT_EQ(rows[i].ErrorMsg.value_or(""), "Usage limit exceeded.");
  }
}

class GmailInDoubtTest : public Restore4GmailTest {};

TEST_F(GmailInDoubtTest, AnAnswerLostAfterTheWriteLandsNothingTwice) {
  BackUpMessages(Thread("tA", 4, kStart));
  // The single insert's answer is cut after it was written; a batch part's answer is dropped.
  Fake().AddFault(
      {{"match",
        {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", false}}},
       {"fault", {{"kind", "cut"}, {"after", 10}}}});
  Fake().AddFault(
      {{"match", {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", true}}},
       {"skip", 1},
       {"fault", {{"kind", "drop"}}}});
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, 4);
  std::vector<Landed> landed = Mailbox(target_, "Restored");
  EXPECT_EQ(landed.size(), 4u);
  EXPECT_EQ(BySha(landed).size(), 4u);
  std::set<std::string> threads;
  for (const Landed& m : landed)
    threads.insert(m.ThreadId);
  EXPECT_EQ(threads.size(), 1u);
}

class GmailInjectionTest : public Restore4GmailTest {};

TEST_F(GmailInjectionTest, HostileSubjectsAndBytesAreStoredVerbatim) {
  const std::vector<std::string> subjects = {
      "CR\r\nBcc: evil@x.example", "\"quoted\" 'single'",       "--batch_abc\r\nContent-Type: x",
      "%0D%0AX-Injected: 1",       std::string("nul\0byte", 8), "bad \xc3\x28 utf8 \xff"};
  nlohmann::json messages = nlohmann::json::array();
  for (size_t i = 0; i < subjects.size(); ++i) {
    const int64_t at = kStart + static_cast<int64_t>(i) * 1000;
    messages.push_back(Message("m" + std::to_string(i), "t" + std::to_string(i),
                               Mail(subjects[i], DateLine(at), "--batch_abc--\r\n"), at));
  }
  BackUpMessages(messages);
  const std::string name = "Re\"stored --batch_x %0D%0A";
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0), name);
  EXPECT_EQ(task.Status, BackupRestoreStatus::Success);
  ExpectAllRestored(task.TID, subjects.size());
  std::vector<Landed> landed = Mailbox(target_, name);
  std::map<std::string, const Landed*> by_sha = BySha(landed);
  EXPECT_EQ(by_sha.size(), subjects.size());
  for (const nlohmann::json& m : messages)
    EXPECT_TRUE(by_sha.count(
        restore::RawFingerprint(*google::Base64Url::Decode(m["rawBase64url"].get<std::string>()))));
  // Written: the label once and one insert per message, nothing else.
  std::map<std::string, int> writes;
  for (const nlohmann::json& entry : Written(target_))
    ++writes[entry.value("method", "") + " " + entry.value("path", "")];
  std::map<std::string, int> expected = {
      {"POST /gmail/v1/users/me/labels", 1},
      {"POST /gmail/v1/users/me/messages", static_cast<int>(subjects.size())}};
  EXPECT_EQ(writes, expected);
}

class GmailSettleTest : public Restore4GmailTest {};

TEST_F(GmailSettleTest, RowsLeftInFlightAreSettledByWhatTheLabelHolds) {
  BackUpMessages(Thread("tA", 4, kStart));
  // The last batch part is refused, so one message never lands.
  Fake().AddFault(
      {{"match", {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", true}}},
       {"skip", 2},
       {"fault", {{"kind", "error"}, {"status", 400}, {"message", "No"}}}});
  catalogue::RestoreJobDomain task = Restore(GOOGLE_APP::GMAIL, All(0));
  ASSERT_EQ(task.Status, BackupRestoreStatus::FinishedWithErrors);
  std::string label_id;
  ASSERT_EQ(Mailbox(target_, "Restored", &label_id).size(), 3u);
  // As a kill would leave it: the batch of three in flight.
  std::vector<RestoreLog> rows = Rows(task.TID);
  std::vector<RestoreLog> settled = SettleAfterKill(task, label_id, 1);
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[0].UID, rows[1].UID);
  EXPECT_EQ(settled[1].UID, rows[2].UID);
  for (const RestoreLog& row : settled) {
    EXPECT_EQ(row.Status, RestoreStatus::Suceeded);
    EXPECT_EQ(row.ErrorMsg.value_or(""), "success");
  }
}

class GmailCancelTest : public Restore4GmailTest {};

// Outcomes wait to be written with a later group; a cancellation must write those of every
// message sent before it, and leave no row pending.
TEST_F(GmailCancelTest, ACancelledRunWritesTheOutcomeOfEveryMessageItSent) {
  nlohmann::json messages = Thread("tA", 4, kStart);
  for (nlohmann::json& m : Thread("tB", 3, kStart + 3600000))
    messages.push_back(std::move(m));
  BackUpMessages(messages);
  // The second thread's opening message gets no answer: the run is cancelled while it waits.
  const int stall = Fake().AddFault(
      {{"match",
        {{"method", "POST"}, {"path", kInsertPath}, {"user", target_}, {"inBatch", false}}},
       {"skip", 1},
       {"fault", {{"kind", "stall"}, {"after", 0}}}});
  const catalogue::RestoreJobDomain queued =
      QueueUserTask(GOOGLE_APP::GMAIL, source_, target_, All(0), "Restored");
  std::stop_source stop;
  std::thread canceller([&] {
    while (Fake().FaultCounters(stall).value("hits", 0) < 1)
      std::this_thread::yield();
    stop.request_stop();
  });
  const catalogue::RestoreJobDomain task = RunRestore(queued, stop.get_token());
  canceller.join();
  EXPECT_EQ(task.Status, BackupRestoreStatus::Cancelled);
  std::map<std::string, RestoreStatus> by_subject;
  for (const RestoreLog& row : Rows(task.TID)) {
    const std::string subject = row.ItemDesc.value_or("");
    by_subject[subject] = row.Status;
    if (subject.starts_with("tA"))
      EXPECT_EQ(row.ErrorMsg.value_or(""), "success") << subject;
    else
      EXPECT_EQ(row.ErrorMsg.value_or(""), restore::kUserCancelled) << subject;
  }
  ASSERT_EQ(by_subject.size(), 7u);
  for (const auto& [subject, status] : by_subject)
    EXPECT_EQ(status, subject.starts_with("tA") ? RestoreStatus::Suceeded : RestoreStatus::Failed)
        << subject;
  size_t first_thread = 0;
  for (const Landed& m : Mailbox(target_, "Restored"))
    first_thread += m.Raw.find("Subject: tA #") != std::string::npos ? 1 : 0;
  EXPECT_EQ(first_thread, 4u);
}

}  // namespace restore_test::gmail
