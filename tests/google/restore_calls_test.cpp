// The calls a restore makes besides the back-off: Gmail dates inserts by their Date header and
// sends messages over the JSON limit by upload, Calendar inserts keep conference data and
// attachments without notifying anyone, and the look-ups a restore uses to find what is
// already there (label messages, raw messages, events, group members, every task, folder
// children), each paging to the end.
#include <gtest/gtest.h>

#include <fstream>

#include "google/base64_url.h"
#include "google/google_calendar_api.h"
#include "google/google_contact_api.h"
#include "google/google_drive_api.h"
#include "google/google_gmail_api.h"
#include "google/google_json.h"
#include "google/google_tasks_api.h"
#include "tests/google/api_test_support.h"
#include "tests/support/temp_folder.h"

namespace google {
namespace {

using nlohmann::json;

class RestoreCallsTest : public google_test::FakeGoogleApiTest {
 protected:
  std::unique_ptr<GoogleGmailApi> Gmail(const std::string& user) {
    return Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  }
  static records::GmailMessage RawMail(const std::string& raw,
                                       std::vector<std::string> labels = {"INBOX"}) {
    records::GmailMessage m;
    m.Raw = Base64Url::Encode(raw);
    m.LabelIds = std::move(labels);
    return m;
  }
  int EmptyFirstPage(const std::string& user, const std::string& path) {
    return fake_.AddFault(
        {{"match", {{"path", path}, {"user", user}}}, {"fault", {{"kind", "emptyPage"}}}});
  }
};

TEST_F(RestoreCallsTest, GmailInsertsAreDatedByTheirDateHeader) {
  std::string user = fake_.NewUser();
  auto api = Gmail(user);
  const std::string dated = "Date: Mon, 03 Jun 2024 10:00:00 +0200\r\nSubject: s\r\n\r\nbody";
  api->InsertMessagesAsync(RawMail(dated), {});
  auto map = api->BatchInsertMessagesAsync(std::nullopt, {RawMail(dated), RawMail(dated)}, {});
  EXPECT_EQ(map.Size(), 2u);
  auto created = fake_.Created(user);
  ASSERT_EQ(created.size(), 3u);
  for (const auto& entry : created)
    EXPECT_EQ(entry["query"].value("internalDateSource", ""), "dateHeader") << entry.dump();
  json dump = fake_.User(user);
  for (const auto& m : dump["gmail"]["messages"])
    EXPECT_EQ(m["internalDate"], "1717401600000");
}

TEST_F(RestoreCallsTest, MessageOverTheJsonLimitGoesByUpload) {
  std::string user = fake_.NewUser();
  auto api = Gmail(user);
  auto label = api->NewLabelAsync("Big", {});
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < 4 * 1024 * 1024)
    big += "line of text that makes a large message, with --batch_ and --mail_ in it\r\n";
  auto small = RawMail("Subject: small\r\n\r\nx", {"INBOX", *label.Id});
  auto large = RawMail(big, {"INBOX", *label.Id});
  EXPECT_TRUE(GoogleGmailApi::FitsJsonBody(small));
  // 4 MiB of bytes are more than 5 MiB of base64url text.
  EXPECT_FALSE(GoogleGmailApi::FitsJsonBody(large));
  std::string small_thread = api->InsertMessagesAsync(small, {});
  std::string large_thread = api->InsertMessagesAsync(large, {});
  EXPECT_FALSE(large_thread.empty());
  auto created = fake_.Created(user);
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[1]["path"], "/gmail/v1/users/me/messages");
  const json& upload = created[2];
  EXPECT_EQ(upload["path"], "/upload/gmail/v1/users/me/messages");
  EXPECT_EQ(upload["query"],
            (json{{"uploadType", "multipart"}, {"internalDateSource", "dateHeader"}}));
  EXPECT_EQ(upload["body"], (json{{"labelIds", {"INBOX", *label.Id}}}));
  EXPECT_EQ(upload["media"]["size"], big.size());
  EXPECT_EQ(upload["media"]["contentType"], "message/rfc822");

  // The look-ups find both through the label, and the raw bytes come back whole.
  auto listed = api->ListLabelMessagesAsync(*label.Id, {});
  ASSERT_EQ(listed.size(), 2u);
  std::set<std::string> threads;
  for (const auto& m : listed)
    threads.insert(m.ThreadId.value_or(""));
  EXPECT_EQ(threads, (std::set<std::string>{small_thread, large_thread}));
  for (const auto& m : listed) {
    std::string raw = api->GetRawMessageAsync(*m.Id, {});
    EXPECT_TRUE(raw == (m.ThreadId == large_thread ? big : std::string("Subject: small\r\n\r\nx")));
  }
}

