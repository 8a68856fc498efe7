// The Gmail wrapper against the fake: labels, history paging and its expired start position,
// the full listing, batch downloads (out-of-order answers, the precondition second pass, quota
// texts, and every id accounted for when Google leaves parts or batches unanswered), labels
// and inserts with the result map.
#include "google/google_gmail_api.h"
#include "google/quota_backoff.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "google/base64_url.h"
#include "google/google_errors.h"
#include "tests/google/api_test_support.h"

namespace google {
namespace {

using nlohmann::json;

// Shared fixture for the Gmail tests. Each test makes its own user with Mailbox and binds its
// fault rules to that user, so a rule that is still standing when a test ends cannot touch another
// user's requests. The log, the clock and the fake's request log come from the base class and are
// read after the call to see how it went.
class GmailTest : public google_test::FakeGoogleApiTest {
 protected:
  // Tests that read LastHistoryId after a call must keep this client in a variable, because the
  // value lives in it. Tests that need just the returned messages use a temporary one.
  std::unique_ptr<GoogleGmailApi> Api(const std::string& user) {
    return Client(user, GOOGLE_APP::GMAIL, &GoogleGmailApi::GetGmailService);
  }

  // A mailbox of n messages "m0".."m<n-1>", each raw text naming its id.
  std::string Mailbox(int n, json extra_messages = json::array()) {
    // Extra messages go in first, so the generated ones follow them in the stored array. Without
    // extras, index i of the stored array is message "m<i>", which some tests rely on.
    json messages = extra_messages;
    for (int i = 0; i < n; ++i) {
      messages.push_back({{"id", "m" + std::to_string(i)},
                          {"raw", "Subject: s\r\n\r\nbody of m" + std::to_string(i)}});
    }
    return fake_.NewUser(
        {{"gmail", {{"messages", messages}, {"labels", {{{"name", "Projects"}}}}}}});
  }

  // Adds a rule that answers matching requests of this user with the fault. The path is a regular
  // expression. The rule lets the first skip matches through, then acts on the next times matches,
  // and -1 keeps it standing. With times 1 and skip 1, for example, the second match fails and the
  // third passes again. The returned id is what RemoveFault takes.
  int Fault(const std::string& user, const std::string& path, json fault, int times = 1,
            int skip = 0) {
    return fake_.AddFault({{"match", {{"path", path}, {"user", user}}},
                           {"times", times},
                           {"skip", skip},
                           {"fault", fault}});
  }

  static json Error(int status, const std::string& message, const std::string& reason,
                    const std::string& domain = "global") {
    return {{"kind", "error"},
            {"status", status},
            {"message", message},
            {"reason", reason},
            {"domain", domain}};
  }

  // Gives lookup by id, since downloads do not come back in the order asked. A repeated id would
  // overwrite the earlier entry unseen, so tests check the vector's size as well. Looking up a
  // missing id with [] yields an empty message, not a failure.
  static std::map<std::string, records::GmailMessage> ById(
      const std::vector<records::GmailMessage>& messages) {
    std::map<std::string, records::GmailMessage> by_id;
    for (const auto& m : messages)
      by_id[*m.Id] = m;
    return by_id;
  }

  // Produces the same names as Mailbox(n), so the list asks for exactly the generated messages.
  std::vector<std::string> Ids(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i)
      ids.push_back("m" + std::to_string(i));
    return ids;
  }
};

TEST_F(GmailTest, LabelsAndFullListing) {
  // 401 generated messages and one in spam make 402. At 400 a page that is one full page and a
  // second of two, so the listing has to follow the page token.
  std::string user = Mailbox(401, json::array({{{"id", "spam1"}, {"labelIds", {"SPAM"}}}}));
  auto api = Api(user);
  auto labels = api->ListLablesAsync({});
  bool has_user_label = false;
  for (const auto& l : labels)
    has_user_label = has_user_label || (l.Name == "Projects" && l.Type == "user");
  EXPECT_TRUE(has_user_label);
  // Taken after the label call, so the log read below starts with the listing's own requests.
  int64_t since = fake_.Seq();
  auto messages = api->ListAllMessagesAsync({});
  EXPECT_EQ(messages.size(), 402u);
  std::set<std::string> ids;
  for (const auto& m : messages)
    ids.insert(*m.Id);
  // The spam message must be in the result: a listing that left spam out would return 401.
  EXPECT_TRUE(ids.count("spam1"));
  // The listing leaves the mailbox's current history id behind, which is the start position for
  // the next GetHistoryAsync.
  EXPECT_EQ(api->LastHistoryId,
            std::stoull(fake_.User(user)["gmail"]["historyId"].get<std::string>()));
  auto pages = fake_.Log(since, user, "^/gmail/v1/users/me/messages$");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0]["query"].get<std::string>().find("maxResults=400"), std::string::npos);
  EXPECT_TRUE(log_.Has("402 message(s) listed (api)"));
}

