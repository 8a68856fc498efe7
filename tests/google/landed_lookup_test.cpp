// Sends in doubt against the fake: a 5xx, a cut answer, an unanswered batch part (the fake
// stores the item before it cuts or drops the answer, and answers a 5xx without storing it). With a
// lookup no duplicate lands and the found item counts as inserted; without one the failure stays as
// it was. Interrupted uploads resume their session (cut and stalled chunks at the fake's Range, a
// completed upload whose answer was lost is not uploaded twice, a session that is gone is looked up
// before a new one opens).
#include "google/landed_lookup.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>
#include <functional>

#include "google/base64_url.h"
#include "google/google_calendar_api.h"
#include "google/google_contact_api.h"
#include "google/google_drive_api.h"
#include "google/google_errors.h"
#include "google/google_gmail_api.h"
#include "google/google_json.h"
#include "host/http_client.h"
#include "host/network_throttling.h"
#include "tests/google/api_test_support.h"
#include "tests/support/temp_folder.h"

namespace google {
namespace {

using nlohmann::json;

// A lookup that asks the fake's write dump whether an item of that position landed, and counts
// the questions.
struct DumpLookup {
  google_test::FakeGoogle* fake;
  std::string user;
  std::function<std::string(size_t position)> marker;  // text the landed item's body holds
  std::vector<size_t> asked;

