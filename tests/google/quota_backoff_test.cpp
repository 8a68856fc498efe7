// The back-off of restore calls refused for quota, alone and against the fake: which refusals
// count, the waits (doubling, the cap, Retry-After, the jitter's bounds) read back from the fake
// clock, success after refusals, and after six tries the call's own failure text, never success.
#include "google/quota_backoff.h"

#include <gtest/gtest.h>

#include <fstream>

#include "google/base64_url.h"
#include "google/google_calendar_api.h"
#include "google/google_contact_api.h"
#include "google/google_drive_api.h"
#include "google/google_errors.h"
#include "google/google_gmail_api.h"
#include "google/google_json.h"
#include "google/google_tasks_api.h"
#include "host/operation_canceled_exception.h"
#include "tests/google/api_test_support.h"
#include "tests/support/temp_folder.h"

namespace google {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

GoogleApiException Refusal(long status, const std::string& reason, bool newer_form = false,
                           std::optional<std::string> retry_after = std::nullopt) {
  json error = {{"code", status}, {"message", "refused"}};
  if (newer_form) {
    error["details"] = {{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                         {"reason", reason},
                         {"domain", "googleapis.com"}}};
  } else {
    error["errors"] = {{{"domain", "usageLimits"}, {"reason", reason}, {"message", "refused"}}};
  }
  return GoogleApiException::FromResponse("gmail", status, json{{"error", error}}.dump(),
                                          std::move(retry_after));
}

TEST(QuotaBackoffTest, WhichRefusalsCount) {
  struct Case {
    GoogleApiException error;
    bool quota;
  } cases[] = {
      {Refusal(429, "anything"), true},
      {Refusal(429, "rateLimitExceeded", true), true},
      {Refusal(403, "rateLimitExceeded"), true},
      {Refusal(403, "userRateLimitExceeded"), true},
      {Refusal(403, "RATE_LIMIT_EXCEEDED", true), true},
      {Refusal(403, "forbidden"), false},
      {Refusal(403, "insufficientPermissions", true), false},
      {Refusal(500, "rateLimitExceeded"), false},
      {GoogleApiException(403, "no body", std::nullopt), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuotaBackoff::IsQuotaRefusal(c.error), c.quota)
        << c.error.HttpStatus() << " " << FullErrorText(c.error);
    EXPECT_EQ(QuotaBackoff::IsQuotaRefusal(static_cast<const std::exception&>(c.error)), c.quota);
  }
  EXPECT_FALSE(QuotaBackoff::IsQuotaRefusal(std::runtime_error("429")));
}

TEST(QuotaBackoffTest, DelaysDoubleToTheCapAndHonourRetryAfter) {
  struct Case {
    int refusals;
    milliseconds jitter;
    std::optional<milliseconds> at_least;
    milliseconds wait;
  } cases[] = {
      {1, milliseconds(0), std::nullopt, seconds(1)},
      {2, milliseconds(0), std::nullopt, seconds(2)},
      {5, milliseconds(0), std::nullopt, seconds(16)},
      {7, milliseconds(0), std::nullopt, seconds(64)},
      {8, milliseconds(0), std::nullopt, seconds(64)},
      {40, milliseconds(999), std::nullopt, milliseconds(64999)},
      {1, milliseconds(300), std::nullopt, milliseconds(1300)},
      {1, milliseconds(300), seconds(7), seconds(7)},
      {3, milliseconds(500), seconds(2), milliseconds(4500)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuotaBackoff::Delay(c.refusals, c.jitter, c.at_least), c.wait) << c.refusals;
  }
}

TEST(QuotaBackoffTest, RetryAfterInSecondsOrAsADate) {
  auto clock = std::make_shared<google_test::FakeClock>();
  QuotaBackoff backoff(clock, {});
  std::time_t now = std::chrono::system_clock::to_time_t(clock->Now());
  char date[64];
  std::time_t later = now + 30;
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
  std::time_t earlier = now - 30;
  char past[64];
  std::strftime(past, sizeof past, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&earlier));
  EXPECT_EQ(backoff.RetryAfter("7"), milliseconds(7000));
  EXPECT_EQ(backoff.RetryAfter("0"), milliseconds(0));
  auto dated = backoff.RetryAfter(std::string(date));
  ASSERT_TRUE(dated);
  // The clock's now carries milliseconds the date has not.
  EXPECT_GT(*dated, seconds(29));
  EXPECT_LE(*dated, seconds(30));
  EXPECT_EQ(backoff.RetryAfter(std::string(past)), milliseconds(0));
  EXPECT_FALSE(backoff.RetryAfter(std::nullopt));
  EXPECT_FALSE(backoff.RetryAfter("soon"));
  EXPECT_FALSE(backoff.RetryAfter("7s"));
  // Past what a wait can hold: a day, the longest asked for.
  EXPECT_EQ(backoff.RetryAfter("9223372036854775807"), hours(24));
  EXPECT_EQ(backoff.RetryAfter("99999999999999999999"), hours(24));
  EXPECT_EQ(backoff.RetryAfter("Fri, 31 Dec 9999 23:59:59 GMT"), hours(24));
  EXPECT_EQ(backoff.RetryAfter("Mon, 01 Jan 1001 00:00:00 GMT"), milliseconds(0));
}