TEST_F(GmailTest, HistoryPagesAndEmptyHistory) {
  std::string user = Mailbox(1);
  auto api = Api(user);
  // The history needs a start position, and the full listing is what sets it.
  api->ListAllMessagesAsync({});
  uint64_t start = api->LastHistoryId;
  // With nothing changed since the start, the result is empty and LastHistoryId stays where it
  // was. The expired start in the next test is also empty but resets the id to 0, so a caller has
  // to look at LastHistoryId to tell the two apart.
  EXPECT_TRUE(api->GetHistoryAsync(start, {}).empty());
  EXPECT_EQ(api->LastHistoryId, start);

  // 350 additions and then one deletion give 351 records. At 300 a page they come as 300 and 51,
  // so a second page is needed.
  auto added = fake_.Admin("POST", "gmail/" + user + "/generate", {{"count", 350}, {"size", 200}});
  fake_.Admin("POST", "gmail/" + user + "/delete", {{"id", "m0"}});
  int64_t since = fake_.Seq();
  auto history = api->GetHistoryAsync(start, {});
  ASSERT_EQ(history.size(), 351u);
  // Records come oldest first: the first addition is at index 0 and the deletion, made last, at
  // index 350. Applying them in another order could bring back a deleted message.
  EXPECT_EQ(history[0].MessagesAdded->at(0).Message.Id, added["ids"][0]);
  EXPECT_EQ(history[350].MessagesDeleted->at(0).Message.Id, "m0");
  EXPECT_LT(*history[0].Id, *history[1].Id);
  // After both pages the position has moved to the mailbox's current id, so the next call would
  // start behind these changes.
  EXPECT_EQ(api->LastHistoryId,
            std::stoull(fake_.User(user)["gmail"]["historyId"].get<std::string>()));
  auto pages = fake_.Log(since, user, "^/gmail/v1/users/me/history$");
  ASSERT_EQ(pages.size(), 2u);
  std::string query = pages[0]["query"];
  EXPECT_NE(query.find("maxResults=300"), std::string::npos);
  // No type filter is sent, so that additions and deletions both arrive.
  EXPECT_EQ(query.find("historyTypes"), std::string::npos);
}

TEST_F(GmailTest, ExpiredHistoryStartAsksForFullSync) {
  std::string user = Mailbox(2);
  auto api = Api(user);
  api->ListAllMessagesAsync({});
  uint64_t start = api->LastHistoryId;
  // Changes are made before the history is expired, so the empty result below cannot be explained
  // by a mailbox in which nothing happened.
  fake_.Admin("POST", "gmail/" + user + "/generate", {{"count", 2}, {"size", 100}});
  fake_.Admin("POST", "gmail/" + user + "/expire-history");
  EXPECT_TRUE(api->GetHistoryAsync(start, {}).empty());
  // Zero is the sign that the start position is gone and a full listing is due. Keeping the old id
  // would make the next call fail in the same way.
  EXPECT_EQ(api->LastHistoryId, 0u);
  EXPECT_TRUE(
      log_.Has("warning|#R0007 GMAIL/" + user +
               ": The Gmail history ID is no longer available; starting a full synchronization."));
  // The summary line of a normal run must be missing, as it would report an expired start as a
  // history without changes.
  EXPECT_FALSE(log_.Has("change(s) listed"));
}

TEST_F(GmailTest, BatchesOfFiftyMatchedByContentId) {
  std::string user = Mailbox(120);
  auto api = Api(user);
  int64_t since = fake_.Seq();
  auto messages = api->BatchDownloadMessageAsync(Ids(120), {});
  ASSERT_EQ(messages.size(), 120u);
  for (const auto& m : messages) {
    // A placeholder stands in for a message that could not be fetched, so the count of 120 alone
    // would not prove that the downloads worked.
    ASSERT_FALSE(GoogleGmailApi::IsPlaceholder(m)) << *m.Id;
    // The fake answers parts out of order; each message must still be its own.
    std::string raw = *m.Raw;
    EXPECT_FALSE(raw.empty());
  }
  auto batches = fake_.Log(since, user, "^/batch/gmail/v1$");
  ASSERT_EQ(batches.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& b : batches) {
    size_t parts = 0;
    // The fake logs each part as a request of its own, with the sequence number of the batch that
    // carried it. Counting the parts that point to a batch gives its size; the comparison adds 1
    // or 0.
    for (const auto& e : fake_.Log(since, user, "^/gmail/v1/users/me/messages/"))
      parts += e["batch"] == b["seq"];
    sizes.push_back(parts);
  }
  // 120 ids are cut in order into batches of at most 50, with the remaining 20 in the last.
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
  std::set<std::string> ids;
  for (const auto& m : messages)
    ids.insert(*m.Id);
  // A set of 120 ids beside a vector of 120 messages means that none is missing and none came
  // twice.
  EXPECT_EQ(ids.size(), 120u);
  // An empty list is valid input: the result is empty and the log still gives the count, here 0.
  EXPECT_TRUE(api->BatchDownloadMessageAsync({}, {}).empty());
  EXPECT_TRUE(log_.Has("Batch download emails: 0 (api)"));
}

