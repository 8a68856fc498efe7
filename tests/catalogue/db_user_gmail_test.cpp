// One user's Gmail catalogue on a real gmail.db9: labels, thread rows merged from new messages,
// label changes and deletion marks of the history, thread pages by label, keyword and date (in
// two time zones), restore selections, and the defaults and log lines of failures, with the
// writes rolled back.
#include "catalogue/db_user_gmail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "docdb/client/connection_string.h"
#include "docdb/client/zolt_database.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/index_lines.h"
#include "tests/support/scoped_time_zone.h"

namespace catalogue {
namespace {

using Texts = std::vector<std::string>;

// Gives a present list even for no texts, which is not the same as a selection or entry whose list
// is absent.
TextList GmailList(const Texts& texts) {
  std::vector<OptionalText> list(texts.begin(), texts.end());
  return list;
}

// The text fields are derived from the id, so a test can tell from a thread row which message
// filled it: "subject m2" can only come from m2.
BackupGmailMessage GmailMsg(const std::string& id, const std::string& thread, const Texts& labels,
                            int64_t date, const Texts& attachments = {}) {
  BackupGmailMessage m;
  m.MsgID = id;
  m.ThreadId = thread;
  m.LabelIds = GmailList(labels);
  m.InternalDate = date;
  m.From = "from " + id;
  m.To = "to " + id;
  m.Subject = "subject " + id;
  m.Snippet = "snippet " + id;
  m.Attachments = GmailList(attachments);
  return m;
}

// The labels come first in the entry itself, while the parameters start with the ids. Deletions
// leave the labels out and so pass an empty list.
GmailHistoryEntry GmailEntry(const std::string& id, const std::string& thread,
                             const Texts& labels = {}) {
  return {GmailList(labels), id, thread};
}

Texts GmailTexts(const TextList& list) {
  Texts texts;
  for (const OptionalText& t : list.value_or(std::vector<OptionalText>()))
    texts.push_back(t.value_or("<none>"));
  return texts;
}

// Unix milliseconds of a local reading, by the C library.
int64_t GmailLocalMs(int year, int month, int day, int hour, int minute, int second) {
  // std::tm counts years from 1900 and months from 0, so May 2024 is 124 and 4.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets the C library work out whether daylight saving time applies. The reading
  // is taken in the zone in force at the call, so callers set the zone first.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

int64_t GmailNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Opens a new catalogue for each test. Thread rows are read back through the public pages, so the
// helpers below also depend on GetThreadsPages and GetThreads being right.
class DBUserGmailTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { ASSERT_TRUE(gmail_.OpenDB()) << gmail_.LastErrorMsg(); }
  void TearDown() override { gmail_.CloseDB(); }

  // Stores the messages and their threads, the last message of a thread standing for it.
  void Store(const std::vector<BackupGmailMessage>& messages) {
    // Messages are inserted before the thread rows, because InsertThreads takes a thread's
    // attachment flag from the stored messages too. Labels of the messages that do not stand for
    // their thread stay out of its row, which some tests below rely on.
    std::map<std::string, BackupGmailMessage> threads;
    for (const BackupGmailMessage& m : messages) {
      ASSERT_TRUE(gmail_.InsertGmailMessage(m)) << *m.MsgID;
      threads[*m.ThreadId] = m;
    }
    ASSERT_EQ(gmail_.InsertThreads(threads), static_cast<int32_t>(threads.size()));
  }
  // Every thread row, through the pages.
  std::vector<BackupGmailThread> AllThreads() {
    // The rows come newest first, as the pages give them, so tests may check positions as well as
    // contents.
    std::vector<BackupGmailThread> all;
    int pages = gmail_.GetThreadsPages("", "", "", "");
    for (int page = 1; page <= pages; ++page) {
      for (BackupGmailThread& t : gmail_.GetThreads("", "", "", "", page))
        all.push_back(std::move(t));
    }
    return all;
  }
  std::optional<BackupGmailThread> Thread(const std::string& id) {
    for (BackupGmailThread& t : AllThreads()) {
      // Compares the exact spelling, unlike the catalogue, which ignores case.
      if (t.ThreadId == id)
        return t;
    }
    return std::nullopt;
  }
  std::set<std::string> ThreadLabels(const std::string& id) {
    std::optional<BackupGmailThread> t = Thread(id);
    // A missing thread is reported here and the caller goes on with an empty set, so one failure
    // does not end the test.
    EXPECT_TRUE(t) << id;
    Texts texts = t ? GmailTexts(t->LabelIds) : Texts();
    return {texts.begin(), texts.end()};
  }
  std::set<std::string> MessageLabels(const std::string& id) {
    std::optional<BackupGmailMessage> m = gmail_.GetMessageByID(id);
    EXPECT_TRUE(m) << id;
    Texts texts = m ? GmailTexts(m->LabelIds) : Texts();
    return {texts.begin(), texts.end()};
  }
  // Keeps the order of the page. An absent id turns into "" and would show up in the comparison.
  Texts ThreadIds(const std::string& label, const std::string& from, const std::string& to,
                  const std::string& keyword, int page = 1) {
    Texts ids;
    for (const BackupGmailThread& t : gmail_.GetThreads(label, from, to, keyword, page))
      ids.push_back(t.ThreadId.value_or(""));
    return ids;
  }
  static Texts MessageIds(const std::vector<BackupGmailMessage>& rows) {
    Texts ids;
    for (const BackupGmailMessage& m : rows)
      ids.push_back(m.MsgID.value_or(""));
    return ids;
  }

  // The password holds a semicolon and a quote, characters with a meaning in connection strings,
  // so each test also opens the file through that quoting.
  DBUserGmail gmail_{Root(), "Example.com", "user1", "gmail;pass'word"};
};

GmailListedLabel GmailLabel(const std::string& id, const std::string& name,
                            const std::string& type = "user", const std::string& list = "show") {
  return {id, name, type, "show", list};
}

TEST_F(DBUserGmailTest, TheFileHoldsItsIndexesByName) {
  // The catalogue gives up the file first, so that the indexes are read from what was written to
  // disk.
  ASSERT_TRUE(gmail_.CloseDB());
  docdb::ConnectionString options;
  options.Filename = gmail_.DBFilePath();
  options.Password = "gmail;pass'word";
  options.Connection = docdb::ConnectionType::Shared;
  // A set, as the order in which the indexes are listed does not matter here.
  std::set<std::string> indexes;
  {
    docdb::ZoltDatabase db(options);
    for (const std::string& line : fixtures::IndexLines(db))
      indexes.insert(line);
  }
  // The thread index covers the label list as one key, while the message index has one key per
  // label. A thread with many long labels can therefore exceed the key limit where its messages do
  // not, which AFailedLabelRemovalChangesNothing uses.
  EXPECT_EQ(indexes, (std::set<std::string>{"BackupGmailLabel Label_id_index $.LabelId unique",
                                            "BackupGmailThread Thread_id_index $.ThreadId unique",
                                            "BackupGmailThread Thread_label_index $.LabelIds",
                                            "BackupGmailThread Thread_date_index $.InternalDate",
                                            "BackupGmailThread Thread_subject_index $.Subject",
                                            "BackupGmailMessage Message_id_index $.MsgID unique",
                                            "BackupGmailMessage Message_thread_index $.ThreadId",
                                            "BackupGmailMessage Message_label_index $.LabelIds[*]"}));
  // The domain was given as "Example.com" and appears in the path in lower case.
  EXPECT_TRUE(gmail_.DBFilePath().ends_with("example.com/user1/gmail/gmail.db9"))
      << gmail_.DBFilePath();
  // The block above has ended, so the direct connection is gone before the catalogue opens the
  // file again.
  ASSERT_TRUE(gmail_.OpenDB());
}

// The return value counts the labels written, so a second identical listing gives 0. A different
// type alone does not count as a change.
TEST_F(DBUserGmailTest, LabelsListedTwiceWriteNothingAndATypeChangeAloneIsNotWritten) {
  std::vector<GmailListedLabel> labels = {GmailLabel("INBOX", "INBOX", "system"),
                                          GmailLabel("Label_1", "Projects"),
                                          GmailLabel("Label_2", "Travel")};
  EXPECT_EQ(gmail_.InsertOrUpdateLabel(labels), 3);
  EXPECT_EQ(gmail_.InsertOrUpdateLabel(labels), 0);
  labels[1].Type = "system";
  EXPECT_EQ(gmail_.InsertOrUpdateLabel(labels), 0);
  labels[2].LabelListVisibility = "hide";
  labels[2].Name = "Trips";
  // Only Label_2 is written. Label_1 still differs in its type, as in the call before, and is
  // passed over again.
  EXPECT_EQ(gmail_.InsertOrUpdateLabel(labels), 1);
  std::vector<BackupGmailLabel> user = gmail_.GetLabels();
  ASSERT_EQ(user.size(), 2u) << "system labels are not the user's";
  EXPECT_EQ(user[0].Name, "Projects");
  EXPECT_EQ(user[0].Type, "user") << "the type-only change was not written";
  EXPECT_EQ(user[1].Name, "Trips");
  EXPECT_EQ(user[1].LabelListVisibility, "hide");
}

TEST_F(DBUserGmailTest, LabelNamesLoseTheCategoryPrefixAndUnknownIdsGiveNothing) {
  ASSERT_EQ(gmail_.InsertOrUpdateLabel({GmailLabel("CATEGORY_SOCIAL", "CATEGORY_SOCIAL", "system"),
                                        GmailLabel("Label_1", "Projects"),
                                        GmailLabel("Label_2", "CATEGORY_x\"quoted")}),
            3);
  // Of the five ids two are unknown, one of them shaped like a condition with a quote, and they
  // add no name. The prefix also goes from the name of a user label, not just from that of the
  // system category.
  Texts names =
      gmail_.GetLabelNames({"CATEGORY_SOCIAL", "Label_1", "Label_2", "nope", "x\" OR 1=1"});
  // The names are compared without regard to order but with repeats, so a name given twice would
  // fail.
  std::multiset<std::string> got(names.begin(), names.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"SOCIAL", "Projects", "x\"quoted"}));
  EXPECT_TRUE(gmail_.GetLabelNames({}).empty());
}