TEST(QuotaBackoffTest, StopCutsTheWaitShort) {
  auto clock = std::make_shared<google_test::FakeClock>();
  std::stop_source stop;
  stop.request_stop();
  QuotaBackoff backoff(clock, stop.get_token());
  EXPECT_THROW(backoff.Wait(1, std::nullopt), host::OperationCanceledException);
  EXPECT_TRUE(clock->Sleeps().empty());
}

// Every restore call against the fake with its refusals: what it sends, what it answers.
class QuotaRefusalTest : public google_test::FakeGoogleApiTest {
 protected:
  int Refuse(const std::string& user, const std::string& path, int times, const char* preset,
             json headers = nullptr, bool in_batch = false, int skip = 0) {
    json fault = {{"kind", "error"}, {"preset", preset}};
    if (!headers.is_null())
      fault["headers"] = headers;
    json match = {{"path", path}, {"user", user}};
    if (in_batch)
      match["inBatch"] = true;
    return fake_.AddFault({{"match", match}, {"times", times}, {"skip", skip}, {"fault", fault}});
  }
  // The waits taken, each checked against its doubling base and the jitter's bound.
  void ExpectBackoffWaits(size_t count, std::optional<milliseconds> at_least = std::nullopt) {
    auto sleeps = clock_->Sleeps();
    ASSERT_EQ(sleeps.size(), count);
    for (size_t i = 0; i < sleeps.size(); ++i) {
      milliseconds base = std::min<milliseconds>(seconds(1LL << i), seconds(64));
      if (at_least && *at_least > base + milliseconds(1000)) {
        EXPECT_EQ(sleeps[i], *at_least) << i;
        continue;
      }
      EXPECT_GE(sleeps[i], base) << i;
      EXPECT_LE(sleeps[i], base + milliseconds(1000)) << i;
    }
  }
  size_t Sent(const std::string& user, int64_t since, const std::string& path) {
    return fake_.Log(since, user, path).size();
  }
  static records::GmailMessage Mail(const std::string& text) {
    records::GmailMessage m;
    m.Raw = Base64Url::Encode("Subject: " + text + "\r\n\r\n" + text);
    m.Snippet = text;
    return m;
  }
};