// Looks up each downloaded message in the store by id and compares the raw texts. Parts paired
// with ids by position would put one message's text under another's id.
TEST_F(GmailTest, DownloadedRawBelongsToItsId) {
  std::string user = Mailbox(3);
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(3), {});
  auto stored = fake_.User(user)["gmail"]["messages"];
  for (const auto& m : messages) {
    for (const auto& s : stored) {
      if (s["id"] == *m.Id) {
        EXPECT_EQ(s["raw"], *m.Raw) << *m.Id;
      }
    }
  }
}

// The refused batch's body must not be read as part of the renewed batch's answer.
TEST_F(GmailTest, TokenRenewalRepeatsTheBatchWithACleanAnswer) {
  std::string user = Mailbox(3);
  // The rule acts once, so the first batch gets the 401 and the repeat goes through.
  Fault(user, "^/batch/gmail/v1$", Error(401, "Invalid Credentials", "authError"));
  int64_t since = fake_.Seq();
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(3), {});
  ASSERT_EQ(messages.size(), 3u);
  auto stored = fake_.User(user)["gmail"]["messages"];
  std::map<std::string, std::string> raw_of;
  for (const auto& s : stored)
    raw_of[s["id"]] = s["raw"];
  for (const auto& m : messages) {
    ASSERT_FALSE(GoogleGmailApi::IsPlaceholder(m)) << *m.Id << ": " << m.Snippet.value_or("");
    EXPECT_EQ(m.Raw, raw_of[*m.Id]) << *m.Id;
  }
  std::vector<int> statuses;
  for (const auto& b : fake_.Log(since, user, "^/batch/gmail/v1$"))
    statuses.push_back(b["status"]);
  // Two sends and no more: the refused one and its repeat after the renewal. Three good messages
  // alone would not show that the 401 had happened.
  EXPECT_EQ(statuses, (std::vector<int>{401, 200}));
}

TEST_F(GmailTest, RawTextWithJsonEscapesIsReadInFull) {
  std::string user = Mailbox(2);
  fake_.AddFault(
      {{"match", {{"path", "/messages/m0$"}, {"user", user}}},
       {"fault",
        {{"kind", "raw"},
         {"status", 200},
         {"headers", {{"Content-Type", "application/json"}}},
         {"body",
          R"({"id":"m0","snippet":"say \"raw\":\"","raw":"YWJj\u0041","threadId":"t"})"}}}});
  auto messages = Api(user)->BatchDownloadMessageAsync({"m0", "m1"}, {});
  auto by_id = ById(messages);
  EXPECT_EQ(by_id["m0"].Raw, "YWJjA");
  EXPECT_EQ(by_id["m0"].Snippet, "say \"raw\":\"");
  EXPECT_EQ(by_id["m0"].ThreadId, "t");
  // The neighbouring part gets the fake's own answer and must be read correctly beside the odd
  // one.
  EXPECT_EQ(by_id["m1"].Raw, fake_.User(user)["gmail"]["messages"][1]["raw"]);
}

// Google indents its answers; the member order and white space are its own to choose. Every
// shape yields the same message, whether the quick cut of the raw text or the full parse reads it.
TEST_F(GmailTest, RawAnswerShapesAreReadAlike) {
  struct Shape {
    const char* name;
    std::string body;
    std::string snippet;
  };
  // In each shape the message has the same thread and raw text; the snippet alone differs. With
  // two raw keys the later one counts, as in a full parse, so a reader that stopped at the first
  // would return the wrong text.
  const Shape shapes[] = {
      {"Google's indentation",
       "{\n  \"id\": \"ID\",\n  \"threadId\": \"t\",\n  \"labelIds\": [\n    \"INBOX\"\n  ],\n"
       "  \"snippet\": \"s\",\n  \"sizeEstimate\": 4,\n  \"raw\": \"YWJjZA==\",\n"
       "  \"historyId\": \"5\",\n  \"internalDate\": \"1\"\n}\n",
       "s"},
      {"compact, raw first", R"({"raw":"YWJjZA==","id":"ID","threadId":"t","snippet":"s"})", "s"},
      {"tabs, CRLF, space before the colon",
       "{\r\n\t\"raw\" :\t\"YWJjZA==\",\r\n\t\"id\": \"ID\", \"threadId\": \"t\", \"snippet\": "
       "\"s\"\r\n}",
       "s"},
      {"escaped padding",
       R"({"id": "ID", "threadId": "t", "snippet": "s", "raw": "YWJjZA\u003d\u003d"})", "s"},
      {"snippet quoting the key",
       R"({"id": "ID", "threadId": "t", "snippet": "s \"raw\": \"x", "raw": "YWJjZA=="})",
       "s \"raw\": \"x"},
      {"two raw keys",
       R"({"id": "ID", "threadId": "t", "snippet": "s", "raw": "eHg=", "raw": "YWJjZA=="})", "s"},
  };
  const size_t n = std::size(shapes);
  std::string user = Mailbox(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    std::string id = "m" + std::to_string(i);
    std::string body = shapes[i].body;
    // Replaces the first "ID" with the message's id. The search minds case, so threadId and
    // labelIds are passed over. A new shape must have its id value as the first "ID"; with none at
    // all, find returns npos and replace throws.
    body.replace(body.find("ID"), 2, id);
    Fault(user, "/messages/" + id + "$",
          {{"kind", "raw"},
           {"status", 200},
           {"headers", {{"Content-Type", "application/json; charset=UTF-8"}}},
           {"body", body}});
  }
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(static_cast<int>(n)), {});
  auto by_id = ById(messages);
  for (size_t i = 0; i < n; ++i) {
    const auto& m = by_id["m" + std::to_string(i)];
    // The shape's name goes with each check, because all shapes travel in one download and the id
    // alone would not tell which one failed.
    EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(m)) << shapes[i].name;
    EXPECT_EQ(m.Raw, "YWJjZA==") << shapes[i].name;
    EXPECT_EQ(m.ThreadId, "t") << shapes[i].name;
    EXPECT_EQ(m.Snippet, shapes[i].snippet) << shapes[i].name;
  }
}

