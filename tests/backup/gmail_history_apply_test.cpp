// A mailbox in the fake Google server is copied into a Gmail catalogue, its labels are changed
// and messages deleted through the API, and the history listed since the copy is applied to the
// catalogue record by record: the catalogue's labels and deletion marks then equal the mailbox.
#include "backup/gmail_history_entries.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/db_user_gmail.h"
#include "google/google_gmail_api.h"
#include "tests/google/api_test_support.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace {

using nlohmann::json;
using Labels = std::set<std::string>;

Labels GmailApplyLabels(const catalogue::TextList& list) {
  Labels labels;
  for (const catalogue::OptionalText& l : list.value_or(std::vector<catalogue::OptionalText>()))
    labels.insert(l.value_or("<none>"));
  return labels;
}

class GmailHistoryApplyTest : public ::testing::Test {
 protected:
  // The stored record types are registered once for the binary, by its test environment.
  void SetUp() override { fake_.UseFakeEndpoints(); }

  std::unique_ptr<google::GoogleGmailApi> Api(const std::string& user) {
    auto api = std::make_unique<google::GoogleGmailApi>();
    google_test::Prepare(*api, fake_, user, google::GOOGLE_APP::GMAIL, clock_, log_);
    api->Service = api->GetGmailService(api->GetCredential());
    return api;
  }
  json Call(google::GoogleGmailApi& api, const std::string& method, const std::string& path,
            const std::optional<json>& body) {
    return api.Service->Call(method, api.Service->Options().base_url + "users/me/" + path, body,
                             {});
  }
  // The mailbox as the fake holds it: message id to labels and thread.
  std::map<std::string, std::pair<Labels, std::string>> Mailbox(const std::string& user) {
    std::map<std::string, std::pair<Labels, std::string>> box;
    json dump = fake_.User(user);
    for (const json& m : dump["gmail"]["messages"]) {
      Labels labels;
      for (const json& l : m["labelIds"])
        labels.insert(l.get<std::string>());
      box[m["id"].get<std::string>()] = {labels, m["threadId"].get<std::string>()};
    }
    return box;
  }

  google_test::FakeGoogle fake_;
  std::shared_ptr<google_test::FakeClock> clock_ = std::make_shared<google_test::FakeClock>();
  google_test::CapturedLog log_;
  test_support::TempFolder folder_;
};

