// Catalogue values that try to break out of where they go: CR LF, quotes, a batch delimiter,
// percent escapes, "../", NUL and bytes that are not UTF-8, as names, summaries and MIME types.
// The fake's write dump must show only the intended requests, and the names stored verbatim.
#include <gtest/gtest.h>

#include <fstream>

#include "google/google_calendar_api.h"
#include "google/google_drive_api.h"
#include "google/google_gmail_api.h"
#include "google/google_json.h"
#include "google/google_tasks_api.h"
#include "google/url_encode.h"
#include "tests/google/api_test_support.h"
#include "tests/support/temp_folder.h"

namespace google {
namespace {

using nlohmann::json;

const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      "line\r\nX-Injected: 1",
      "quote\" and 'single' and \\ back",
      "--batch_abc\r\nContent-Type: application/http\r\n\r\nDELETE /calendar/v3/calendars/x",
      "%0D%0AX-Injected:%201",
      "../../users/other@example.com/labels",
      std::string("nul\0inside", 10),
      "{\"name\":\"json\"}",
  };
  return names;
}

TEST(DriveHeaderMimeType, OnlyPlainTypePairsGoIntoHeaders) {
  struct Case {
    std::optional<std::string> stored;
    std::string sent;
  } cases[] = {
      {"text/plain", "text/plain"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"image/svg+xml", "image/svg+xml"},
      {"text/plain; charset=utf-8", "application/octet-stream"},
      {"text/plain\r\nX-Injected: 1", "application/octet-stream"},
      {"text/pl ain", "application/octet-stream"},
      {"text", "application/octet-stream"},
      {"/plain", "application/octet-stream"},
      {"text/", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
      {std::string("text/pl\0ain", 11), "application/octet-stream"},
      {"", "application/octet-stream"},
      {std::nullopt, "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GoogleDriveApi::HeaderMimeType(c.stored), c.sent) << c.stored.value_or("(none)");
}

class InjectionTest : public google_test::FakeGoogleApiTest {};

TEST_F(InjectionTest, LabelAndCalendarNamesAreStoredVerbatim) {
  std::string user = fake_.NewUser();
  auto gmail = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  auto calendar = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  std::set<std::string> labels;
  for (const auto& name : HostileNames()) {
    auto label = gmail->NewLabelAsync(name, {});
    EXPECT_EQ(label.Name, name);
    labels.insert(name);
  }
  auto target = calendar->NewCalendarAsync(HostileNames()[2], {});
  std::vector<records::CalendarEvent> events;
  for (const auto& name : HostileNames()) {
    records::CalendarEvent e = GoogleJson::ReadText<records::CalendarEvent>(json{
        {"start", {{"dateTime", "2024-06-03T10:00:00Z"}}},
        {"end", {{"dateTime", "2024-06-03T11:00:00Z"}}}}.dump());
    e.Summary = name;
    e.Description = name;
    events.push_back(e);
  }
  auto map = calendar->BatchInsertEventsAsync(target, events, {}).Snapshot();
  ASSERT_EQ(map.size(), events.size());
  for (const auto& [p, text] : map)
    EXPECT_EQ(text, "success") << p;

  auto written = fake_.Written(user);
  // One request per label, the calendar, one part per event: nothing else.
  ASSERT_EQ(written.size(), 2 * HostileNames().size() + 1);
  for (const auto& entry : written) {
    std::string path = entry["path"];
    EXPECT_TRUE(path == "/gmail/v1/users/me/labels" || path == "/calendar/v3/calendars" ||
                path == "/calendar/v3/calendars/" + UrlEncode(*target.Id) + "/events")
        << path;
    EXPECT_EQ(entry["method"], "POST");
  }
  json dump = fake_.User(user);
  std::set<std::string> stored_labels;
  for (const auto& l : dump["gmail"]["labels"]) {
    if (l.value("type", "") == "user")
      stored_labels.insert(l["name"].get<std::string>());
  }
  EXPECT_EQ(stored_labels, labels);
  std::set<std::string> summaries;
  for (const auto& c : dump["calendars"]) {
    if (c["id"] != *target.Id)
      continue;
    EXPECT_EQ(c["summary"], HostileNames()[2]);
    for (const auto& e : c["events"]) {
      summaries.insert(e["summary"].get<std::string>());
      EXPECT_EQ(e["description"], e["summary"]);
    }
  }
  EXPECT_EQ(summaries, std::set<std::string>(HostileNames().begin(), HostileNames().end()));
}

TEST_F(InjectionTest, TaskListIdsArePercentEncodedInPaths) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::TASKS, &GoogleTasksApi::GetTaskService);
  int64_t since = fake_.Seq();
  TaskList target;
  target.Id = "../../users/@me/lists";
  std::vector<records::GoogleTask> tasks(1);
  tasks[0].Title = "t";
  auto map = api->BatchInsertTasksAsync(target, tasks, {}).Snapshot();
  EXPECT_NE(map[0], "success");
  auto log = fake_.Log(since, user);
  ASSERT_FALSE(log.empty());
  for (const auto& entry : log) {
    std::string path = entry["path"];
    EXPECT_TRUE(path == "/token" || path == "/batch/tasks/v1" ||
                path == "/tasks/v1/lists/..%2F..%2Fusers%2F%40me%2Flists/tasks")
        << path;
  }
  EXPECT_TRUE(fake_.Written(user).empty());
}

TEST_F(InjectionTest, UploadNamesAndMimeTypesStayInTheirPlace) {
  test_support::TempFolder folder;
  std::string path = (folder.Path() / "f.bin").string();
  std::ofstream(path, std::ios::binary) << "content";
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  std::vector<std::string> ids;
  for (const auto& name : HostileNames()) {
    records::DriveFile file;
    file.Name = name;
    file.MimeType = "text/plain\r\nX-Injected: " + name;
    int64_t since = fake_.Seq();
    ids.push_back(api->UploadFilesAsync(file, path, {}));
    for (const auto& e : fake_.Log(since, user, "^/upload/drive/v3/files$")) {
      if (e["method"] == "POST") {
        EXPECT_EQ(e["uploadContentType"], "application/octet-stream") << e.dump();
      }
    }
  }
  size_t created = 0;
  for (const auto& entry : fake_.Written(user)) {
    EXPECT_EQ(entry["path"], "/upload/drive/v3/files");
    created += entry.contains("id");
  }
  EXPECT_EQ(created, HostileNames().size());
  for (size_t i = 0; i < ids.size(); ++i) {
    json stored = fake_.DriveFile(user, ids[i]);
    EXPECT_EQ(stored["resource"]["name"], HostileNames()[i]);
  }
}

TEST_F(InjectionTest, BytesThatAreNotUtf8NeverReachGoogle) {
  std::string user = fake_.NewUser();
  auto gmail = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  int64_t since = fake_.Seq();
  const std::string bad = "bad \xC3\x28 \xFF bytes";
  EXPECT_THROW(gmail->NewLabelAsync(bad, {}), GoogleCallException);
  auto calendar = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  EXPECT_THROW(calendar->NewCalendarAsync(bad, {}), std::exception);
  for (const auto& entry : fake_.Log(since, user))
    EXPECT_EQ(entry["path"], "/token") << entry.dump();
  EXPECT_TRUE(fake_.Written(user).empty());
}

}  // namespace
}  // namespace google