// The single inserts: refused five times they succeed on the sixth send; refused six times they
// fail with their own text.
TEST_F(QuotaRefusalTest, SingleInsertsSucceedAfterRefusalsAndFailAfterSix) {
  struct Case {
    std::string name;
    std::string path;
    std::function<std::string(const std::string& user)> call;  // the created id
    std::string failure;                                       // after six refusals
  };
  auto gmail = [&](const std::string& user) {
    return Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  };
  std::vector<Case> cases = {
      {"label", "^/gmail/v1/users/me/labels$",
       [&](const std::string& user) { return *gmail(user)->NewLabelAsync("Restored", {}).Id; },
       "Could not create new label: Too many concurrent requests for user."},
      {"message", "^/gmail/v1/users/me/messages$",
       [&](const std::string& user) { return gmail(user)->InsertMessagesAsync(Mail("hi"), {}); },
       "A Google API error occurred: Too many concurrent requests for user."},
      {"calendar", "^/calendar/v3/calendars$",
       [&](const std::string& user) {
         return *Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService)
                     ->NewCalendarAsync("Restored", {})
                     .Id;
       },
       "Failed to insert new Calendar: Too many concurrent requests for user."},
      {"contact group", "^/v1/contactGroups$",
       [&](const std::string& user) {
         return *Client(user, GOOGLE_APP::CONTACTS, &GoogleContactApi::GetPeopleService)
                     ->CreateGroupAsync("Restored", {})
                     .ResourceName;
       },
       "Failed to create contact group: Too many concurrent requests for user."},
      {"task list", "^/tasks/v1/users/@me/lists$",
       [&](const std::string& user) {
         return *Client(user, GOOGLE_APP::TASKS, &GoogleTasksApi::GetTaskService)
                     ->NewTaskListAsync("Restored", {})
                     .Id;
       },
       "Failed to insert new TaskList: Too many concurrent requests for user."},
      {"folder", "^/drive/v3/files$",
       [&](const std::string& user) {
         return *Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService)
                     ->NewFolderAsync("Restored", std::nullopt, {})
                     .Id;
       },
       "Failed to create new folder: Too many concurrent requests for user."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = fake_.NewUser();
    clock_ = std::make_shared<google_test::FakeClock>();
    Refuse(user, c.path, 5, "rateLimit");
    int64_t since = fake_.Seq();
    EXPECT_FALSE(c.call(user).empty());
    EXPECT_EQ(Sent(user, since, c.path), 6u);
    ExpectBackoffWaits(5);

    user = fake_.NewUser();
    clock_ = std::make_shared<google_test::FakeClock>();
    Refuse(user, c.path, 6, "rateLimit");
    since = fake_.Seq();
    try {
      c.call(user);
      ADD_FAILURE() << "created";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
    EXPECT_EQ(Sent(user, since, c.path), 6u);
    ExpectBackoffWaits(5);
    EXPECT_TRUE(fake_.Written(user).empty());
  }
}

TEST_F(QuotaRefusalTest, UserRateLimitAndRetryAfterOnASingleInsert) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  Refuse(user, "^/gmail/v1/users/me/messages$", 2, "userRateLimit", {{"Retry-After", "9"}});
  EXPECT_FALSE(api->InsertMessagesAsync(Mail("x"), {}).empty());
  EXPECT_EQ(clock_->Sleeps(), (std::vector<milliseconds>{seconds(9), seconds(9)}));
  EXPECT_EQ(fake_.Written(user).size(), 1u);
  EXPECT_TRUE(log_.Has("warning|#R0007 GMAIL/" + user +
                       ": Inserting the message refused for "
                       "quota: User Rate Limit Exceeded."));
}

TEST_F(QuotaRefusalTest, OtherRefusalsAreNotSentAgain) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  Refuse(user, "^/gmail/v1/users/me/messages$", 1, "dailyLimit");
  int64_t since = fake_.Seq();
  EXPECT_THROW(api->InsertMessagesAsync(Mail("x"), {}), GoogleCallException);
  EXPECT_EQ(Sent(user, since, "^/gmail/v1/users/me/messages$"), 1u);
  EXPECT_TRUE(clock_->Sleeps().empty());
}

// Batch parts: only the refused parts go again, after the longest wait a part asked for.
TEST_F(QuotaRefusalTest, RefusedBatchPartsAloneAreSentAgain) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  auto calendar = api->NewCalendarAsync("Target", {});
  std::vector<records::CalendarEvent> events;
  for (int i = 0; i < 5; ++i) {
    events.push_back(GoogleJson::ReadText<records::CalendarEvent>(json{
        {"summary", "e" + std::to_string(i)},
        {"start", {{"dateTime", "2024-06-03T10:00:00Z"}}},
        {"end", {{"dateTime", "2024-06-03T11:00:00Z"}}}}.dump()));
  }
  // The second part is refused twice (asking 20 s), the fourth once.
  Refuse(user, "/events$", 1, "rateLimit", {{"Retry-After", "20"}}, true, 1);
  Refuse(user, "/events$", 1, "userRateLimit", nullptr, true, 2);
  Refuse(user, "/events$", 1, "rateLimit", {{"Retry-After", "20"}}, true, 3);
  int64_t since = fake_.Seq();
  auto map = api->BatchInsertEventsAsync(calendar, events, {}).Snapshot();
  ASSERT_EQ(map.size(), 5u);
  for (const auto& [p, text] : map)
    EXPECT_EQ(text, "success") << p;
  // Rounds: 5 parts, then the refused second and fourth, then the second once more.
  EXPECT_EQ(fake_.Log(since, user, "^/batch/calendar/v3$").size(), 3u);
  EXPECT_EQ(Sent(user, since, "/events$"), 8u);
  auto sleeps = clock_->Sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], seconds(20));
  EXPECT_EQ(sleeps[1], seconds(20));
  size_t stored = 0;
  json dump = fake_.User(user);
  for (const auto& c : dump["calendars"])
    stored += c["summary"] == "Target" ? c["events"].size() : 0;
  EXPECT_EQ(stored, 5u);
}