// A whole batch reply in Google's framing: ids without angle brackets, a blank line before each
// delimiter, Vary headers, indented parts, one of them a quota refusal in the newer error form,
// which goes again alone after one wait.
TEST_F(GmailTest, GooglesOwnBatchReplyIsRead) {
  std::string user = Mailbox(2);
  const std::string vary =
      "Content-Type: application/json; charset=UTF-8\r\nVary: Origin\r\nVary: X-Origin\r\n"
      "Vary: Referer\r\n\r\n";
  // The refusal for the second id stands first and the answer for the first id second. The number
  // after "response-" counts from 1, so response-2 belongs to m1 and response-1 to m0, whatever
  // their order in the body.
  std::string body =
      "\r\n--batch_G\r\nContent-Type: application/http\r\nContent-ID: response-2\r\n\r\n"
      "HTTP/1.1 429 Too Many Requests\r\n" +
      vary +
      "{\n  \"error\": {\n    \"code\": 429,\n    \"message\": \"Quota exceeded for quota metric "
      "'Queries'.\",\n    \"status\": \"RESOURCE_EXHAUSTED\",\n    \"details\": [\n      {\n"
      "        \"@type\": \"type.googleapis.com/google.rpc.ErrorInfo\",\n        \"reason\": "
      "\"RATE_LIMIT_EXCEEDED\",\n        \"domain\": \"googleapis.com\"\n      }\n    ]\n  }\n}\n"
      "\r\n--batch_G\r\nContent-Type: application/http\r\nContent-ID: response-1\r\n\r\n"
      "HTTP/1.1 200 OK\r\n" +
      vary +
      "{\n  \"id\": \"m0\",\n  \"threadId\": \"m0\",\n  \"labelIds\": [\n    \"INBOX\"\n  ],\n"
      "  \"snippet\": \"body\",\n  \"sizeEstimate\": 4,\n  \"raw\": \"YWJjZA==\",\n"
      "  \"historyId\": \"7\",\n  \"internalDate\": \"1\"\n}\n"
      "\r\n--batch_G--\r\n";
  // The rule replaces just the first batch reply. The resend of m1 then reaches the fake and gets
  // a real message.
  Fault(user, "^/batch/gmail/v1$",
        {{"kind", "raw"},
         {"status", 200},
         {"headers", {{"Content-Type", "multipart/mixed; boundary=batch_G"}}},
         {"body", body}});
  int64_t since = fake_.Seq();
  auto messages = Api(user)->BatchDownloadMessageAsync({"m0", "m1"}, {});
  auto by_id = ById(messages);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(by_id["m0"].Raw, "YWJjZA==");
  // The id is sent as the quoted text "7" and has to arrive as a number.
  EXPECT_EQ(by_id["m0"].HistoryId, 7u);
  EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(by_id["m1"]));
  EXPECT_EQ(fake_.Log(since, user, "/messages/m0$").size(), 0u);  // the fault answered it
  EXPECT_EQ(fake_.Log(since, user, "/messages/m1$").size(), 1u);  // the resend alone
  EXPECT_EQ(clock_->Sleeps().size(), 1u);
}