TEST_F(DBUserGmailTest, StoredMessagesAreFoundAndNotInsertedTwice) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000), GmailMsg("m2", "t1", {"INBOX"}, 2000)});
  // A second insert under a stored id is refused and leaves the row as it was: m1 stays in t1,
  // although the new message names t9.
  EXPECT_FALSE(gmail_.InsertGmailMessage(GmailMsg("m1", "t9", {"SPAM"}, 5)));
  EXPECT_EQ(gmail_.GetMessageByID("m1")->ThreadId, "t1");
  EXPECT_FALSE(gmail_.GetMessageByID("m3"));
  // The ids are asked for out of order and one is unknown. The last one starts with a stored id
  // followed by a quote, and must not be taken for m1.
  Texts found = gmail_.BatchExists({"m2", "m3", "m1", "m1\" OR 1=1"});
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), (std::set<std::string>{"m1", "m2"}));
  EXPECT_TRUE(gmail_.BatchExists({"m3"}).empty());
  // m1 is dated 1000 and m2 2000, so the messages of a thread read from the oldest to the newest.
  EXPECT_EQ(MessageIds(gmail_.GetMessages("t1")), (Texts{"m1", "m2"})) << "oldest first";
}

TEST_F(DBUserGmailTest, StoredIdsMatchIgnoringCaseAndAnswerInTheirStoredSpelling) {
  Store({GmailMsg("Msg1", "t1", {"INBOX"}, 1000)});
  // "MSG1" equals the stored "Msg1" when case is ignored, so the insert is refused and t2 stays
  // without messages.
  EXPECT_FALSE(gmail_.InsertGmailMessage(GmailMsg("MSG1", "t2", {}, 5)));
  EXPECT_TRUE(gmail_.GetMessages("t2").empty());
  // The answer gives the id as it is stored, not as it was asked for; a caller comparing the two
  // has to ignore case as well.
  EXPECT_EQ(gmail_.BatchExists({"msg1", "msg2"}), (Texts{"Msg1"}));
}