TEST_F(RestoreCallsTest, LabelMessagesPageToTheEndSpamAndTrashIncluded) {
  json messages = json::array();
  for (int i = 0; i < 520; ++i) {
    messages.push_back({{"raw", "Subject: m" + std::to_string(i) + "\r\n\r\nx"},
                        {"labelIds", {i % 2 ? "TRASH" : "SPAM", "Label_keep"}}});
  }
  messages.push_back({{"raw", "Subject: other\r\n\r\nx"}, {"labelIds", {"INBOX"}}});
  std::string user = fake_.NewUser(
      {{"gmail",
        {{"labels", {{{"id", "Label_keep"}, {"name", "Keep"}}}}, {"messages", messages}}}});
  int64_t since = fake_.Seq();
  auto listed = Gmail(user)->ListLabelMessagesAsync("Label_keep", {});
  EXPECT_EQ(listed.size(), 520u);
  auto pages = fake_.Log(since, user, "^/gmail/v1/users/me/messages$");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0]["query"].get<std::string>().find("includeSpamTrash=true"), std::string::npos);
}

TEST_F(RestoreCallsTest, EventInsertsKeepConferencesAndAttachmentsSilently) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  auto calendar = api->NewCalendarAsync("Target", {});
  json event = {
      {"summary", "Meeting"},
      {"start", {{"dateTime", "2024-06-03T10:00:00Z"}}},
      {"end", {{"dateTime", "2024-06-03T11:00:00Z"}}},
      {"attendees", {{{"email", "guest@example.org"}}}},
      {"conferenceData",
       {{"conferenceId", "abc-defg-hij"},
        {"conferenceSolution", {{"key", {{"type", "hangoutsMeet"}}}}},
        {"entryPoints", {{{"entryPointType", "video"}, {"uri", "https://meet.example/abc"}}}}}},
      {"attachments", {{{"fileUrl", "https://drive.example/file/1"}, {"title", "Agenda"}}}}};
  std::vector<records::CalendarEvent> events;
  for (int i = 0; i < 3; ++i)
    events.push_back(GoogleJson::ReadText<records::CalendarEvent>(event.dump()));
  auto map = api->BatchInsertEventsAsync(calendar, events, {}).Snapshot();
  ASSERT_EQ(map.size(), 3u);
  auto created = fake_.Created(user);
  ASSERT_EQ(created.size(), 4u);
  for (size_t i = 1; i < created.size(); ++i) {
    EXPECT_TRUE(created[i]["inBatch"]);
    EXPECT_EQ(created[i]["query"], (json{{"sendUpdates", "none"},
                                         {"conferenceDataVersion", "1"},
                                         {"supportsAttachments", "true"}}));
  }
  auto listed = api->ListEventsAsync(*calendar.Id, {});
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& e : listed) {
    EXPECT_EQ(e["conferenceData"]["conferenceId"], "abc-defg-hij");
    EXPECT_EQ(e["attachments"][0]["title"], "Agenda");
  }
}

TEST_F(RestoreCallsTest, EventListingFollowsPagesAndKeepsCancelledEvents) {
  json events = json::array();
  for (const char* status : {"confirmed", "cancelled", "tentative"}) {
    events.push_back({{"summary", status},
                      {"status", status},
                      {"start", {{"dateTime", "2024-06-03T10:00:00Z"}}},
                      {"end", {{"dateTime", "2024-06-03T11:00:00Z"}}}});
  }
  std::string user =
      fake_.NewUser({{"calendar", {{"calendars", {{{"summary", "C"}, {"events", events}}}}}}});
  auto api = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  std::string id;
  for (const auto& c : api->GetCalendarsAsync({})) {
    if (c.Summary == "C")
      id = *c.Id;
  }
  EmptyFirstPage(user, "/events$");
  int64_t since = fake_.Seq();
  auto listed = api->ListEventsAsync(id, {});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["summary"], "confirmed");
  EXPECT_EQ(listed[1]["status"], "cancelled");
  auto pages = fake_.Log(since, user, "/events$");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0]["query"].get<std::string>().find("showDeleted=true"), std::string::npos);
}