// A quota refusal that outlasts its tries reads "Usage limit exceeded." in Google's classic
// form and in its newer one (status and details, no errors[]); other refusals keep their
// message and go once.
TEST_F(GmailTest, QuotaRefusalsInBothErrorForms) {
  struct Refusal {
    json fault;
    std::string snippet;
  };
  // A 403 is not enough to tell a quota refusal: user rate limits and plain "Forbidden" can both
  // carry it. The last two entries check that a permission refusal is not taken for quota in
  // either form, which would cost waits and hide its message.
  const Refusal refusals[] = {
      {{{"kind", "error"}, {"preset", "quota"}, {"form", "status"}}, "Usage limit exceeded."},
      {{{"kind", "error"}, {"preset", "quota"}}, "Usage limit exceeded."},
      {{{"kind", "error"}, {"preset", "rateLimit"}}, "Usage limit exceeded."},
      {{{"kind", "error"}, {"preset", "userRateLimit"}}, "Usage limit exceeded."},
      {{{"kind", "error"}, {"preset", "userRateLimit"}, {"form", "status"}},
       "Usage limit exceeded."},
      {{{"kind", "error"},
        {"preset", "userRateLimit"},
        {"form", "status"},
        {"statusText", "RESOURCE_EXHAUSTED"}},
       "Usage limit exceeded."},
      {Error(403, "Forbidden", "forbidden"), "Forbidden"},
      {{{"kind", "error"}, {"status", 403}, {"message", "Forbidden"}, {"form", "status"}},
       "Forbidden"},
  };
  const size_t n = std::size(refusals);
  std::string user = Mailbox(static_cast<int>(n));
  // The rules stand without end, so it is the client's own bound that stops the sends.
  for (size_t i = 0; i < n; ++i)
    Fault(user, "/messages/m" + std::to_string(i) + "$", refusals[i].fault, -1);
  int64_t since = fake_.Seq();
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(static_cast<int>(n)), {});
  auto by_id = ById(messages);
  for (size_t i = 0; i < n; ++i) {
    std::string id = "m" + std::to_string(i);
    const auto& m = by_id[id];
    EXPECT_TRUE(GoogleGmailApi::IsPlaceholder(m)) << refusals[i].fault.dump();
    EXPECT_EQ(m.Snippet, refusals[i].snippet) << refusals[i].fault.dump();
    // The expected snippet doubles as the mark of a quota case: those are sent kMaxTries times,
    // the others once.
    size_t sends = refusals[i].snippet == "Usage limit exceeded." ? QuotaBackoff::kMaxTries : 1;
    EXPECT_EQ(fake_.Log(since, user, "/messages/" + id + "$").size(), sends) << id;
  }
}

TEST_F(GmailTest, PerMessageFailuresAndTheSecondPass) {
  std::string user = Mailbox(5);
  // This refusal earns a message one more pass after the first. With two hits m1 fails in both,
  // and with one hit m2 succeeds in the second.
  json precondition = Error(400, "Precondition check failed.", "failedPrecondition");
  Fault(user, "/messages/m1$", precondition, 2);  // fails in both passes
  Fault(user, "/messages/m2$", precondition, 1);  // passes on the second try
  Fault(user, "/messages/m3$",
        Error(429, "Quota exceeded: check quota of the project.", "rateLimitExceeded"), -1);
  Fault(user, "/messages/m4$", Error(404, "Requested entity was not found.", "notFound"));
  int64_t since = fake_.Seq();
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(5), {});
  auto by_id = ById(messages);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(by_id["m0"]));
  EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(by_id["m2"]));
  EXPECT_TRUE(GoogleGmailApi::IsPlaceholder(by_id["m1"]));
  EXPECT_EQ(by_id["m1"].Snippet, "Precondition check failed.");
  EXPECT_FALSE(by_id["m1"].Raw);
  EXPECT_EQ(by_id["m3"].Snippet, "Usage limit exceeded.");
  // A placeholder has "-1" as its ETag, no raw text, and the reason in its snippet, so a caller
  // must test for it before reading Raw.
  EXPECT_EQ(by_id["m3"].ETag, "-1");
  EXPECT_EQ(by_id["m4"].Snippet, "Requested entity was not found.");
  EXPECT_EQ(fake_.Log(since, user, "/messages/m1$").size(), 2u);  // no third try
  EXPECT_EQ(fake_.Log(since, user, "/messages/m4$").size(), 1u);
  // Second-pass results come last.
  std::set<std::string> last_two = {*messages[3].Id, *messages[4].Id};
  // The first pass settles m0, m3 and m4, which fill positions 0 to 2; m1 and m2 follow at 3 and
  // 4.
  EXPECT_EQ(last_two, (std::set<std::string>{"m1", "m2"}));
  // The first pass logs the error with ", retry" after it and the second without. The line break
  // in the second search text keeps the retry line from matching it.
  EXPECT_TRUE(log_.Has("#m1: Precondition check failed. (400), retry"));
  EXPECT_TRUE(log_.Has("#m1: Precondition check failed. (400)\n"));
}