  LandedLookup Hook() {
    return [this](size_t position, std::stop_token) -> std::optional<LandedItem> {
      asked.push_back(position);
      for (const auto& entry : fake->Written(user)) {
        if (entry.contains("id") &&
            entry.value("body", json()).dump().find(marker(position)) != std::string::npos) {
          return LandedItem{entry["id"].is_string() ? entry["id"].get<std::string>() : "",
                            entry.value("body", json()).value("threadId", "")};
        }
      }
      return std::nullopt;
    };
  }
};

class InDoubtInsertTest : public google_test::FakeGoogleApiTest {
 protected:
  int Fault(const std::string& user, const std::string& path, json fault, bool in_batch = false,
            int skip = 0, int times = 1) {
    json match = {{"path", path}, {"user", user}};
    if (in_batch)
      match["inBatch"] = true;
    return fake_.AddFault({{"match", match}, {"times", times}, {"skip", skip}, {"fault", fault}});
  }
  size_t CreatedCount(const std::string& user) { return fake_.Created(user).size(); }
  static std::vector<records::CalendarEvent> Events(int n) {
    std::vector<records::CalendarEvent> events;
    for (int i = 0; i < n; ++i) {
      events.push_back(GoogleJson::ReadText<records::CalendarEvent>(json{
          {"summary", "ev-" + std::to_string(i) + "-"},
          {"start", {{"dateTime", "2024-06-03T10:00:00Z"}}},
          {"end", {{"dateTime", "2024-06-03T11:00:00Z"}}}}.dump()));
    }
    return events;
  }
};

TEST_F(InDoubtInsertTest, BatchPartsInDoubtAreLookedUpNotDuplicated) {
  struct Case {
    std::string name;
    json fault;
  } cases[] = {
      {"dropped part, stored", {{"kind", "drop"}}},
      {"5xx part, not stored", {{"kind", "error"}, {"preset", "backend"}}},
      {"503 part, not stored", {{"kind", "error"}, {"preset", "unavailable"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = fake_.NewUser();
    auto api = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
    auto calendar = api->NewCalendarAsync("Target", {});
    Fault(user, "/events$", c.fault, true, 1);
    DumpLookup lookup{&fake_, user, [](size_t p) { return "ev-" + std::to_string(p) + "-"; }, {}};
    auto map = api->BatchInsertEventsAsync(calendar, Events(3), {}, lookup.Hook()).Snapshot();
    EXPECT_EQ(map,
              (std::map<int32_t, std::string>{{0, "success"}, {1, "success"}, {2, "success"}}));
    EXPECT_EQ(lookup.asked, std::vector<size_t>{1});
    // Three events and the calendar, none twice.
    EXPECT_EQ(CreatedCount(user), 4u);
  }
}

TEST_F(InDoubtInsertTest, WithoutALookupADoubtfulPartFailsAsBefore) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  auto calendar = api->NewCalendarAsync("Target", {});
  Fault(user, "/events$", {{"kind", "drop"}}, true, 1);
  Fault(user, "/events$", {{"kind", "error"}, {"preset", "backend"}}, true, 1);
  auto map = api->BatchInsertEventsAsync(calendar, Events(3), {}).Snapshot();
  EXPECT_EQ(map[1], kNoAnswerText);
  EXPECT_EQ(map[2], "Backend Error");
  // The calendar, the first event and the unanswered one.
  EXPECT_EQ(CreatedCount(user), 3u);
  EXPECT_TRUE(clock_->Sleeps().empty());
}

TEST_F(InDoubtInsertTest, WholeBatchCutAfterTheWriteIsLookedUp) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  std::vector<records::GmailMessage> messages;
  for (int i = 0; i < 3; ++i) {
    records::GmailMessage m;
    m.Raw = Base64Url::Encode("Subject: doubt-" + std::to_string(i) + "\r\n\r\nx");
    messages.push_back(m);
  }
  // The answer is cut after the fake stored all three.
  Fault(user, "^/batch/gmail/v1$", {{"kind", "cut"}, {"after", 10}});
  DumpLookup lookup{&fake_, user, [&](size_t p) { return *messages[p].Raw; }, {}};
  auto map = api->BatchInsertMessagesAsync(std::nullopt, messages, {}, lookup.Hook()).Snapshot();
  EXPECT_EQ(map, (std::map<int32_t, std::string>{{0, "success"}, {1, "success"}, {2, "success"}}));
  EXPECT_EQ(lookup.asked, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(CreatedCount(user), 3u);

  // Without a lookup the first batch's failure raises, as before; nothing is sent twice.
  Fault(user, "^/batch/gmail/v1$", {{"kind", "cut"}, {"after", 10}});
  EXPECT_THROW(api->BatchInsertMessagesAsync(std::nullopt, messages, {}), GoogleCallException);
  EXPECT_EQ(CreatedCount(user), 6u);
}

TEST_F(InDoubtInsertTest, SingleInsertsInDoubt) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::CONTACTS, &GoogleContactApi::GetPeopleService);
  // The answer is cut after the group was made.
  Fault(user, "^/v1/contactGroups$", {{"kind", "cut"}, {"after", 5}});
  DumpLookup lookup{&fake_, user, [](size_t) { return "Family"; }, {}};
  auto group = api->CreateGroupAsync("Family", {}, lookup.Hook());
  EXPECT_TRUE(group.ResourceName->starts_with("contactGroups/"));
  EXPECT_EQ(group.Name, "Family");
  EXPECT_EQ(lookup.asked.size(), 1u);
  EXPECT_EQ(CreatedCount(user), 1u);

  // Not found: sent again, once.
  Fault(user, "^/v1/contactGroups$", {{"kind", "error"}, {"preset", "unavailable"}});
  DumpLookup missing{&fake_, user, [](size_t) { return "Friends"; }, {}};
  EXPECT_EQ(api->CreateGroupAsync("Friends", {}, missing.Hook()).Name, "Friends");
  EXPECT_EQ(missing.asked.size(), 1u);
  EXPECT_EQ(CreatedCount(user), 2u);

  // No lookup: the cut answer fails the call, and nothing goes twice.
  Fault(user, "^/v1/contactGroups$", {{"kind", "cut"}, {"after", 5}});
  EXPECT_THROW(api->CreateGroupAsync("Work", {}), GoogleCallException);
  Fault(user, "^/v1/contactGroups$", {{"kind", "error"}, {"preset", "unavailable"}});
  EXPECT_THROW(api->CreateGroupAsync("Home", {}), GoogleCallException);
  EXPECT_EQ(CreatedCount(user), 3u);
}

// A lookup can fail too (refused for quota, cut): the items it was asked about are not sent
// again, since they may be there, and the items already answered are neither sent again nor
// lost from the map.
TEST_F(InDoubtInsertTest, ALookupThatFailsNeverResendsNorLosesTheMap) {
  struct Failure {
    std::string name;
    std::function<void()> raise;
  } failures[] = {
      {"refused for quota",
       [] { throw GoogleApiException(429, "User-rate limit exceeded.", std::nullopt); }},
      {"cut", [] { throw host::HttpException(CURLE_RECV_ERROR, "Connection reset by peer"); }},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    std::vector<size_t> asked;
    LandedLookup lookup = [&](size_t p, std::stop_token) -> std::optional<LandedItem> {
      asked.push_back(p);
      failure.raise();
      return std::nullopt;
    };
    {
      SCOPED_TRACE("events");
      std::string user = fake_.NewUser();
      auto api = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
      auto calendar = api->NewCalendarAsync("Target", {});
      Fault(user, "/events$", {{"kind", "drop"}}, true, 1);
      asked.clear();
      auto map = api->BatchInsertEventsAsync(calendar, Events(3), {}, lookup).Snapshot();
      EXPECT_EQ(map, (std::map<int32_t, std::string>{
                         {0, "success"}, {1, kNoAnswerText}, {2, "success"}}));
      EXPECT_EQ(asked, std::vector<size_t>{1});
      EXPECT_EQ(CreatedCount(user), 4u);
    }
    {
      SCOPED_TRACE("contacts");
      std::string user = fake_.NewUser();
      auto api = Client(user, GOOGLE_APP::CONTACTS, &GoogleContactApi::GetPeopleService);
      // All three are made; the answer tells of two.
      fake_.AddFault({{"match", {{"path", "^/v1/people:batchCreateContacts$"}, {"user", user}}},
                      {"fault", {{"kind", "shape"}, {"keep", 2}}}});
      std::vector<records::ContactPerson> people;
      for (int i = 0; i < 3; ++i) {
        people.push_back(GoogleJson::ReadText<records::ContactPerson>(
            json{{"names", {{{"givenName", "P" + std::to_string(i)}}}}}.dump()));
      }
      asked.clear();
      auto map = api->BatchInsertContactsAsync(people, {}, lookup).Snapshot();
      EXPECT_EQ(map, (std::map<int32_t, std::string>{
                         {0, "success"}, {1, "success"}, {2, kNoAnswerText}}));
      EXPECT_EQ(asked, std::vector<size_t>{2});
      EXPECT_EQ(api->GetPeopleAsync({}).size(), 3u);
    }
  }
}

class UploadResumeTest : public InDoubtInsertTest {
 protected:
  std::string Local(const std::string& content) {
    auto path = (folder_.Path() / "local.bin").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  records::DriveFile Record(const std::string& name) {
    records::DriveFile f;
    f.Name = name;
    f.MimeType = "application/octet-stream";
    return f;
  }
  std::vector<std::string> PutRanges(int64_t since, const std::string& user) {
    std::vector<std::string> out;
    for (const auto& e : fake_.Log(since, user, "^/upload/drive/v3/files$")) {
      if (e["method"] == "PUT")
        out.push_back(e.value("contentRange", ""));
    }
    return out;
  }
  int BreakPut(const std::string& user, json fault) {
    return fake_.AddFault(
        {{"match", {{"path", "^/upload/drive/v3/files$"}, {"user", user}, {"method", "PUT"}}},
         {"fault", fault}});
  }
  static std::string Content() {
    std::string content(600 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>(i * 13 % 251);
    return content;
  }
  test_support::TempFolder folder_;
};

TEST_F(UploadResumeTest, BrokenChunksResumeAtTheSessionsRange) {
  struct Case {
    std::string name;
    json fault;
  } cases[] = {
      {"cut", {{"kind", "cutUpload"}, {"after", 300000}}},
      {"stalled", {{"kind", "stallUpload"}, {"after", 300000}, {"ms", 5000}}},
  };
  // The client's idle timeout is the process network timeout, one second here.
  host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 1);
  struct RestoreTimeout {
    ~RestoreTimeout() { host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 120); }
  } restore;
  std::string content = Content();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = fake_.NewUser();
    auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
    BreakPut(user, c.fault);
    int64_t since = fake_.Seq();
    std::string id = api->UploadFilesAsync(Record("r.bin"), Local(content), {});
    EXPECT_EQ(PutRanges(since, user),
              (std::vector<std::string>{"bytes 0-614399/614400", "bytes */614400",
                                        "bytes 300000-614399/614400"}));
    EXPECT_TRUE(fake_.DriveFileContent(user, id) == content);
    EXPECT_EQ(CreatedCount(user), 1u);
  }
}

// A cut in the second chunk resumes inside it, at the byte the session holds.
TEST_F(UploadResumeTest, CutInALaterChunkResumesInsideIt) {
  std::string content(9 * 1024 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 31 % 253);
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  fake_.AddFault(
      {{"match", {{"path", "^/upload/drive/v3/files$"}, {"user", user}, {"method", "PUT"}}},
       {"skip", 1},
       {"fault", {{"kind", "cutUpload"}, {"after", 100000}}}});
  int64_t since = fake_.Seq();
  std::string id = api->UploadFilesAsync(Record("nine.bin"), Local(content), {});
  EXPECT_EQ(PutRanges(since, user),
            (std::vector<std::string>{"bytes 0-8388607/9437184", "bytes 8388608-9437183/9437184",
                                      "bytes */9437184", "bytes 8488608-9437183/9437184"}));
  EXPECT_TRUE(fake_.DriveFileContent(user, id) == content);
  EXPECT_EQ(CreatedCount(user), 1u);
}

TEST_F(UploadResumeTest, CompletedUploadWhoseAnswerWasLostIsNotSentTwice) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  std::string content = Content();
  BreakPut(user, {{"kind", "cutUpload"}, {"after", 1 << 30}});
  int64_t since = fake_.Seq();
  std::string id = api->UploadFilesAsync(Record("done.bin"), Local(content), {});
  EXPECT_EQ(PutRanges(since, user),
            (std::vector<std::string>{"bytes 0-614399/614400", "bytes */614400"}));
  auto created = fake_.Written(user);
  ASSERT_EQ(CreatedCount(user), 1u);
  EXPECT_EQ(created.back()["id"], id);
}