TEST_F(DBUserGmailTest, AThreadSeenAgainKeepsBothLabelSetsTakesTheNewMessageAndLosesItsMark) {
  Store({GmailMsg("m1", "t1", {"INBOX", "Label_1"}, 1000)});
  // Two rows are marked, the message and its thread.
  ASSERT_EQ(gmail_.MessagesDeleted({GmailEntry("m1", "t1")}), 2);
  ASSERT_EQ(Thread("t1")->IsDeleted, 1);
  // The new message is older than m1, yet it still replaces the date and the texts of the row:
  // what counts is that it came later, not its date.
  Store({GmailMsg("m2", "t1", {"Label_2", "INBOX"}, 900)});
  std::optional<BackupGmailThread> t = Thread("t1");
  ASSERT_TRUE(t);
  // The labels of the new message come first, then those of the old row that are not there yet.
  // {"Label_2", "INBOX"} and {"INBOX", "Label_1"} thus give three labels.
  EXPECT_EQ(GmailTexts(t->LabelIds), (Texts{"Label_2", "INBOX", "Label_1"}));
  EXPECT_EQ(t->InternalDate, 900);
  EXPECT_EQ(t->Subject, "subject m2");
  EXPECT_EQ(t->Snippet, "snippet m2");
  EXPECT_EQ(t->From, "from m2");
  EXPECT_EQ(t->IsDeleted, 0);
  EXPECT_EQ(AllThreads().size(), 1u);
}

TEST_F(DBUserGmailTest, AThreadHasAnAttachmentWhenAnyStoredMessageOfItHasOne) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000, {"a.pdf"}), GmailMsg("m3", "t3", {}, 1000)});
  // The message now standing for t1 has no attachment. The flag stays because m1, stored earlier,
  // has one, while t3 shows that the flag is not simply set for each thread.
  Store({GmailMsg("m2", "t1", {"INBOX"}, 2000)});
  EXPECT_TRUE(Thread("t1")->HasAttachment);
  EXPECT_FALSE(Thread("t3")->HasAttachment);
}

// The attachment comes neither with the first message nor with the one that finally stands for the
// thread. Looking at only the oldest or the newest message would miss it.
TEST_F(DBUserGmailTest, AThreadHasAnAttachmentWhenOnlyItsLastStoredMessageHasOne) {
  Store({GmailMsg("m1", "t1", {}, 1000), GmailMsg("m2", "t1", {}, 2000)});
  Store({GmailMsg("m3", "t1", {}, 3000, {"a.pdf"})});
  Store({GmailMsg("m4", "t1", {}, 4000)});
  EXPECT_TRUE(Thread("t1")->HasAttachment);
}

// One thread of a map written together with others: what is stored of it before, and the
// message that stands for it in the map.
struct GmailThreadShape {
  const char* thread;
  std::vector<BackupGmailMessage> stored;  // written, with their thread row, beforehand
  // This message goes to InsertThreads alone and is not inserted as a message by the test. For t2
  // the attachment is therefore known only from the map.
  BackupGmailMessage listed;
  bool has_attachment;
  // Expected labels in their exact order: those of the listed message first, then the older ones.
  Texts labels;
};

// Writes new threads and known ones in a single call and checks that no row picks up labels, dates
// or attachments of another. For t3 the stored m3a gives the attachment, m3b the label Label_1,
// and the listed m3c the date 30 and INBOX in front.
TEST_F(DBUserGmailTest, ThreadsWrittenInOneMapAnswerAsEachWrittenAlone) {
  const std::vector<GmailThreadShape> shapes = {
      {"t1", {}, GmailMsg("m1", "t1", {"INBOX"}, 10), false, {"INBOX"}},
      {"t2", {}, GmailMsg("m2", "t2", {}, 20, {"a.pdf"}), true, {}},
      {"t3",
       {GmailMsg("m3a", "t3", {}, 5, {"b.pdf"}), GmailMsg("m3b", "t3", {"Label_1"}, 6)},
       GmailMsg("m3c", "t3", {"INBOX"}, 30),
       true,
       {"INBOX", "Label_1"}},
      {"t4",
       {GmailMsg("m4a", "t4", {"Label_2"}, 7)},
       GmailMsg("m4b", "t4", {"Label_2", "INBOX"}, 40),
       false,
       {"Label_2", "INBOX"}},
      {"t5", {}, GmailMsg("m5", "t5", {}, 50), false, {}},
  };
  for (const GmailThreadShape& shape : shapes) {
    // A shape without stored messages is a thread the catalogue has not seen before the call.
    if (!shape.stored.empty())
      Store(shape.stored);
  }
  // A message stored without its thread row still counts for the thread's attachment.
  ASSERT_TRUE(gmail_.InsertGmailMessage(GmailMsg("m5x", "t5", {}, 1, {"c.pdf"})));
  std::map<std::string, BackupGmailMessage> map;
  for (const GmailThreadShape& shape : shapes)
    map[shape.thread] = shape.listed;
  ASSERT_EQ(gmail_.InsertThreads(map), static_cast<int32_t>(shapes.size()));
  for (const GmailThreadShape& shape : shapes) {
    std::optional<BackupGmailThread> t = Thread(shape.thread);
    ASSERT_TRUE(t) << shape.thread;
    // The table says false for t5 because neither its stored nor its listed messages have a file;
    // m5x, added separately above, is what makes it true.
    bool has_attachment = shape.has_attachment || std::string(shape.thread) == "t5";
    EXPECT_EQ(t->HasAttachment, has_attachment) << shape.thread;
    EXPECT_EQ(GmailTexts(t->LabelIds), shape.labels) << shape.thread;
    EXPECT_EQ(t->InternalDate, shape.listed.InternalDate) << shape.thread;
  }
  EXPECT_EQ(AllThreads().size(), shapes.size());
}

// std::map tells "T1" from "t1", but the catalogue does not, so the second key of a pair has to
// find the row the first one has just written. Capitals sort first: T1 is merged before t1 and T9
// before t9.
TEST_F(DBUserGmailTest, TwoKeysOfOneMapNamingOneThreadIgnoringCaseMakeOneRow) {
  Store({GmailMsg("m1", "t1", {"Label_1"}, 10, {"a.pdf"})});
  std::map<std::string, BackupGmailMessage> map = {
      {"T1", GmailMsg("m2", "T1", {"INBOX"}, 20)},
      {"t1", GmailMsg("m3", "t1", {"Label_2"}, 30)},
      {"T9", GmailMsg("m4", "T9", {"Label_3"}, 40)},
      {"t9", GmailMsg("m5", "t9", {"INBOX"}, 50)},
  };
  // The count is of the entries handled, not of the rows they end up in: four keys make two rows.
  ASSERT_EQ(gmail_.InsertThreads(map), 4);
  std::vector<BackupGmailThread> all = AllThreads();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ThreadId, "t9");
  EXPECT_EQ(GmailTexts(all[0].LabelIds), (Texts{"INBOX", "Label_3"}));
  EXPECT_FALSE(all[0].HasAttachment);
  EXPECT_EQ(all[1].ThreadId, "t1");
  // T1 turns Label_1 into INBOX, Label_1, and t1 then puts Label_2 in front. The spelling and the
  // date 30 come from t1, the last one written.
  EXPECT_EQ(GmailTexts(all[1].LabelIds), (Texts{"Label_2", "INBOX", "Label_1"}));
  EXPECT_TRUE(all[1].HasAttachment);
}