TEST_F(GmailTest, EveryIdIsAccountedForWhenGoogleLeavesAnswersOut) {
  std::string user = Mailbox(120);
  // The part is left out of a batch reply that is otherwise good, so its id must be found missing
  // by comparing the answers with the ids asked for.
  Fault(user, "/messages/m7$", {{"kind", "drop"}});
  // The second batch fails as a whole, each of its tries: its ids and the third batch's are
  // never answered.
  Fault(user, "^/batch/gmail/v1$", Error(500, "Backend Error", "backendError"), -1, 1);
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(120), {});
  ASSERT_EQ(messages.size(), 120u);
  auto by_id = ById(messages);
  EXPECT_EQ(by_id.size(), 120u);
  // An answer missing from a good reply has its own text, unlike the ids below, which carry the
  // error of the failed batch.
  EXPECT_EQ(by_id["m7"].Snippet, kNoAnswerText);
  EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(by_id["m49"]));
  // The ids sit on the batch borders: m49 closes the batch that passed, m50 and m99 bound the
  // second, m100 and m119 the third. The third batch's ids get the same error text as the
  // second's.
  for (const char* id : {"m50", "m99", "m100", "m119"}) {
    EXPECT_TRUE(GoogleGmailApi::IsPlaceholder(by_id[id])) << id;
    EXPECT_EQ(by_id[id].Snippet, "A Google API error occurred: Backend Error") << id;
  }
  // A run that broke off must not be logged as completed.
  EXPECT_FALSE(log_.Has("Batch download emails completed(api)."));
}

// A refused part goes again alone; when that resend fails as a whole, the parts answered the
// first time keep their answers and the refused one gets the failure, each id once.
TEST_F(GmailTest, ABatchFailingOnAResendKeepsTheFirstAnswers) {
  std::string user = Mailbox(3);
  Fault(user, "/messages/m1$", {{"kind", "error"}, {"preset", "rateLimit"}});
  // Skipping one lets the first batch through, where m1 alone is refused. The next batch is the
  // resend of m1, and from there on each try fails.
  Fault(user, "^/batch/gmail/v1$", Error(500, "Backend Error", "backendError"), -1, 1);
  auto messages = Api(user)->BatchDownloadMessageAsync(Ids(3), {});
  ASSERT_EQ(messages.size(), 3u);
  auto by_id = ById(messages);
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(by_id["m0"]));
  EXPECT_FALSE(GoogleGmailApi::IsPlaceholder(by_id["m2"]));
  EXPECT_EQ(by_id["m1"].Snippet, "A Google API error occurred: Backend Error");
}

// Nothing passes once the day's quota is spent: the download ends instead of answering every
// later id with a placeholder.
TEST_F(GmailTest, APartsSpentDailyQuotaEndsTheDownload) {
  std::string user = Mailbox(3);
  Fault(user, "/messages/m1$", {{"kind", "error"}, {"preset", "dailyLimit"}});
  int64_t since = fake_.Seq();
  try {
    Api(user)->BatchDownloadMessageAsync(Ids(3), {});
    // Reached if no exception came. ADD_FAILURE records the failure without throwing, so the catch
    // below does not swallow it.
    ADD_FAILURE() << "the download went on";
  } catch (const GoogleApiException& e) {
    EXPECT_TRUE(e.IsDailyLimitRefusal());
    EXPECT_TRUE(std::string(e.what()).starts_with(kDailyQuotaSpentText)) << e.what();
  }
  // The refused part was sent once and no wait was made, since waiting out a back-off cannot bring
  // back a daily quota.
  EXPECT_EQ(fake_.Log(since, user, "/messages/m1$").size(), 1u);
  EXPECT_TRUE(clock_->Sleeps().empty());
}