TEST_F(UploadResumeTest, GoneSessionIsLookedUpBeforeANewOne) {
  std::string content = Content();
  struct Case {
    std::string name;
    bool with_lookup;
    bool found;
  } cases[] = {{"found", true, true}, {"not found", true, false}, {"no lookup", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = fake_.NewUser();
    auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
    BreakPut(user, {{"kind", "cutUpload"}, {"after", 1000}});
    BreakPut(user, {{"kind", "error"},
                    {"status", 404},
                    {"reason", "notFound"},
                    {"message", "No such upload session."}});
    std::vector<size_t> asked;
    LandedLookup lookup = [&](size_t p, std::stop_token) -> std::optional<LandedItem> {
      asked.push_back(p);
      if (c.found)
        return LandedItem{"found-id", ""};
      return std::nullopt;
    };
    int64_t since = fake_.Seq();
    if (!c.with_lookup) {
      EXPECT_THROW(api->UploadFilesAsync(Record("g.bin"), Local(content), {}), GoogleApiException);
      EXPECT_EQ(CreatedCount(user), 0u);
      continue;
    }
    std::string id = api->UploadFilesAsync(Record("g.bin"), Local(content), {}, lookup);
    EXPECT_EQ(asked, std::vector<size_t>{0});
    if (c.found) {
      EXPECT_EQ(id, "found-id");
      EXPECT_EQ(CreatedCount(user), 0u);
    } else {
      EXPECT_TRUE(fake_.DriveFileContent(user, id) == content);
      EXPECT_EQ(CreatedCount(user), 1u);
      size_t opened = 0;
      for (const auto& e : fake_.Log(since, user, "^/upload/drive/v3/files$"))
        opened += e["method"] == "POST";
      EXPECT_EQ(opened, 2u);
    }
  }
}

// The last chunk made the file but its answer was cut, and every status query after it failed:
// with a lookup, the file found is the result and no other session uploads it again.
TEST_F(UploadResumeTest, UploadInDoubtPastItsBudgetIsLookedUpNotUploadedAgain) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  BreakPut(user, {{"kind", "cutUpload"}, {"after", 1 << 30}});
  fake_.AddFault(
      {{"match", {{"path", "^/upload/drive/v3/files$"}, {"user", user}, {"method", "PUT"}}},
       {"times", 5},
       {"fault", {{"kind", "error"}, {"preset", "backend"}}}});
  std::vector<size_t> asked;
  LandedLookup lookup = [&](size_t p, std::stop_token) -> std::optional<LandedItem> {
    asked.push_back(p);
    auto created = fake_.Created(user);
    if (created.empty())
      return std::nullopt;
    return LandedItem{created.front()["id"].get<std::string>(), ""};
  };
  int64_t since = fake_.Seq();
  std::string id = api->UploadFilesAsync(Record("late.bin"), Local(Content()), {}, lookup);
  EXPECT_EQ(asked, std::vector<size_t>{0});
  ASSERT_EQ(CreatedCount(user), 1u);
  EXPECT_EQ(fake_.Created(user).front()["id"], id);
  size_t opened = 0;
  for (const auto& e : fake_.Log(since, user, "^/upload/drive/v3/files$"))
    opened += e["method"] == "POST";
  EXPECT_EQ(opened, 1u);
}

}  // namespace
}  // namespace google