TEST_F(DBUserGmailTest, AnEmptyThreadMapWritesNothing) {
  // 0 means there was nothing to write; a failure would give -1.
  EXPECT_EQ(gmail_.InsertThreads({}), 0);
  EXPECT_TRUE(AllThreads().empty());
}

TEST_F(DBUserGmailTest, LabelsAddedToAnUnknownMessageChangeNothing) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000)});
  // Neither an unknown message nor an entry without labels is a failure: the call succeeds and
  // both rows stay as they were.
  EXPECT_TRUE(gmail_.LabelAdded({GmailEntry("m9", "t9", {"Label_1"}), GmailEntry("m1", "t1", {})}));
  EXPECT_EQ(MessageLabels("m1"), (std::set<std::string>{"INBOX"}));
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX"}));
  EXPECT_TRUE(gmail_.LabelAdded({GmailEntry("m1", "t1", {"Label_1", "INBOX"})}));
  EXPECT_EQ(MessageLabels("m1"), (std::set<std::string>{"INBOX", "Label_1"}));
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX", "Label_1"}));
}

TEST_F(DBUserGmailTest, ARemovedLabelLeavesTheThreadOnlyWithItsLastMessage) {
  Store(
      {GmailMsg("m1", "t1", {"INBOX", "Label_1"}, 1000), GmailMsg("m2", "t1", {"Label_1"}, 2000)});
  // m2 still carries Label_1, so the thread keeps it. Only the second removal, from m2, takes it
  // off the thread as well.
  EXPECT_TRUE(gmail_.LabelRemoved({GmailEntry("m1", "t1", {"Label_1"})}));
  EXPECT_EQ(MessageLabels("m1"), (std::set<std::string>{"INBOX"}));
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX", "Label_1"}));
  EXPECT_TRUE(gmail_.LabelRemoved({GmailEntry("m2", "t1", {"Label_1"})}));
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX"}));
  // With no message left that carries the label, the listing by it no longer shows the thread.
  EXPECT_TRUE(ThreadIds("Label_1", "", "", "").empty());
}

TEST_F(DBUserGmailTest, DeletingOneMessageOfThreeMarksItAndItsThreadAtTheTimeOfDeletion) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000), GmailMsg("m2", "t1", {"INBOX"}, 2000),
         GmailMsg("m3", "t1", {"INBOX"}, 3000)});
  // The two clock readings enclose the call, so the date written must lie between them, whatever
  // time the test runs at.
  int64_t before = GmailNowMs();
  EXPECT_EQ(gmail_.MessagesDeleted({GmailEntry("m2", "t1")}), 2);
  int64_t after = GmailNowMs();
  std::optional<BackupGmailMessage> m2 = gmail_.GetMessageByID("m2");
  std::optional<BackupGmailThread> t1 = Thread("t1");
  ASSERT_TRUE(m2 && t1) << "rows stay";
  EXPECT_EQ(m2->IsDeleted, 1);
  EXPECT_EQ(t1->IsDeleted, 1);
  // The message and its thread get one and the same time, not two readings of the clock.
  EXPECT_EQ(m2->InternalDate, t1->InternalDate);
  EXPECT_GE(m2->InternalDate, before);
  EXPECT_LE(m2->InternalDate, after);
  // The other messages of the thread keep both their mark and their date, although the thread
  // itself now counts as deleted.
  for (const char* other : {"m1", "m3"}) {
    EXPECT_EQ(gmail_.GetMessageByID(other)->IsDeleted, 0) << other;
  }
  EXPECT_EQ(gmail_.GetMessageByID("m1")->InternalDate, 1000);
  EXPECT_EQ(gmail_.GetMessageByID("m3")->InternalDate, 3000);
  EXPECT_EQ(ThreadIds("INBOX", "", "", ""), (Texts{"t1"})) << "a marked thread stays listed";
}

TEST_F(DBUserGmailTest, IdsWithQuotesMatchExactly) {
  // The id holds both kinds of quote, and its beginning up to the space is close to the stored
  // m"1. A comparison that stopped at a quote or treated the rest as a condition would mark other
  // rows too.
  const std::string odd = "m\"1' OR 1=1";
  Store({GmailMsg(odd, "t\"1", {"INBOX"}, 1000), GmailMsg("m2", "t2", {"INBOX"}, 2000),
         GmailMsg("m\"1", "t3", {"INBOX"}, 3000)});
  EXPECT_EQ(gmail_.MessagesDeleted({GmailEntry(odd, "t\"1")}), 2);
  EXPECT_EQ(gmail_.GetMessageByID(odd)->IsDeleted, 1);
  for (const char* other : {"m2", "m\"1"}) {
    EXPECT_EQ(gmail_.GetMessageByID(other)->IsDeleted, 0) << other;
  }
  EXPECT_EQ(Thread("t2")->IsDeleted, 0);
  EXPECT_EQ(Thread("t3")->IsDeleted, 0);
  // Here the ids are those of stored rows with a condition added. They are compared whole, match
  // nothing, and t2 gains no label.
  EXPECT_TRUE(gmail_.LabelAdded({GmailEntry("m2\" OR 1=1", "t2\" OR 1=1", {"X"})}));
  EXPECT_EQ(ThreadLabels("t2"), (std::set<std::string>{"INBOX"}));
}

TEST_F(DBUserGmailTest, KeywordsMatchSubjectsLiterally) {
  BackupGmailMessage odd = GmailMsg("m1", "t1", {"INBOX"}, 1000);
  // The subject contains the keyword searched for below, quote and condition included, so it must
  // be found as plain text.
  odd.Subject = "Re: x\" OR 1=1 plans";
  Store({odd, GmailMsg("m2", "t2", {"INBOX"}, 2000)});
  EXPECT_EQ(ThreadIds("", "", "", "x\" OR 1=1"), (Texts{"t1"}));
  EXPECT_EQ(ThreadIds("", "", "", "SUBJECT M2"), (Texts{"t2"}))
      << "the file's collation ignores case";
  // If this keyword were read as part of the query, it would match both threads; as text it is in
  // neither subject.
  EXPECT_TRUE(ThreadIds("", "", "", "') OR true OR ('").empty());
  // Label and keyword apply together: both threads carry INBOX, but only t1 has the word in its
  // subject.
  EXPECT_EQ(ThreadIds("INBOX", "", "", "plans"), (Texts{"t1"}));
}

