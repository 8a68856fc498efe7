// Random runs of a backup's writes (new messages with their thread rows, labels added and
// removed, deletions) through the Gmail catalogue and through a small model of it; after every
// step the thread pages (by label, keyword and date range), the messages of every thread and
// random restore selections must agree with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/db_user_gmail.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace catalogue {
namespace {

using Labels = std::vector<std::string>;

// RandomLabels walks this list in order, and CompareAll adds "" and "Label_none" to a copy of it,
// so a listing is drawn from eight labels.
const Labels kModelLabels = {"INBOX", "SPAM", "Label_1", "Label_2", "Label_3", "CATEGORY_SOCIAL"};
// Chosen against the keywords of CompareAll: "report" finds the first and the last subject, "beta"
// the second and the last, and "gamma" is found by neither.
const std::vector<std::string> kModelSubjects = {"alpha report", "beta plan", "gamma",
                                                 "report on beta"};

struct ModelMessage {
  std::string thread;
  Labels labels;
  int64_t date = 0;
  int32_t deleted = 0;
  bool attachment = false;
  std::string subject;
  // Position in the order of insertion, counted from 1. It breaks ties between messages of equal
  // date in CompareMessages.
  int uid = 0;
};

// The expected thread row. Its labels are kept apart from those of its messages because the two
// can differ: a row takes only the labels of the message that stood for it in a batch, plus those
// it had before.
struct ModelThread {
  Labels labels;
  int64_t date = 0;
  int32_t deleted = 0;
  bool attachment = false;
  std::string subject;
  int uid = 0;
};

// Appends the labels that are not there yet and leaves the existing order alone, so a list without
// repeats stays without them. {"INBOX"} joined with {"SPAM", "INBOX"} gives {"INBOX", "SPAM"}.
void ModelUnion(Labels& into, const Labels& more) {
  for (const std::string& l : more) {
    if (std::find(into.begin(), into.end(), l) == into.end())
      into.push_back(l);
  }
}

Labels ModelTexts(const TextList& list) {
  Labels texts;
  for (const OptionalText& t : list.value_or(std::vector<OptionalText>()))
    texts.push_back(t.value_or("<none>"));
  return texts;
}

// Drops order and repeats, which is why CompareListing checks the number of labels separately.
std::set<std::string> ModelSet(const Labels& labels) {
  return {labels.begin(), labels.end()};
}

// The result holds a list even when there are no labels, so NewMessages can dereference
// Attachments without checking it.
TextList ModelList(const Labels& labels) {
  return std::vector<OptionalText>(labels.begin(), labels.end());
}

// Each step method applies one random write to the catalogue and the same change to messages_ and
// threads_; the Compare methods then read both sides. The ASSERT macros in these methods only
// leave the method they stand in, so the test body has to look for failures itself.
class DBUserGmailModelTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { ASSERT_TRUE(gmail_.OpenDB()) << gmail_.LastErrorMsg(); }
  void TearDown() override { gmail_.CloseDB(); }

