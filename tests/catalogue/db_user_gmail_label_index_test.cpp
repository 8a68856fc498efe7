// The Gmail catalogue's label index, one key per label of a message: label pages, page counts
// and restore counts over messages with no label, one and many (two spellings of one label
// included), a label removed and added back, and a file made with the older whole-list index,
// which is remade on open with the same answers.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/db_user_gmail.h"
#include "docdb/client/connection_string.h"
#include "docdb/client/zolt_database.h"
#include "docdb/document/bson_expression.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/index_lines.h"

namespace catalogue {
namespace {

using Texts = std::vector<std::string>;
using TextSet = std::set<std::string>;

constexpr char kPassword[] = "label;index";

TextList LabelList(const Texts& texts) {
  std::vector<OptionalText> list(texts.begin(), texts.end());
  return list;
}

BackupGmailMessage LabelledMsg(const std::string& id, const std::string& thread,
                               const Texts& labels, int64_t date) {
  BackupGmailMessage m;
  m.MsgID = id;
  m.ThreadId = thread;
  m.LabelIds = LabelList(labels);
  m.InternalDate = date;
  m.Subject = "subject " + id;
  return m;
}

// The mailbox: a message without labels, one with one, one with many, a label spelled two ways
// on one message, and enough INBOX threads for three pages.
std::vector<BackupGmailMessage> Mailbox() {
  std::vector<BackupGmailMessage> messages = {
      LabelledMsg("m0", "t0", {}, 100),
      LabelledMsg("m1", "t0", {"INBOX"}, 200),
      LabelledMsg("m2", "t1", {"INBOX", "Label_1", "Label_2", "Label_3"}, 300),
      LabelledMsg("m3", "t2", {"Label_1"}, 400),
      LabelledMsg("m4", "t3", {"Label_2", "LABEL_2"}, 500),
  };
  for (int i = 0; i < 30; ++i)
    messages.push_back(
        LabelledMsg("n" + std::to_string(i), "u" + std::to_string(i), {"INBOX"}, 1000 + i));
  return messages;
}

// What the console and the restorer read for one label.
struct LabelAnswers {
  int32_t pages = 0;
  TextSet threads;  // over every page
  int32_t restore_count = 0;
  TextSet restore_ids;
  bool operator==(const LabelAnswers&) const = default;
};

// The same answers worked out from the messages themselves (labels compare ignoring case).
LabelAnswers Expected(const std::vector<BackupGmailMessage>& messages, const std::string& label) {
  auto same = [](std::string a, std::string b) {
    for (char& c : a)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
  };
  LabelAnswers answers;
  for (const BackupGmailMessage& m : messages) {
    for (const OptionalText& carried : m.LabelIds.value_or(std::vector<OptionalText>())) {
      if (carried && same(*carried, label)) {
        answers.threads.insert(*m.ThreadId);
        answers.restore_ids.insert(*m.MsgID);
        break;
      }
    }
  }
  answers.restore_count = static_cast<int32_t>(answers.restore_ids.size());
  answers.pages = static_cast<int32_t>((answers.threads.size() + 14) / 15);
  return answers;
}

// The class under test, with the engine's index calls that an older build's file was made with.
class OpenedGmail : public DBUserGmail {
 public:
  using DBUserGmail::DBUserGmail;
  void MakeWholeListIndex() {
    Database->Engine().DropIndex("BackupGmailMessage", "Message_label_index");
    Database->Engine().EnsureIndex(
        "BackupGmailMessage", "Message_label_index",
        docdb::BsonExpression::Create("$.LabelIds", docdb::BsonDocument()), false);
  }
};

class GmailLabelIndexTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { ASSERT_TRUE(gmail_.OpenDB()) << gmail_.LastErrorMsg(); }
  void TearDown() override { gmail_.CloseDB(); }