// The page count tells two empty results apart: 0 when no message carries the label, and 1 when
// the label exists but nothing fits the other filters.
TEST_F(DBUserGmailTest, ALabelNoMessageCarriesGivesNoPageWithoutQueryingThreads) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000)});
  EXPECT_TRUE(gmail_.GetThreads("Label_none", "", "", "", 1).empty());
  EXPECT_EQ(gmail_.GetThreadsPages("Label_none", "", "", ""), 0);
  EXPECT_EQ(gmail_.GetThreadsPages("INBOX", "", "", "no such subject"), 1)
      << "the query ran and found nothing";
  EXPECT_EQ(gmail_.GetThreadsPages("", "", "", ""), 1);
}

TEST_F(DBUserGmailTest, APageCountByLabelCountsOnlyStoredThreads) {
  std::vector<BackupGmailMessage> messages;
  // The dates run from 0 to 14, so t0 is the oldest thread and the one to move to a second page.
  for (int i = 0; i < 15; ++i)
    messages.push_back(GmailMsg("m" + std::to_string(i), "t" + std::to_string(i), {"INBOX"}, i));
  Store(messages);
  // Sixteen messages now carry INBOX but only fifteen threads have a row. Counting threads through
  // the messages would give two pages, the second one empty.
  ASSERT_TRUE(gmail_.InsertGmailMessage(GmailMsg("m99", "t99", {"INBOX"}, 99)))
      << "a message whose thread row is not written";
  EXPECT_EQ(gmail_.GetThreadsPages("INBOX", "", "", ""), 1);
  EXPECT_EQ(gmail_.GetThreads("INBOX", "", "", "", 1).size(), 15u);
  ASSERT_TRUE(gmail_.InsertGmailMessage(GmailMsg("m15", "t15", {"INBOX"}, 15)));
  // With its row written, t15 is the sixteenth thread. It goes to the front as the newest and
  // pushes t0 to page 2.
  ASSERT_EQ(gmail_.InsertThreads({{"t15", GmailMsg("m15", "t15", {"INBOX"}, 15)}}), 1);
  EXPECT_EQ(gmail_.GetThreadsPages("INBOX", "", "", ""), 2);
  EXPECT_EQ(ThreadIds("INBOX", "", "", "", 2), (Texts{"t0"}));
}

// Pages count from 1. Zero and negative numbers give an empty list instead of a failure, and the
// call still leaves its trace line.
TEST_F(DBUserGmailTest, PagesBelowOneGiveNothing) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000)});
  fixtures::SysLogCapture log;
  EXPECT_TRUE(gmail_.GetThreads("", "", "", "", 0).empty());
  EXPECT_TRUE(gmail_.GetThreads("INBOX", "", "", "", -3).empty());
  EXPECT_NE(log.Text().find("trace|GetThreads: labelid = INBOX; keyword = ; date range =  - ;"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(ThreadIds("", "", "", "", 1), (Texts{"t1"}));
}

// Where many dates are equal, sorting by date alone leaves the order open, and a thread could come
// on two pages while another is on none. Ninety threads share the date 5000 here, enough to fill
// six pages.
TEST_F(DBUserGmailTest, EveryThreadIsOnExactlyOnePageWhenManyShareOneDate) {
  std::vector<BackupGmailMessage> messages;
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    messages.push_back(GmailMsg("m" + n, "t" + n, {"INBOX"}, i < 90 ? 5000 : 6000 + i));
  }
  Store(messages);
  int pages = gmail_.GetThreadsPages("INBOX", "", "", "");
  // 100 threads at 15 to a page make six full pages and one of 10.
  ASSERT_EQ(pages, 7);
  // Keeps repeats, so that its size and the number of different ids can both be checked against
  // 100. A thread shown twice in place of a missing one passes the first check but not the second.
  std::multiset<std::string> seen;
  // Starts at the greatest value so the first row passes, and is carried over from page to page so
  // that the order also holds across page breaks.
  int64_t last = INT64_MAX;
  for (int page = 1; page <= pages; ++page) {
    std::vector<BackupGmailThread> rows = gmail_.GetThreads("INBOX", "", "", "", page);
    EXPECT_EQ(rows.size(), page < pages ? 15u : 10u);
    for (const BackupGmailThread& t : rows) {
      seen.insert(*t.ThreadId);
      EXPECT_LE(t.InternalDate, last) << "newest first";
      last = t.InternalDate;
    }
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 100u) << "each thread once";
}

// One pair of bounds as a user would type them, with the threads it must give. An empty or
// unreadable text means that side has no bound.
struct GmailDateCase {
  const char* from;
  const char* to;
  Texts threads;  // newest first
};

// Threads at local times: t0 2024-04-30 23:59:59, t1 2024-05-01 00:00, t2 12:00, t3 23:59:30,
// t4 2024-05-02 00:00.
const GmailDateCase kGmailDateCases[] = {
    {"2024-05-01", "2024-05-01", {"t3", "t2", "t1"}},
    {"", "2024-05-01", {"t3", "t2", "t1", "t0"}},
    {"not a date", "2024-05-01", {"t3", "t2", "t1", "t0"}},
    {"2024-05-01T12:00:00", "", {"t4", "t3", "t2"}},
    {"2024-05-01 12:00", "2024-05-01 23:00", {"t2"}},
    {"2024-05-01T00:00", "2024-05-01T12:00:00", {"t2", "t1"}},
    {"2024-05-02", "garbage", {"t4"}},
    {"", "", {"t4", "t3", "t2", "t1", "t0"}},
    {"2024-13-45", "", {"t4", "t3", "t2", "t1", "t0"}},
};