TEST_F(QuotaRefusalTest, BatchPartRefusedSixTimesIsUsageLimitExceeded) {
  struct Case {
    std::string name;
    std::string part_path;
    std::function<InsertResultMap(const std::string& user)> insert;
  };
  std::vector<Case> cases = {
      {"gmail", "^/gmail/v1/users/me/messages$",
       [&](const std::string& user) {
         return Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService)
             ->BatchInsertMessagesAsync(std::nullopt, {Mail("a"), Mail("b"), Mail("c")}, {});
       }},
      {"tasks", "/tasks$",
       [&](const std::string& user) {
         auto api = Client(user, GOOGLE_APP::TASKS, &GoogleTasksApi::GetTaskService);
         auto list = api->NewTaskListAsync("Target", {});
         std::vector<records::GoogleTask> tasks(3);
         for (size_t i = 0; i < tasks.size(); ++i)
           tasks[i].Title = "t" + std::to_string(i);
         return api->BatchInsertTasksAsync(list, tasks, {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = fake_.NewUser();
    clock_ = std::make_shared<google_test::FakeClock>();
    // The second item is refused every time it is sent.
    fake_.AddFault({{"match", {{"path", c.part_path}, {"user", user}, {"inBatch", true}}},
                    {"times", 1},
                    {"skip", 1},
                    {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
    fake_.AddFault({{"match", {{"path", c.part_path}, {"user", user}, {"inBatch", true}}},
                    {"times", 5},
                    {"skip", 2},
                    {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
    auto map = c.insert(user).Snapshot();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0], "success");
    EXPECT_EQ(map[1], "Usage limit exceeded.");
    EXPECT_EQ(map[2], "success");
    ExpectBackoffWaits(5);
  }
}

TEST_F(QuotaRefusalTest, WholeBatchRefusedIsSentAgainThenFails) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  Refuse(user, "^/batch/gmail/v1$", 2, "rateLimit");
  auto map = api->BatchInsertMessagesAsync(std::nullopt, {Mail("a"), Mail("b")}, {}).Snapshot();
  EXPECT_EQ(map, (std::map<int32_t, std::string>{{0, "success"}, {1, "success"}}));
  ExpectBackoffWaits(2);
  EXPECT_EQ(fake_.Written(user).size(), 2u);

  clock_ = std::make_shared<google_test::FakeClock>();
  api = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  Refuse(user, "^/batch/gmail/v1$", 6, "rateLimit");
  try {
    api->BatchInsertMessagesAsync(std::nullopt, {Mail("c")}, {});
    ADD_FAILURE() << "inserted";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "A Google API error occurred: Too many concurrent requests for user.");
  }
  ExpectBackoffWaits(5);
  EXPECT_EQ(fake_.Written(user).size(), 2u);
}

TEST_F(QuotaRefusalTest, ContactCreationRefusedThenCreated) {
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::CONTACTS, &GoogleContactApi::GetPeopleService);
  std::vector<records::ContactPerson> persons(3);
  for (size_t i = 0; i < persons.size(); ++i) {
    persons[i] = GoogleJson::ReadText<records::ContactPerson>(
        json{{"names", {{{"givenName", "P" + std::to_string(i)}}}}}.dump());
  }
  Refuse(user, "^/v1/people:batchCreateContacts$", 3, "userRateLimit", {{"Retry-After", "5"}});
  auto map = api->BatchInsertContactsAsync(persons, {}).Snapshot();
  ASSERT_EQ(map.size(), 3u);
  for (const auto& [p, text] : map)
    EXPECT_EQ(text, "success") << p;
  // 1, 2 and 4 s with their jitter of at most 1 s never outlast the asked 5 s.
  EXPECT_EQ(clock_->Sleeps(), (std::vector<milliseconds>{seconds(5), seconds(5), seconds(5)}));

  clock_ = std::make_shared<google_test::FakeClock>();
  api = Client(user, GOOGLE_APP::CONTACTS, &GoogleContactApi::GetPeopleService);
  Refuse(user, "^/v1/people:batchCreateContacts$", 6, "rateLimit");
  EXPECT_THROW(api->BatchInsertContactsAsync(persons, {}), GoogleCallException);
  ExpectBackoffWaits(5);
}

TEST_F(QuotaRefusalTest, UploadsRefusedAtTheStartAndMidway) {
  test_support::TempFolder folder;
  std::string path = (folder.Path() / "f.bin").string();
  std::string content(600 * 1024, 'q');
  std::ofstream(path, std::ios::binary) << content;
  std::string user = fake_.NewUser();
  auto api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  records::DriveFile file;
  file.Name = "f.bin";
  file.MimeType = "application/octet-stream";
  // Two refusals of the session's opening, then one of a chunk: the session goes on.
  fake_.AddFault(
      {{"match", {{"path", "^/upload/drive/v3/files$"}, {"user", user}, {"method", "POST"}}},
       {"times", 2},
       {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
  fake_.AddFault(
      {{"match", {{"path", "^/upload/drive/v3/files$"}, {"user", user}, {"method", "PUT"}}},
       {"times", 1},
       {"fault", {{"kind", "error"}, {"preset", "userRateLimit"}}}});
  std::string id = api->UploadFilesAsync(file, path, {});
  EXPECT_FALSE(id.empty());
  ExpectBackoffWaits(3);
  auto written = fake_.Created(user);
  ASSERT_EQ(written.size(), 1u) << json(written).dump();
  EXPECT_EQ(written[0]["id"], id);
  EXPECT_TRUE(fake_.DriveFileContent(user, id) == content);

  clock_ = std::make_shared<google_test::FakeClock>();
  api = Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  fake_.AddFault(
      {{"match", {{"path", "^/upload/drive/v3/files$"}, {"user", user}, {"method", "POST"}}},
       {"times", 6},
       {"fault", {{"kind", "error"}, {"preset", "rateLimit"}}}});
  try {
    api->UploadFilesAsync(file, path, {});
    ADD_FAILURE() << "uploaded";
  } catch (const GoogleApiException& e) {
    EXPECT_EQ(e.HttpStatus(), 429);
  }
  ExpectBackoffWaits(5);
  EXPECT_EQ(fake_.Created(user).size(), 1u);
}

// A clock whose first wait is interrupted by a stop request, as a user's cancel would.
class StoppingClock : public google_test::FakeClock {
 public:
  std::stop_source source;
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    source.request_stop();
    FakeClock::SleepFor(duration, stop);
  }
};

TEST_F(QuotaRefusalTest, StopDuringABackoffWaitCancelsTheCall) {
  std::string user = fake_.NewUser();
  auto clock = std::make_shared<StoppingClock>();
  clock_ = clock;
  auto gmail = Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  auto calendar = Client(user, GOOGLE_APP::CALENDARS, &GoogleCalendarApi::GetCalendarService);
  auto target = calendar->NewCalendarAsync("Target", {});
  Refuse(user, "^/gmail/v1/users/me/messages$", -1, "rateLimit");
  Refuse(user, "/events$", -1, "rateLimit");
  int64_t since = fake_.Seq();
  try {
    gmail->InsertMessagesAsync(Mail("x"), clock->source.get_token());
    ADD_FAILURE() << "inserted";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "User canceled");
  }
  clock->source = std::stop_source();
  try {
    gmail->BatchInsertMessagesAsync(std::nullopt, {Mail("a")}, clock->source.get_token());
    ADD_FAILURE() << "inserted";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "User canceled");
  }
  clock->source = std::stop_source();
  records::CalendarEvent event = GoogleJson::ReadText<records::CalendarEvent>(json{
      {"start", {{"dateTime", "2024-06-03T10:00:00Z"}}},
      {"end", {{"dateTime", "2024-06-03T11:00:00Z"}}}}.dump());
  EXPECT_THROW(calendar->BatchInsertEventsAsync(target, {event}, clock->source.get_token()),
               host::OperationCanceledException);
  // Each call sent once and stopped in its first wait.
  EXPECT_EQ(clock->Sleeps().size(), 3u);
  EXPECT_EQ(Sent(user, since, "^/gmail/v1/users/me/messages$"), 2u);
  EXPECT_EQ(Sent(user, since, "/events$"), 1u);
}

}  // namespace
}  // namespace google