TEST_F(RestoreCallsTest, GroupMembersComeInBatchGetsOfTwoHundred) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::CONTACTS, &GoogleContactApi::GetPeopleService);
  auto group = api->CreateGroupAsync("Team", {});
  std::vector<records::ContactPerson> persons;
  for (int i = 0; i < 230; ++i) {
    persons.push_back(GoogleJson::ReadText<records::ContactPerson>(json{
        {"names", {{{"givenName", "P" + std::to_string(i)}}}},
        {"emailAddresses", {{{"value", "p" + std::to_string(i) + "@example.org"}}}},
        {"memberships",
         {{{"contactGroupMembership",
            {{"contactGroupResourceName", *group.ResourceName}}}}}}}.dump()));
  }
  persons.push_back(GoogleJson::ReadText<records::ContactPerson>(
      json{{"names", {{{"givenName", "Outsider"}}}}}.dump()));
  auto map = api->BatchInsertContactsAsync(persons, {}).Snapshot();
  ASSERT_EQ(map.size(), 231u);
  int64_t since = fake_.Seq();
  auto members = api->ListGroupMembersAsync(*group.ResourceName, {});
  ASSERT_EQ(members.size(), 230u);
  std::set<std::string> emails;
  for (const auto& p : members) {
    ASSERT_TRUE(p.EmailAddresses && !p.EmailAddresses->empty());
    emails.insert(p.EmailAddresses->front().Value.value_or(""));
    ASSERT_TRUE(p.Memberships);
  }
  EXPECT_EQ(emails.size(), 230u);
  EXPECT_EQ(fake_.Log(since, user, "^/v1/people:batchGet$").size(), 2u);
}

TEST_F(RestoreCallsTest, EveryTaskOfAListCompletedHiddenAndDeletedToo) {
  json tasks = {{{"title", "open"}},
                {{"title", "done"}, {"status", "completed"}},
                {{"title", "hidden"}, {"status", "completed"}, {"hidden", true}},
                {{"title", "deleted"}, {"deleted", true}}};
  std::string user = fake_.NewUser({{"tasks", {{"lists", {{{"title", "L"}, {"tasks", tasks}}}}}}});
  auto api = Client(user, GOOGLE_APP::TASKS, &GoogleTasksApi::GetTaskService);
  std::string id;
  for (const auto& l : api->GetTaskListAsync({})) {
    if (l.Title == "L")
      id = *l.Id;
  }
  ASSERT_FALSE(id.empty());
  EmptyFirstPage(user, "/tasks$");
  int64_t since = fake_.Seq();
  auto listed = api->ListTasksAsync(id, {});
  std::set<std::string> titles;
  for (const auto& t : listed)
    titles.insert(t.value("title", ""));
  EXPECT_EQ(titles, (std::set<std::string>{"open", "done", "hidden", "deleted"}));
  auto pages = fake_.Log(since, user, "/tasks$");
  ASSERT_EQ(pages.size(), 2u);
  for (const char* flag : {"showCompleted=true", "showHidden=true", "showDeleted=true"})
    EXPECT_NE(pages[0]["query"].get<std::string>().find(flag), std::string::npos) << flag;
}

TEST_F(RestoreCallsTest, FolderChildrenWithoutTrash) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  auto folder = api->NewFolderAsync("Parent", std::nullopt, {});
  fake_.AddDriveFiles(
      user, json::array({{{"name", "a.txt"}, {"parents", {*folder.Id}}, {"content", "a"}},
                         {{"name", "b.txt"}, {"parents", {*folder.Id}}, {"content", "bb"}},
                         {{"name", "gone.txt"}, {"parents", {*folder.Id}}, {"trashed", true}},
                         {{"name", "elsewhere.txt"}, {"content", "c"}}}));
  int64_t since = fake_.Seq();
  auto children = api->ListChildrenAsync(*folder.Id, {});
  std::set<std::string> names;
  for (const auto& f : children) {
    names.insert(f.Name.value_or(""));
    EXPECT_EQ(f.Parents, std::vector<std::string>{*folder.Id});
    EXPECT_TRUE(f.Md5Checksum);
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
  auto calls = fake_.Log(since, user, "^/drive/v3/files$");
  ASSERT_EQ(calls.size(), 1u);
  for (const char* part : {"supportsAllDrives=true", "includeItemsFromAllDrives=true"})
    EXPECT_NE(calls[0]["query"].get<std::string>().find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace google