// The same readings and expectations are used in three zones. A bound read as UTC would pass in
// the first zone and fail in the others, as their midnight lies hours away.
TEST_F(DBUserGmailTest, DateBoundsAreLocalAndAToDateAloneTakesTheWholeDay) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    test_support::ScopedTimeZone scope(zone);
    SCOPED_TRACE(zone);
    // A catalogue of its own for each zone. The name uses the second letter, as America and Asia
    // share the first: the codes are 84, 109 and 115.
    DBUserGmail gmail(Root(), "Example.com", std::string("zone") + std::to_string(zone[1]), "");
    ASSERT_TRUE(gmail.OpenDB()) << gmail.LastErrorMsg();
    // Computed inside the loop, since the same reading is a different number of milliseconds in
    // each zone.
    const int64_t dates[] = {GmailLocalMs(2024, 4, 30, 23, 59, 59),
                             GmailLocalMs(2024, 5, 1, 0, 0, 0), GmailLocalMs(2024, 5, 1, 12, 0, 0),
                             GmailLocalMs(2024, 5, 1, 23, 59, 30),
                             GmailLocalMs(2024, 5, 2, 0, 0, 0)};
    std::map<std::string, BackupGmailMessage> threads;
    for (int i = 0; i < 5; ++i) {
      std::string n = std::to_string(i);
      threads["t" + n] = GmailMsg("m" + n, "t" + n, {"INBOX"}, dates[i]);
      // The messages are needed as well as the thread rows, because the listing by INBOX looks for
      // messages that carry the label.
      ASSERT_TRUE(gmail.InsertGmailMessage(threads["t" + n]));
    }
    ASSERT_EQ(gmail.InsertThreads(threads), 5);
    // As an upper bound, "2024-05-01" takes t3 at 23:59:30 but not t4 at the following midnight,
    // while "2024-05-01 23:00" stops before t3. Bounds include their own moment: t2 at 12:00 is
    // given both from and up to 12:00.
    for (const GmailDateCase& c : kGmailDateCases) {
      Texts got;
      for (const BackupGmailThread& t : gmail.GetThreads("INBOX", c.from, c.to, "", 1))
        got.push_back(*t.ThreadId);
      EXPECT_EQ(got, c.threads) << c.from << " - " << c.to;
      EXPECT_EQ(gmail.GetThreadsPages("", c.from, c.to, ""), 1);
    }
    gmail.CloseDB();
  }
}

TEST_F(DBUserGmailTest, ARestoreSelectionOfALabelAndItsThreadGivesEachMessageOnceOldestFirst) {
  Store({GmailMsg("m1", "t1", {"Label_1"}, 3000), GmailMsg("m2", "t1", {"INBOX"}, 1000),
         GmailMsg("m3", "t2", {"Label_1", "INBOX"}, 2000), GmailMsg("m4", "t3", {"SPAM"}, 500),
         GmailMsg("m5", "t4", {"INBOX"}, 2000)});
  // m4 is marked so that the selection of everything below can show that deleted messages are
  // restored too.
  ASSERT_EQ(gmail_.MessagesDeleted({GmailEntry("m4", "t3")}), 2);
  RestoreSelection selection;
  selection.Groups = GmailList({"Label_1", "INBOX"});
  // m1 is reached through Label_1 and through t1, and m2 through INBOX and t1, yet each comes
  // once. The unknown t9 adds nothing.
  selection.Items = GmailList({"t1", "t9"});
  EXPECT_EQ(MessageIds(gmail_.GetRestoreMessages(selection)), (Texts{"m2", "m3", "m5", "m1"}))
      << "equal dates keep the order gathered: Label_1 before INBOX";
  EXPECT_EQ(gmail_.GetRestoreMessageCount(selection), 4);
  // With no labels left, only the messages of t1 remain, still sorted by date.
  selection.Groups = GmailList({});
  EXPECT_EQ(MessageIds(gmail_.GetRestoreMessages(selection)), (Texts{"m2", "m1"}));
  EXPECT_EQ(gmail_.GetRestoreMessageCount(selection), 2);
  // IsAll overrides the narrower selection that is still set: all five messages count, among them
  // m4, which neither the labels nor the threads had chosen.
  selection.IsAll = true;
  EXPECT_EQ(gmail_.GetRestoreMessageCount(selection), 5) << "marked messages count";
  EXPECT_EQ(gmail_.GetRestoreMessages(selection).size(), 5u);
  // A selection that is present but names nothing is valid and gives 0, unlike the absent one,
  // which gives -1.
  EXPECT_EQ(gmail_.GetRestoreMessageCount(RestoreSelection()), 0);
}

TEST_F(DBUserGmailTest, RestoreMessagesOfOneDateComeInTheOrderOfTheSelectedLabels) {
  Store({GmailMsg("m1", "t1", {"Label_1"}, 2000), GmailMsg("m2", "t2", {"INBOX"}, 2000),
         GmailMsg("m3", "t3", {"Label_1", "INBOX"}, 2000), GmailMsg("m4", "t4", {"SPAM"}, 2000),
         GmailMsg("m5", "t5", {"Label_2"}, 1000), GmailMsg("m6", "t6", {"Label_1"}, 3000)});
  RestoreSelection selection;
  // Spelled differently from the stored labels on purpose, and listed in another order than the
  // messages were stored in.
  selection.Groups = GmailList({"inbox", "Label_2", "LABEL_1"});
  selection.Items = GmailList({"t4"});
  // The date decides first, which puts m5 in front and m6 at the end. Among the four rows of 2000,
  // INBOX gives m2 and m3, Label_1 adds m1, and the thread t4 adds m4 last. m3 carries both labels
  // and keeps the place of the first.
  EXPECT_EQ(MessageIds(gmail_.GetRestoreMessages(selection)),
            (Texts{"m5", "m2", "m3", "m1", "m4", "m6"}))
      << "labels compare ignoring case; on one date INBOX's rows, then Label_1's, then threads'";
  EXPECT_EQ(gmail_.GetRestoreMessageCount(selection), 6);
  // Turning the labels round changes the order within the date 2000: now Label_1 gives m1 and m3
  // before INBOX adds m2. m4 and m5 are no longer selected.
  selection.Groups = GmailList({"Label_1", "INBOX"});
  selection.Items = GmailList({});
  EXPECT_EQ(MessageIds(gmail_.GetRestoreMessages(selection)), (Texts{"m1", "m3", "m2", "m6"}));
  EXPECT_EQ(gmail_.GetRestoreMessageCount(selection), 4);
}

// An absent selection is refused with -1, and the message is both logged as an error and kept for
// LastErrorMsg. The trace line names no type after the colon, since there is no object to
// describe.
TEST_F(DBUserGmailTest, AnAbsentRestoreSelectionIsAnArgumentError) {
  fixtures::SysLogCapture log;
  EXPECT_EQ(gmail_.GetRestoreMessageCount(std::nullopt), -1);
  EXPECT_NE(gmail_.LastErrorMsg().find("selection"), std::string::npos) << gmail_.LastErrorMsg();
  EXPECT_NE(log.Text().find("error|Value cannot be null. (Parameter 'selection')"),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("trace|GetRestoreMessageCount: \n"), std::string::npos) << log.Text();
}