TEST_F(GmailTest, WholeBatchFailureTexts) {
  struct Case {
    std::string name;
    json fault;
    std::string prefix;
  } cases[] = {
      {"forbidden", Error(403, "Delegation denied", "forbidden"),
       "Access Forbidden: Check your permissions."},
      {"cut", {{"kind", "cut"}, {"after", 10}}, "Failed to download emails: "},
  };
  for (const auto& c : cases) {
    std::string user = Mailbox(3);
    // The rule acts once, so a second send would succeed. Getting the failure text for all three
    // ids shows that neither of these faults is tried again.
    Fault(user, "^/batch/gmail/v1$", c.fault);
    auto messages = Api(user)->BatchDownloadMessageAsync(Ids(3), {});
    ASSERT_EQ(messages.size(), 3u) << c.name;
    for (const auto& m : messages) {
      EXPECT_TRUE(GoogleGmailApi::IsPlaceholder(m)) << c.name;
      EXPECT_TRUE(m.Snippet->starts_with(c.prefix)) << c.name << ": " << *m.Snippet;
    }
  }
  std::string user = Mailbox(3);
  std::stop_source stop;
  // The stop is requested before the call starts. The download does not throw for it but returns a
  // placeholder for each id, so the count still matches the request.
  stop.request_stop();
  auto cancelled = Api(user)->BatchDownloadMessageAsync(Ids(3), stop.get_token());
  ASSERT_EQ(cancelled.size(), 3u);
  EXPECT_EQ(cancelled[0].Snippet, "User canceled");
}

TEST_F(GmailTest, LabelCreation) {
  std::string user = Mailbox(0);
  auto api = Api(user);
  auto label = api->NewLabelAsync("Restored 2024", {});
  EXPECT_EQ(label.Name, "Restored 2024");
  EXPECT_TRUE(label.Id->starts_with("Label_"));
  try {
    // The name differs from the existing label in case alone and still counts as a duplicate.
    api->NewLabelAsync("restored 2024", {});
    ADD_FAILURE() << "duplicate created";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "Could not create new label: Label name exists or conflicts");
  }
  // A 200 whose body is the JSON value null carries no label, and the call must report that rather
  // than return an empty one.
  Fault(user, "/users/me/labels$",
        {{"kind", "raw"},
         {"status", 200},
         {"headers", {{"Content-Type", "application/json"}}},
         {"body", "null"}});
  try {
    api->NewLabelAsync("Other", {});
    ADD_FAILURE() << "no error";
  } catch (const GoogleCallException& e) {
    // The sentence appears twice because the general prefix is put before an inner message with
    // the same words.
    EXPECT_STREQ(e.what(), "Could not create new label: Could not create new label");
  }
}

// Builds a message ready for insertion. The text is also the snippet, which is what the restore
// log prints. Without labels LabelIds stays unset, so a test that adds to the list later must pass
// at least one.
records::GmailMessage Message(const std::string& text, std::vector<std::string> labels = {}) {
  records::GmailMessage m;
  m.Raw = Base64Url::Encode("Subject: restored\r\n\r\n" + text);
  m.Snippet = text;
  m.Id = "old-" + text;
  if (!labels.empty())
    m.LabelIds = labels;
  return m;
}