TEST_F(GmailHistoryApplyTest, TheCatalogueFollowsTheMailboxThroughItsHistory) {
  json messages = json::array();
  const std::vector<std::pair<std::string, std::string>> seeded = {
      {"ma0", "ta"}, {"ma1", "ta"}, {"mb0", "tb"}, {"mc0", "tc"}, {"mc1", "tc"}, {"md0", "td"}};
  for (size_t i = 0; i < seeded.size(); ++i) {
    messages.push_back({{"id", seeded[i].first},
                        {"threadId", seeded[i].second},
                        {"labelIds", i % 2 == 0 ? json{"INBOX", "UNREAD"} : json{"INBOX"}},
                        {"internalDate", 1717236000000 + static_cast<int64_t>(i) * 1000},
                        {"raw", "Subject: s" + std::to_string(i) + "\r\n\r\nbody"}});
  }
  std::string user =
      fake_.NewUser({{"gmail", {{"messages", messages}, {"labels", {{{"name", "Projects"}}}}}}});
  std::unique_ptr<google::GoogleGmailApi> api = Api(user);
  std::string projects;
  for (const google::GmailLabel& label : api->ListLablesAsync({})) {
    if (label.Name == "Projects")
      projects = *label.Id;
  }
  ASSERT_FALSE(projects.empty());

  // The first run: every message and thread as the mailbox has them now.
  ASSERT_EQ(api->ListAllMessagesAsync({}).size(), seeded.size());
  uint64_t position = api->LastHistoryId;
  ASSERT_GT(position, 0u);
  catalogue::DBUserGmail gmail(folder_.Path().string(), "example.com", "user1", "pw");
  ASSERT_TRUE(gmail.OpenDB()) << gmail.LastErrorMsg();
  std::map<std::string, catalogue::BackupGmailMessage> threads;
  for (const auto& [id, stored] : Mailbox(user)) {
    catalogue::BackupGmailMessage m;
    m.MsgID = id;
    m.ThreadId = stored.second;
    m.LabelIds = std::vector<catalogue::OptionalText>(stored.first.begin(), stored.first.end());
    ASSERT_TRUE(gmail.InsertGmailMessage(m));
    threads[stored.second] = m;
  }
  ASSERT_EQ(gmail.InsertThreads(threads), 4);

  // Changes in the mailbox.
  Call(*api, "POST", "messages/ma0/modify",
       json{{"addLabelIds", {projects, "STARRED"}}, {"removeLabelIds", {"INBOX"}}});
  Call(*api, "POST", "messages/batchModify",
       json{{"ids", {"mc0", "mc1", "mb0"}},
            {"addLabelIds", {projects}},
            {"removeLabelIds", {"UNREAD"}}});
  Call(*api, "POST", "messages/mc1/modify", json{{"removeLabelIds", {projects}}});
  Call(*api, "DELETE", "messages/md0", std::nullopt);
  Call(*api, "POST", "messages/batchDelete", json{{"ids", {"ma1"}}});

  // The next run applies the history since the first, record by record.
  std::vector<google::GmailHistory> records = api->GetHistoryAsync(position, {});
  ASSERT_FALSE(records.empty());
  int deletions = 0;
  for (const google::GmailHistory& record : records) {
    std::vector<catalogue::GmailHistoryEntry> added = GmailHistoryEntries(record.LabelsAdded);
    std::vector<catalogue::GmailHistoryEntry> removed = GmailHistoryEntries(record.LabelsRemoved);
    std::vector<catalogue::GmailHistoryEntry> deleted = GmailHistoryEntries(record.MessagesDeleted);
    if (!added.empty()) {
      ASSERT_TRUE(gmail.LabelAdded(added));
    }
    if (!removed.empty()) {
      ASSERT_TRUE(gmail.LabelRemoved(removed));
    }
    if (!deleted.empty()) {
      EXPECT_EQ(gmail.MessagesDeleted(deleted), 2 * static_cast<int>(deleted.size()));
      deletions += static_cast<int>(deleted.size());
    }
  }
  EXPECT_EQ(deletions, 2);

  std::map<std::string, std::pair<Labels, std::string>> box = Mailbox(user);
  std::map<std::string, Labels> thread_labels;
  for (const auto& [id, thread] : seeded) {
    SCOPED_TRACE(id);
    std::optional<catalogue::BackupGmailMessage> m = gmail.GetMessageByID(id);
    ASSERT_TRUE(m) << "rows stay";
    auto live = box.find(id);
    EXPECT_EQ(m->IsDeleted, live == box.end() ? 1 : 0);
    if (live != box.end()) {
      EXPECT_EQ(GmailApplyLabels(m->LabelIds), live->second.first);
      thread_labels[thread].insert(live->second.first.begin(), live->second.first.end());
    }
  }
  EXPECT_EQ(GmailApplyLabels(gmail.GetMessageByID("ma0")->LabelIds),
            (Labels{"UNREAD", "STARRED", projects}));
  gmail.RowsPerPage = 100;
  std::map<std::string, catalogue::BackupGmailThread> rows;
  for (catalogue::BackupGmailThread& t : gmail.GetThreads("", "", "", "", 1))
    rows[*t.ThreadId] = t;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows["ta"].IsDeleted, 1) << "a deleted message marks its thread";
  EXPECT_EQ(rows["td"].IsDeleted, 1);
  EXPECT_EQ(rows["tb"].IsDeleted, 0);
  EXPECT_EQ(rows["tc"].IsDeleted, 0);
  // Live threads carry what their messages carry; label removals rebuilt them from the messages.
  EXPECT_EQ(GmailApplyLabels(rows["tb"].LabelIds), thread_labels["tb"]);
  EXPECT_EQ(GmailApplyLabels(rows["tc"].LabelIds), thread_labels["tc"]);
  EXPECT_EQ(GmailApplyLabels(rows["tc"].LabelIds), (Labels{"INBOX", projects}));
  EXPECT_TRUE(gmail.CloseDB());
}

TEST_F(GmailHistoryApplyTest, AbsentListsGiveNoEntries) {
  EXPECT_TRUE(GmailHistoryEntries(std::nullopt).empty());
  google::GmailHistoryChange change;
  change.Message.Id = "m1";
  change.Message.ThreadId = "t1";
  std::vector<catalogue::GmailHistoryEntry> entries =
      GmailHistoryEntries(std::vector<google::GmailHistoryChange>{change});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].MessageId, "m1");
  EXPECT_EQ(entries[0].ThreadId, "t1");
  EXPECT_FALSE(entries[0].LabelIds) << "a deletion names no labels";
}

}  // namespace
}  // namespace backup