// A write that fails on its second row: the first row is rolled back, the failure logged.
TEST_F(DBUserGmailTest, AFailedWriteChangesNothing) {
  const std::string too_long(1100, 'x');  // longer than an index key may be
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000)});
  {
    fixtures::SysLogCapture log;
    // The first label alone would be accepted. That GetLabels is empty afterwards shows it was
    // written in the same transaction as the failing one.
    EXPECT_EQ(gmail_.InsertOrUpdateLabel({GmailLabel("Label_1", "A"), GmailLabel(too_long, "B")}),
              -1);
    EXPECT_NE(log.Text().find("trace|InsertOrUpdateLabel: vector(Count=2)"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("error|Index key must be less than"), std::string::npos);
    EXPECT_TRUE(gmail_.GetLabels().empty());
  }
  {
    fixtures::SysLogCapture log;
    // The map is walked by key, so "a" with the valid thread t1 comes before "b". The merge of
    // Label_9 into t1 is therefore what has to be undone.
    std::map<std::string, BackupGmailMessage> threads = {
        {"a", GmailMsg("m1", "t1", {"Label_9"}, 1000)},
        {"b", GmailMsg("m2", too_long, {"INBOX"}, 2000)}};
    EXPECT_EQ(gmail_.InsertThreads(threads), -1);
    EXPECT_NE(log.Text().find("trace|InsertThreads: map(Count=2)"), std::string::npos)
        << log.Text();
    EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX"}));
    EXPECT_EQ(AllThreads().size(), 1u);
  }
  {
    fixtures::SysLogCapture log;
    // Both entries name the same message, so the first label is already added when the second, too
    // long for the index, fails. Neither the message nor its thread may keep it.
    EXPECT_FALSE(gmail_.LabelAdded(
        {GmailEntry("m1", "t1", {"Label_2"}), GmailEntry("m1", "t1", {too_long})}));
    EXPECT_NE(log.Text().find("trace|LabelAdded: vector(Count=2)"), std::string::npos)
        << log.Text();
    EXPECT_EQ(MessageLabels("m1"), (std::set<std::string>{"INBOX"}));
    EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX"}));
  }
}