  // Takes each label with a chance of one in three until the limit is reached. The result may be
  // empty, has no repeats and keeps the order of kModelLabels.
  Labels RandomLabels(size_t most) {
    Labels labels;
    for (const std::string& l : kModelLabels) {
      if (labels.size() < most && Pick(3) == 0)
        labels.push_back(l);
    }
    return labels;
  }
  // Gives 0 to n - 1. n must be at least 1, as the distribution needs a lower bound no greater
  // than its upper one; callers that pick from a map therefore make sure it is not empty.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string AnyMessage() {
    auto it = messages_.begin();
    std::advance(it, Pick(static_cast<int>(messages_.size())));
    return it->first;
  }
  std::string AnyThread() {
    auto it = threads_.begin();
    std::advance(it, Pick(static_cast<int>(threads_.size())));
    return it->first;
  }

  // Stores one to three messages and then writes the thread rows from a map with one message per
  // thread. The model follows the same two stages, since a thread's attachment flag depends on the
  // messages already stored.
  void NewMessages() {
    std::map<std::string, BackupGmailMessage> batch;
    int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) {
      std::string id = "m" + std::to_string(++message_seq_);
      // AnyThread sees only threads of earlier batches, because threads_ is filled after this
      // loop. Two messages of one batch can thus share an old thread but not a new one.
      std::string thread =
          threads_.empty() || Pick(4) == 0 ? "t" + std::to_string(++thread_seq_) : AnyThread();
      BackupGmailMessage m;
      m.MsgID = id;
      m.ThreadId = thread;
      m.LabelIds = ModelList(RandomLabels(3));
      // Whole seconds from 1000 to 20000 ms. With so few values equal dates are common, which
      // exercises the tie rules, and the bounds at 5, 8 and 12 seconds in CompareAll cut through
      // the middle.
      m.InternalDate = 1000 * (1 + Pick(20));
      m.Subject = kModelSubjects[Pick(static_cast<int>(kModelSubjects.size()))];
      m.Attachments = ModelList(Pick(5) == 0 ? Labels{"file.bin"} : Labels{});
      ASSERT_TRUE(gmail_.InsertGmailMessage(m));
      messages_[id] = {
          thread,     ModelTexts(m.LabelIds), m.InternalDate, 0, !m.Attachments->empty(),
          *m.Subject, ++message_uid_};
      // A later message of the same thread replaces the earlier one, whose labels then do not
      // reach the thread row.
      batch[thread] = m;
    }
    ASSERT_EQ(gmail_.InsertThreads(batch), static_cast<int32_t>(batch.size()));
    for (const auto& [thread, m] : batch) {
      const ModelMessage& stored = messages_[*m.MsgID];
      // Starting from a fresh row leaves deleted at 0, so a new message takes the deletion mark
      // off its thread.
      ModelThread row;
      row.labels = stored.labels;
      auto it = threads_.find(thread);
      if (it != threads_.end()) {
        ModelUnion(row.labels, it->second.labels);
        // An updated row keeps its number, so its place among threads of equal date still follows
        // from when it was first stored.
        row.uid = it->second.uid;
      } else {
        // Numbers follow the order of the map, not that of creation: if t9 and t10 are both new in
        // one batch, "t10" sorts first and gets the lower number.
        row.uid = ++thread_uid_;
      }
      row.date = stored.date;
      row.subject = stored.subject;
      // Looks at the thread's messages from earlier batches as well as this one, so one attachment
      // anywhere is enough.
      for (const auto& [id, other] : messages_)
        row.attachment = row.attachment || (other.thread == thread && other.attachment);
      threads_[thread] = row;
    }
  }

  // Builds one to three history entries, about one in six of them for ids that were never stored.
  // The same message may come up twice. messages_ must not be empty.
  std::vector<GmailHistoryEntry> Entries(bool with_labels) {
    std::vector<GmailHistoryEntry> entries;
    int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) {
      GmailHistoryEntry e;
      if (Pick(6) == 0) {
        e.MessageId = "unknown" + std::to_string(i);
        e.ThreadId = "unknown-thread";
      } else {
        e.MessageId = AnyMessage();
        e.ThreadId = messages_[*e.MessageId].thread;
      }
      if (with_labels)
        e.LabelIds = ModelList(RandomLabels(2));
      entries.push_back(e);
    }
    return entries;
  }

  void AddLabels() {
    std::vector<GmailHistoryEntry> entries = Entries(true);
    ASSERT_TRUE(gmail_.LabelAdded(entries));
    for (const GmailHistoryEntry& e : entries) {
      Labels added = ModelTexts(e.LabelIds);
      // An entry without labels is expected to change nothing, even when its ids are known.
      if (added.empty())
        continue;
      if (auto m = messages_.find(*e.MessageId); m != messages_.end())
        ModelUnion(m->second.labels, added);
      if (auto t = threads_.find(*e.ThreadId); t != threads_.end())
        ModelUnion(t->second.labels, added);
    }
  }

  void RemoveLabels() {
    std::vector<GmailHistoryEntry> entries = Entries(true);
    ASSERT_TRUE(gmail_.LabelRemoved(entries));
    for (const GmailHistoryEntry& e : entries) {
      Labels removed = ModelTexts(e.LabelIds);
      // Skipping matters here beyond saving work. A thread row can lack a label of one of its
      // messages, namely one replaced in its batch, and a rebuild would bring that label in.
      if (removed.empty())
        continue;
      if (auto m = messages_.find(*e.MessageId); m != messages_.end()) {
        std::erase_if(m->second.labels, [&](const std::string& l) {
          return std::find(removed.begin(), removed.end(), l) != removed.end();
        });
      }
      // The thread's list is rebuilt from what its messages still carry, so a label goes only when
      // the last message with it has lost it.
      if (auto t = threads_.find(*e.ThreadId); t != threads_.end()) {
        Labels rebuilt;
        for (const auto& [id, m] : messages_) {
          if (m.thread == *e.ThreadId)
            ModelUnion(rebuilt, m.labels);
        }
        t->second.labels = rebuilt;
      }
    }
  }

  void DeleteMessages() {
    std::vector<GmailHistoryEntry> entries = Entries(false);
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    int32_t expected = 0;
    for (const GmailHistoryEntry& e : entries) {
      // Counted per entry, repeats included: two entries naming the same stored message are
      // expected to give 4, two for the message and two for its thread.
      expected += messages_.count(*e.MessageId) + threads_.count(*e.ThreadId);
    }
    ASSERT_EQ(gmail_.MessagesDeleted(entries), expected);
    std::optional<int64_t> at;
    for (const GmailHistoryEntry& e : entries) {
      auto m = messages_.find(*e.MessageId);
      if (m == messages_.end())
        continue;
      // The time of deletion is not known beforehand, so it is read back from the first known
      // message. The other messages and threads of the call must then show that same time when
      // they are compared.
      if (!at) {
        at = gmail_.GetMessageByID(m->first)->InternalDate;
        ASSERT_GE(*at, before);
      }
      m->second.deleted = 1;
      m->second.date = *at;
      // Entries takes the thread from the stored message, and NewMessages has written a row for
      // it, so the lookup creates no new row.
      threads_[*e.ThreadId].deleted = 1;
      threads_[*e.ThreadId].date = *at;
    }
  }

  // The model's threads of one listing, newest first (the later stored first on equal dates).
  std::vector<std::string> ModelListing(const std::string& label, const std::string& keyword,
                                        std::optional<int64_t> from, std::optional<int64_t> to) {
    // The label filter goes by the labels of the messages, not by those of the thread row, as the
    // two may differ.
    std::set<std::string> labelled;
    for (const auto& [id, m] : messages_) {
      if (std::find(m.labels.begin(), m.labels.end(), label) != m.labels.end())
        labelled.insert(m.thread);
    }
    std::vector<std::tuple<int64_t, int, std::string>> rows;
    for (const auto& [id, t] : threads_) {
      if (!label.empty() && !labelled.count(id))
        continue;
      if (!keyword.empty() && t.subject.find(keyword) == std::string::npos)
        continue;
      if ((from && t.date < *from) || (to && t.date > *to))
        continue;
      rows.emplace_back(t.date, t.uid, id);
    }
    // Sorting through reverse iterators puts the greatest date first and, on equal dates, the
    // greatest number. Numbers are unique, so the id never decides.
    std::sort(rows.rbegin(), rows.rend());
    std::vector<std::string> ids;
    for (const auto& row : rows)
      ids.push_back(std::get<2>(row));
    return ids;
  }

  // Each bound comes twice: as text for the catalogue and in milliseconds for the model. Both must
  // mean the same moment, and a text that cannot be read goes with no bound.
  void CompareListing(const std::string& label, const std::string& keyword,
                      const std::string& from_text, std::optional<int64_t> from,
                      const std::string& to_text, std::optional<int64_t> to) {
    SCOPED_TRACE("label " + label + ", keyword " + keyword + ", " + from_text + " - " + to_text);
    std::vector<std::string> expected = ModelListing(label, keyword, from, to);
    bool no_label_match =
        !label.empty() && std::none_of(messages_.begin(), messages_.end(), [&](const auto& m) {
          return ModelSet(m.second.labels).count(label);
        });
    int32_t pages = gmail_.GetThreadsPages(label, from_text, to_text, keyword);
    // Fifteen threads to a page, rounded up: 15 threads give 1 page and 16 give 2. An empty result
    // still counts as one page, unless no message carries the label at all, which gives 0.
    int32_t expected_pages =
        no_label_match ? 0
                       : std::max<int32_t>(1, (static_cast<int32_t>(expected.size()) + 14) / 15);
    ASSERT_EQ(pages, expected_pages);
    std::vector<std::string> got;
    for (int page = 1; page <= pages; ++page) {
      for (const BackupGmailThread& t :
           gmail_.GetThreads(label, from_text, to_text, keyword, page)) {
        got.push_back(*t.ThreadId);
        const ModelThread& m = threads_.at(*t.ThreadId);
        EXPECT_EQ(ModelSet(ModelTexts(t.LabelIds)), ModelSet(m.labels)) << *t.ThreadId;
        // The comparison of sets above would hide a label stored twice; the size shows it.
        EXPECT_EQ(ModelTexts(t.LabelIds).size(), m.labels.size()) << "each label once";
        EXPECT_EQ(t.InternalDate, m.date) << *t.ThreadId;
        EXPECT_EQ(t.IsDeleted, m.deleted) << *t.ThreadId;
        EXPECT_EQ(t.HasAttachment, m.attachment) << *t.ThreadId;
        EXPECT_EQ(t.Subject, m.subject) << *t.ThreadId;
      }
    }
    ASSERT_EQ(got, expected);
  }

  // Within a thread the order is the reverse of the listings: oldest first, and on equal dates the
  // message stored first.
  void CompareMessages(const std::string& thread) {
    std::vector<std::tuple<int64_t, int, std::string>> rows;
    for (const auto& [id, m] : messages_) {
      if (m.thread == thread)
        rows.emplace_back(m.date, m.uid, id);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> expected;
    for (const auto& row : rows)
      expected.push_back(std::get<2>(row));
    std::vector<std::string> got;
    for (const BackupGmailMessage& m : gmail_.GetMessages(thread)) {
      got.push_back(*m.MsgID);
      const ModelMessage& model = messages_.at(*m.MsgID);
      EXPECT_EQ(ModelSet(ModelTexts(m.LabelIds)), ModelSet(model.labels)) << *m.MsgID;
      EXPECT_EQ(m.IsDeleted, model.deleted) << *m.MsgID;
      EXPECT_EQ(m.InternalDate, model.date) << *m.MsgID;
    }
    ASSERT_EQ(got, expected) << thread;
  }

  // Restore results compared as dates in order, each date with its set of messages: equal
  // dates keep the order the catalogue gathered them in.
  using DatedIds = std::vector<std::pair<int64_t, std::set<std::string>>>;
  // Joins only neighbours of equal date, so the order of dates is still tested: rows dated 1000,
  // 2000, 1000 make three groups and differ from the expected two.
  static void AddDated(DatedIds& dated, int64_t date, const std::string& id) {
    if (dated.empty() || dated.back().first != date)
      dated.push_back({date, {}});
    dated.back().second.insert(id);
  }

  // Draws a selection of up to two labels and up to two threads, sometimes with an unknown thread
  // or with everything selected. A message is expected once however many parts of the selection
  // reach it.
  void CompareRestore() {
    RestoreSelection selection;
    selection.IsAll = Pick(8) == 0;
    selection.Groups = ModelList(RandomLabels(2));
    Labels items;
    for (int i = Pick(3); i > 0 && !threads_.empty(); --i)
      items.push_back(AnyThread());
    if (Pick(4) == 0)
      items.push_back("no-such-thread");
    selection.Items = ModelList(items);
    std::set<std::string> chosen;
    for (const auto& [id, m] : messages_) {
      bool by_label = std::any_of(m.labels.begin(), m.labels.end(), [&](const std::string& l) {
        return ModelSet(ModelTexts(selection.Groups)).count(l) > 0;
      });
      bool by_thread = std::find(items.begin(), items.end(), m.thread) != items.end();
      if (selection.IsAll || by_label || by_thread)
        chosen.insert(id);
    }
    std::vector<std::pair<int64_t, std::string>> ordered;
    for (const std::string& id : chosen)
      ordered.emplace_back(messages_.at(id).date, id);
    std::sort(ordered.begin(), ordered.end());
    DatedIds expected;
    for (const auto& [date, id] : ordered)
      AddDated(expected, date, id);
    DatedIds got;
    for (const BackupGmailMessage& m : gmail_.GetRestoreMessages(selection))
      AddDated(got, m.InternalDate, *m.MsgID);
    ASSERT_EQ(got, expected);
    ASSERT_EQ(gmail_.GetRestoreMessageCount(selection), static_cast<int32_t>(chosen.size()));
  }

  void CompareAll() {
    struct Range {
      const char* from_text;
      std::optional<int64_t> from;
      const char* to_text;
      std::optional<int64_t> to;
    };
    // The milliseconds hold because utc_ sets the zone. A date alone as the upper bound runs to
    // 23:59:59 of that day, hence 86399000 for 1970-01-01.
    const Range ranges[] = {{"", std::nullopt, "", std::nullopt},
                            {"1970-01-01T00:00:08", 8000, "", std::nullopt},
                            {"bad", std::nullopt, "1970-01-01 00:00:12", 12000},
                            {"1970-01-01", 0, "1970-01-01", 86399000},
                            {"1970-01-01T00:00:05", 5000, "2100-01-01", std::nullopt}};
    const char* keywords[] = {"", "report", "beta"};
    for (int i = 0; i < 2; ++i) {
      Labels labels = kModelLabels;
      labels.push_back("");
      labels.push_back("Label_none");
      const Range& r = ranges[Pick(5)];
      std::optional<int64_t> to = r.to;
      if (std::string(r.to_text) == "2100-01-01")
        to = 4102531199000;  // 2100-01-01 23:59:59 UTC
      CompareListing(labels[Pick(static_cast<int>(labels.size()))], keywords[Pick(3)], r.from_text,
                     r.from, r.to_text, to);
    }
    if (!threads_.empty())
      CompareMessages(AnyThread());
    CompareRestore();
  }

  // A fixed seed makes a failing step come back at the same place when the test is run again with
  // the same standard library.
  std::mt19937 random_{20260517};
  test_support::ScopedTimeZone utc_{"UTC"};
  std::map<std::string, ModelMessage> messages_;
  std::map<std::string, ModelThread> threads_;
  int message_seq_ = 0;
  int thread_seq_ = 0;
  int message_uid_ = 0;
  int thread_uid_ = 0;
  // Declared after utc_, so the zone is already set when the catalogue is constructed.
  DBUserGmail gmail_{Root(), "Example.com", "model", ""};
};

TEST_F(DBUserGmailModelTest, RandomRunsAgreeWithTheModel) {
  const char* text = std::getenv("GMAIL_MODEL_STEPS");
  // A longer run can be asked for through the environment. atoi gives 0 for text that does not
  // start with a number, and the loop then takes no step.
  int steps = text != nullptr ? std::atoi(text) : 200;
  for (int step = 0; step < steps && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Of ten draws, four add messages, two add labels, two remove them and two delete. While
    // nothing is stored only NewMessages can run, since Entries needs a message to pick.
    int kind = messages_.empty() ? 0 : Pick(10);
    if (kind < 4)
      NewMessages();
    else if (kind < 6)
      AddLabels();
    else if (kind < 8)
      RemoveLabels();
    else
      DeleteMessages();
    // A fatal failure inside a step has left the model half updated, so comparing it with the
    // catalogue would only add misleading failures.
    if (HasFatalFailure())
      return;
    CompareAll();
    if (step % 50 == 49)
      CompareListing("", "", "", std::nullopt, "", std::nullopt);
  }
  // The steps compare the messages of one random thread each time; this goes through the rest at
  // the end.
  for (const auto& [thread, row] : threads_)
    CompareMessages(thread);
}

}  // namespace
}  // namespace catalogue