  static void Store(DBUserGmail& gmail, const std::vector<BackupGmailMessage>& messages) {
    std::map<std::string, BackupGmailMessage> threads;
    for (const BackupGmailMessage& m : messages) {
      ASSERT_TRUE(gmail.InsertGmailMessage(m)) << *m.MsgID;
      threads[*m.ThreadId] = m;
    }
    ASSERT_EQ(gmail.InsertThreads(threads), static_cast<int32_t>(threads.size()));
  }
  static LabelAnswers Read(DBUserGmail& gmail, const std::string& label) {
    LabelAnswers answers;
    answers.pages = gmail.GetThreadsPages(label, "", "", "");
    for (int32_t page = 1; page <= answers.pages; ++page) {
      for (const BackupGmailThread& t : gmail.GetThreads(label, "", "", "", page))
        EXPECT_TRUE(answers.threads.insert(*t.ThreadId).second) << *t.ThreadId << " twice";
    }
    RestoreSelection selection;
    selection.Groups = LabelList({label});
    answers.restore_count = gmail.GetRestoreMessageCount(selection);
    for (const BackupGmailMessage& m : gmail.GetRestoreMessages(selection))
      EXPECT_TRUE(answers.restore_ids.insert(*m.MsgID).second) << *m.MsgID << " twice";
    return answers;
  }
  static void ExpectAnswers(DBUserGmail& gmail, const std::vector<BackupGmailMessage>& messages) {
    for (const char* label : {"INBOX", "inbox", "Label_1", "Label_2", "Label_3", "Label_none"}) {
      LabelAnswers got = Read(gmail, label);
      LabelAnswers want = Expected(messages, label);
      EXPECT_EQ(got.pages, want.pages) << label;
      EXPECT_EQ(got.threads, want.threads) << label;
      EXPECT_EQ(got.restore_count, want.restore_count) << label;
      EXPECT_EQ(got.restore_ids, want.restore_ids) << label;
    }
  }
  // The message collection's indexes as the file holds them, read with the catalogue closed.
  TextSet MessageIndexLines() {
    EXPECT_TRUE(gmail_.CloseDB());
    docdb::ConnectionString options;
    options.Filename = gmail_.DBFilePath();
    options.Password = kPassword;
    options.Connection = docdb::ConnectionType::Shared;
    docdb::ZoltDatabase db(options);
    Texts lines = fixtures::IndexLinesOf(db, "BackupGmailMessage");
    return {lines.begin(), lines.end()};
  }

  OpenedGmail gmail_{Root(), "example.com", "user1", kPassword};
};

TEST_F(GmailLabelIndexTest, PagesAndCountsOfMessagesWithNoneOneAndManyLabels) {
  Store(gmail_, Mailbox());
  ExpectAnswers(gmail_, Mailbox());
  EXPECT_EQ(Read(gmail_, "INBOX").pages, 3) << "32 threads";
  RestoreSelection two;
  two.Groups = LabelList({"Label_1", "Label_2"});
  EXPECT_EQ(gmail_.GetRestoreMessageCount(two), 3) << "m2 carries both and counts once";
  EXPECT_EQ(gmail_.GetRestoreMessages(two).size(), 3u);
}

TEST_F(GmailLabelIndexTest, ALabelRemovedAndAddedBackIsFoundAgain) {
  std::vector<BackupGmailMessage> messages = Mailbox();
  Store(gmail_, messages);
  ASSERT_TRUE(gmail_.LabelRemoved({{LabelList({"Label_3", "Label_1"}), "m2", "t1"}}));
  messages[2].LabelIds = LabelList({"INBOX", "Label_2"});
  ExpectAnswers(gmail_, messages);
  EXPECT_EQ(Read(gmail_, "Label_3").pages, 0) << "no message carries it";
  ASSERT_TRUE(gmail_.LabelAdded({{LabelList({"Label_3"}), "m2", "t1"}}));
  ASSERT_TRUE(gmail_.LabelAdded({{LabelList({"Label_3"}), "m0", "t0"}}));
  messages[2].LabelIds = LabelList({"INBOX", "Label_2", "Label_3"});
  messages[0].LabelIds = LabelList({"Label_3"});
  ExpectAnswers(gmail_, messages);
  EXPECT_EQ(Read(gmail_, "Label_3").restore_count, 2);
}

TEST_F(GmailLabelIndexTest, AFileWithTheWholeListIndexIsUpgradedOnOpenWithItsAnswersUnchanged) {
  gmail_.MakeWholeListIndex();
  Store(gmail_, Mailbox());
  const TextSet kept = {"Message_id_index $.MsgID unique", "Message_thread_index $.ThreadId"};
  TextSet old_file = kept;
  old_file.insert("Message_label_index $.LabelIds");
  TextSet upgraded = kept;
  upgraded.insert("Message_label_index $.LabelIds[*]");
  ASSERT_EQ(MessageIndexLines(), old_file) << "the file an older build made";
  ASSERT_TRUE(gmail_.OpenDB()) << gmail_.LastErrorMsg();
  ExpectAnswers(gmail_, Mailbox());
  EXPECT_EQ(MessageIndexLines(), upgraded);
  ASSERT_TRUE(gmail_.OpenDB()) << "an upgraded file opens as it is";
  EXPECT_EQ(MessageIndexLines(), upgraded);
  ASSERT_TRUE(gmail_.OpenDB());
  ExpectAnswers(gmail_, Mailbox());
}

}  // namespace
}  // namespace catalogue