TEST_F(GmailTest, SingleInsertAndItsErrors) {
  std::string user = Mailbox(0);
  auto api = Api(user);
  std::string thread = api->InsertMessagesAsync(Message("hello", {"INBOX"}), {});
  EXPECT_FALSE(thread.empty());
  struct Case {
    records::GmailMessage message;
    json fault;
    std::string text;
  } cases[] = {
      {Message("chat", {"CHAT"}), nullptr, "A Google API error occurred: Invalid label: CHAT"},
      {Message("denied"), Error(403, "Forbidden", "forbidden"),
       "Access Forbidden: Check your permissions."},
  };
  for (const auto& c : cases) {
    // A null fault means that the fake refuses the message by itself, as it does the CHAT label.
    // No rule is added then, and 0 stands for "nothing to remove".
    int id = c.fault.is_null() ? 0 : Fault(user, "^/gmail/v1/users/me/messages$", c.fault);
    try {
      api->InsertMessagesAsync(c.message, {});
      ADD_FAILURE() << c.text;
    } catch (const GoogleCallException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    if (id)
      fake_.RemoveFault(id);
  }
  // Up to 22 characters stay whole. From 23 on the text is cut to 20 and three dots, so the result
  // has 23 characters at most.
  EXPECT_EQ(GoogleGmailApi::ShortSnippet(std::string(22, 'a')), std::string(22, 'a'));
  EXPECT_EQ(GoogleGmailApi::ShortSnippet(std::string(23, 'a')), std::string(20, 'a') + "...");
  EXPECT_EQ(GoogleGmailApi::ShortSnippet(std::nullopt), "");
}

TEST_F(GmailTest, BatchInsertGivesEveryPositionAnEntry) {
  std::string user = Mailbox(0);
  auto api = Api(user);
  auto label = api->NewLabelAsync("Restore", {});
  std::vector<records::GmailMessage> messages;
  for (int i = 0; i < 120; ++i)
    messages.push_back(Message("msg" + std::to_string(i), {"INBOX"}));
  // This message already carries the label that the batch adds to all of them, and must not end up
  // with it twice.
  messages[3].LabelIds->push_back(*label.Id);
  messages[5].LabelIds = std::vector<std::string>{"CHAT"};
  // Positions 10, 21 and 32 follow from the skips. The first rule lets 0 to 9 pass and takes 10.
  // The second does not see 10, lets 0 to 9 and 11 to 20 pass and takes 21. The third sees neither
  // and, after 30 others, takes 32. All three lie in the first batch of 50.
  Fault(user, "^/gmail/v1/users/me/messages$",
        Error(403, "User Rate Limit Exceeded", "userRateLimitExceeded", "usageLimits"), 1, 10);
  int drop = Fault(user, "^/gmail/v1/users/me/messages$", {{"kind", "drop"}}, 1, 20);
  Fault(user, "^/gmail/v1/users/me/messages$",
        {{"kind", "error"}, {"preset", "quota"}, {"form", "status"}}, 1, 30);
  auto results = api->BatchInsertMessagesAsync(label, messages, {});
  auto map = results.Snapshot();
  ASSERT_EQ(map.size(), 120u);
  // Keys are positions in the input from 0 to 119, while the log lines below count from 1 and pad
  // to two digits.
  EXPECT_EQ(map.begin()->first, 0);
  EXPECT_EQ(map.rbegin()->first, 119);
  EXPECT_EQ(map[0], "success");
  EXPECT_EQ(map[5], "Invalid label: CHAT");
  // Each rule counts the inserts it sees: the first takes the 11th, the second the 22nd
  // of the rest, the third (Google's newer error form) the 31st of what is left. The two
  // refused for quota go again after a wait and land.
  EXPECT_EQ(map[10], "success");
  EXPECT_EQ(map[21], kNoAnswerText);
  EXPECT_EQ(map[32], "success");
  // Both quota refusals came in the same batch, so they share one wait and go again together.
  EXPECT_EQ(clock_->Sleeps().size(), 1u);
  fake_.RemoveFault(drop);
  EXPECT_TRUE(log_.Has("Restoring #01 msg0\n"));
  EXPECT_TRUE(log_.Has("Restoring #120 msg119\n"));
  EXPECT_TRUE(log_.Has("\t   #01 success"));
  int labelled_once = 0;
  json stored = fake_.User(user)["gmail"]["messages"];
  for (const auto& m : stored) {
    auto ids = m["labelIds"].get<std::vector<std::string>>();
    // Adds 1 when the label is there exactly once, so a missing label and a doubled one both lower
    // the sum.
    labelled_once += std::count(ids.begin(), ids.end(), *label.Id) == 1;
  }
  // All but the one refused for its label are stored (the unanswered one too), each with the
  // label once.
  EXPECT_EQ(labelled_once, 119);
}

TEST_F(GmailTest, WholeBatchInsertFailure) {
  std::string user = Mailbox(0);
  auto api = Api(user);
  std::vector<records::GmailMessage> messages;
  for (int i = 0; i < 60; ++i)
    messages.push_back(Message("m" + std::to_string(i)));
  // 60 messages make batches of 50 and 10, and the skip puts the error on the second. The rule
  // acts once, so a resend would land: the errors at 50 and 59 show that an insert batch is not
  // repeated after a server error, where a repeat could store messages twice.
  int rule = Fault(user, "^/batch/gmail/v1$", Error(500, "Backend Error", "backendError"), 1, 1);
  auto map = api->BatchInsertMessagesAsync(std::nullopt, messages, {}).Snapshot();
  ASSERT_EQ(map.size(), 60u);
  EXPECT_EQ(map[49], "success");
  EXPECT_EQ(map[50], "A Google API error occurred: Backend Error");
  EXPECT_EQ(map[59], "A Google API error occurred: Backend Error");
  fake_.RemoveFault(rule);
  // The first batch is refused for lack of permission this time, and the call throws instead of
  // returning a map, so a caller must be ready for both outcomes.
  Fault(user, "^/batch/gmail/v1$", Error(403, "Forbidden", "forbidden"));
  try {
    api->BatchInsertMessagesAsync(std::nullopt, messages, {});
    ADD_FAILURE() << "no error";
  } catch (const GoogleCallException& e) {
    EXPECT_STREQ(e.what(), "Access Forbidden: Check your permissions.");
  }
}

}  // namespace
}  // namespace google