// A label removal whose second entry fails rolls the first one back too: the thread of the second
// entry, rebuilt from its two messages, would carry a label list longer than an index key may be.
TEST_F(DBUserGmailTest, AFailedLabelRemovalChangesNothing) {
  // One label of 601 characters fits into an index key, but a list of two such labels does not.
  const std::string half(600, 'y');
  // m3 stands for t2, so the thread row holds only the label ending in "b" and can be stored; the
  // one ending in "a" is on m2 alone.
  Store({GmailMsg("m1", "t1", {"INBOX", "Label_1"}, 1000), GmailMsg("m2", "t2", {half + "a"}, 2000),
         GmailMsg("m3", "t2", {half + "b"}, 3000)});
  fixtures::SysLogCapture log;
  // m3 does not carry Label_9, but the removal still rebuilds the list of t2 from both messages,
  // and with two long labels it exceeds the key limit. By then Label_1 has already been taken off
  // m1.
  EXPECT_FALSE(gmail_.LabelRemoved(
      {GmailEntry("m1", "t1", {"Label_1"}), GmailEntry("m3", "t2", {"Label_9"})}));
  EXPECT_NE(log.Text().find("error|Index key must be less than"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("trace|LabelRemoved: vector(Count=2)"), std::string::npos)
      << log.Text();
  EXPECT_EQ(MessageLabels("m1"), (std::set<std::string>{"INBOX", "Label_1"}));
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX", "Label_1"}));
  EXPECT_EQ(ThreadLabels("t2"), (std::set<std::string>{half + "b"}));
  // The same first entry succeeds on its own, so the rollback has left no transaction open that
  // would block later writes.
  EXPECT_TRUE(gmail_.LabelRemoved({GmailEntry("m1", "t1", {"Label_1"})}))
      << "the file takes writes";
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX"}));
}

// Every operation on a catalogue that is not open: its default and its log lines.
struct GmailFailureCase {
  const char* name;
  // Counts, flags and lists are all turned into text, so that operations with different return
  // types fit into one table.
  std::function<std::string(DBUserGmail&)> run;  // the result as text
  const char* result;
  const char* trace;  // the extra Trace line; "" for none
};

// The selection names a label, so the call has something to look up and does not end early with a
// valid 0.
RestoreSelection GmailLabelSelection() {
  RestoreSelection selection;
  selection.Groups = GmailList({"INBOX"});
  return selection;
}

std::string GmailCount(int32_t n) {
  return std::to_string(n);
}

// Methods that return a count of rows written answer -1 on failure, lists come back empty, flags
// are false, and GetThreadsPages gives 0. The trace texts ending in a line break fix the end of
// the line as well: BatchExists, for one, logs no number of elements.
const GmailFailureCase kGmailFailureCases[] = {
    {"InsertOrUpdateLabel",
     [](DBUserGmail& g) { return GmailCount(g.InsertOrUpdateLabel({GmailLabel("L", "n")})); }, "-1",
     "trace|InsertOrUpdateLabel: vector(Count=1)"},
    {"InsertThreads",
     [](DBUserGmail& g) {
       return GmailCount(g.InsertThreads({{"t", GmailMsg("m", "t", {}, 1)}}));
     },
     "-1", "trace|InsertThreads: map(Count=1)"},
    {"BatchExists",
     [](DBUserGmail& g) { return GmailCount(static_cast<int32_t>(g.BatchExists({"m"}).size())); },
     "0", "trace|BatchExists: vector\n"},
    {"InsertGmailMessage",
     [](DBUserGmail& g) {
       return std::string(g.InsertGmailMessage(GmailMsg("m", "t", {}, 1)) ? "true" : "false");
     },
     "false", "trace|InsertGmailMessage: BackupGmailMessage"},
    {"LabelAdded",
     [](DBUserGmail& g) {
       return std::string(g.LabelAdded({GmailEntry("m", "t", {"L"})}) ? "true" : "false");
     },
     "false", "trace|LabelAdded: vector(Count=1)"},
    {"LabelRemoved",
     [](DBUserGmail& g) {
       return std::string(g.LabelRemoved({GmailEntry("m", "t", {"L"})}) ? "true" : "false");
     },
     "false", "trace|LabelRemoved: vector(Count=1)"},
    {"MessagesDeleted",
     [](DBUserGmail& g) { return GmailCount(g.MessagesDeleted({GmailEntry("m", "t")})); }, "-1",
     "trace|MessagesDeleted: vector(Count=1)"},
    {"GetLabels",
     [](DBUserGmail& g) { return GmailCount(static_cast<int32_t>(g.GetLabels().size())); }, "0",
     ""},
    {"GetLabelNames",
     [](DBUserGmail& g) { return GmailCount(static_cast<int32_t>(g.GetLabelNames({"L"}).size())); },
     "0", ""},
    {"GetThreads",
     [](DBUserGmail& g) {
       return GmailCount(static_cast<int32_t>(g.GetThreads("L", "a", "b", "k", 1).size()));
     },
     "0", "trace|GetThreads: labelid = L; keyword = k; date range = a - b;"},
    {"GetThreadsPages",
     [](DBUserGmail& g) { return GmailCount(g.GetThreadsPages("L", "a", "b", "k")); }, "0",
     "trace|GetThreadsPages: labelid = L; keyword = k; date range = a - b;"},
    {"GetMessages",
     [](DBUserGmail& g) { return GmailCount(static_cast<int32_t>(g.GetMessages("t").size())); },
     "0", "trace|GetMessages threadid = t \n"},
    {"GetMessageByID",
     [](DBUserGmail& g) {
       std::optional<BackupGmailMessage> m = g.GetMessageByID("m");
       // Tells three answers apart. A failure gives a message object without an id, "empty",
       // whereas an unknown id in an open catalogue gives no object at all.
       return std::string(!m ? "none" : m->MsgID ? "filled" : "empty");
     },
     "empty", "trace|GetMessageByID msgID = m \n"},
    {"GetRestoreMessageCount",
     [](DBUserGmail& g) { return GmailCount(g.GetRestoreMessageCount(GmailLabelSelection())); },
     "-1", "trace|GetRestoreMessageCount: RestoreSelection"},
};

TEST_F(DBUserGmailTest, FailuresAnswerTheirDefaultsAndLogTheirLines) {
  for (const GmailFailureCase& c : kGmailFailureCases) {
    SCOPED_TRACE(c.name);
    // Never opened, and new for each case, so that a message kept by one operation cannot show up
    // in the check of the next.
    DBUserGmail closed(Root(), "Example.com", "closed", "");
    fixtures::SysLogCapture log;
    EXPECT_EQ(c.run(closed), c.result);
    std::string text = log.Text();
    EXPECT_NE(text.find("error|The Gmail catalogue is not open"), std::string::npos) << text;
    EXPECT_NE(text.find("logic_error: The Gmail catalogue is not open"), std::string::npos) << text;
    if (*c.trace != '\0') {
      EXPECT_NE(text.find(c.trace), std::string::npos) << text;
    }
    // Of the operations in this table, only this one leaves its message in LastErrorMsg; after the
    // others it must be empty, and the log is where the failure can be seen.
    bool keeps = std::string(c.name) == "GetRestoreMessageCount";
    EXPECT_EQ(closed.LastErrorMsg().empty(), !keeps) << closed.LastErrorMsg();
  }
}

// This read differs from the table above: its failure is logged at trace level alone. A caller
// that gets an empty list has to look at LastErrorMsg to tell a failure from an empty selection.
TEST_F(DBUserGmailTest, AFailedRestoreReadLogsOnlyAtTraceAndKeepsTheMessage) {
  DBUserGmail closed(Root(), "Example.com", "closed", "");
  fixtures::SysLogCapture log;
  EXPECT_TRUE(closed.GetRestoreMessages(GmailLabelSelection()).empty());
  EXPECT_EQ(log.Text().find("error|"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("trace|"), std::string::npos) << log.Text();
  EXPECT_NE(closed.LastErrorMsg().find("not open"), std::string::npos);
}

// A group of a backup run: thread rows, then one row per message not stored yet, all in one
// transaction; a failing row takes the whole group back, its thread rows too.
TEST_F(DBUserGmailTest, MessageGroupWritesNewRowsOnceOrNothing) {
  Store({GmailMsg("m1", "t1", {"INBOX"}, 1000)});
  // m1 is already stored and m3 is listed twice, so of four messages two are new.
  std::vector<BackupGmailMessage> group = {
      GmailMsg("m1", "t1", {"INBOX"}, 1000), GmailMsg("m2", "t1", {"Label_2"}, 2000),
      GmailMsg("m3", "t3", {"INBOX"}, 3000, {"a.pdf (1 KB)"}), GmailMsg("m3", "t3", {}, 3000)};
  // The rows for t1 and t3 are given by m2 and by the first m3, the one with an attachment.
  std::map<std::string, BackupGmailMessage> threads = {{"t1", group[1]}, {"t3", group[2]}};
  // Counts the messages inserted, not the thread rows: m2 and one m3.
  EXPECT_EQ(gmail_.InsertMessageGroup(threads, group), 2);
  EXPECT_EQ(MessageIds(gmail_.GetMessages("t1")), (Texts{"m1", "m2"}));
  EXPECT_EQ(MessageIds(gmail_.GetMessages("t3")), (Texts{"m3"}));
  // The thread row is merged as InsertThreads does it, so INBOX from the earlier row stays beside
  // the new Label_2.
  EXPECT_EQ(ThreadLabels("t1"), (std::set<std::string>{"INBOX", "Label_2"}));
  ASSERT_TRUE(Thread("t3"));
  EXPECT_TRUE(Thread("t3")->HasAttachment);

  const std::string too_long(1100, 'x');  // longer than an index key may be
  // m4 and the row of t4 are valid. m5 fails because its thread id is too long for the index on
  // the messages' ThreadId.
  std::vector<BackupGmailMessage> failing = {GmailMsg("m4", "t4", {}, 4000),
                                             GmailMsg("m5", too_long, {}, 5000)};
  EXPECT_EQ(gmail_.InsertMessageGroup({{"t4", failing[0]}}, failing), -1);
  // m4 is gone although nothing was wrong with it, and so is the row of t4, which the group writes
  // before its messages.
  EXPECT_TRUE(gmail_.BatchExists({"m4", "m5"}).empty());
  EXPECT_FALSE(Thread("t4"));
  // An empty group is not a failure and gives 0.
  EXPECT_EQ(gmail_.InsertMessageGroup({}, {}), 0);
}

}  // namespace
}  // namespace catalogue
