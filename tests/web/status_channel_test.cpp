// The status channel over real sockets and virtual engine time: who may connect, what each
// client receives (its own domains only, its snapshot without taking the others' batch), the
// pings, the bounds on what comes in and what waits to go out, the session kept alive by the
// channel for at most 12 hours, and the state a restarted server serves.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_servers.h"

#include "tests/web/support_status_channel.h"
#include "tests/web/support_ws_client.h"
#include "web/api/domain_run_state.h"

namespace web::status_channel_test {
namespace {

using web_test::OverviewOf;
using web_test::StatusChannelRig;
using web_test::WsTestClient;

constexpr const char* kBackingUp = "Backing up, please wait...";

// An empty origin stands for our own page and "-" for sending no origin, as the upgrade cases
// below use them.
WsTestClient::Options Signed(const std::string& cookie, std::string origin = "") {
  WsTestClient::Options options;
  options.cookie = cookie;
  options.origin = std::move(origin);
  return options;
}

// The next pushed overview, skipping pongs.
nlohmann::json NextOverview(WsTestClient& client) {
  for (;;) {
    std::optional<std::string> text = client.ReadText();
    // skip
    if (!text)
      return nullptr;
    if (*text != "pong")
      return OverviewOf(*text);
  }
}

// True when a "pong" comes before the connection ends, skipping pushed overviews.
bool ReadsPong(WsTestClient& client) {
  for (;;) {
    std::optional<std::string> text = client.ReadText();
    if (!text)
      return false;
    if (*text == "pong")
      return true;
  }
}

// An upgrade needs both a session somebody signed in to and an origin that is ours, port included.
// Each refused case lacks one of the two, and the last one differs from them by having both.
TEST(StatusChannelTest, OnlySignedInSessionsOfOurOriginUpgrade) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("gate");
  const std::string signed_in = rig.SignIn({domain})->Id();
  const std::string anonymous = rig.Sessions().Create()->Id();
  struct Case {
    const char* name;
    std::string cookie;
    std::string origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"no session", "", "", 403},
      {"an unknown session", std::string(64, 'a'), "", 403},
      {"a session nobody signed in to", anonymous, "", 403},
      {"signed in, another site's page", signed_in, "https://evil.example", 403},
      {"signed in, our host on another port", signed_in, "http://127.0.0.1:1", 403},
      {"signed in, no origin", signed_in, "-", 403},
      {"signed in, our own page", signed_in, "", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal arrives as a plain HTTP status in place of the 101 that switches to the WebSocket
    // protocol, so the handshake alone decides the case.
    WsTestClient client(rig.Port(), Signed(c.cookie, c.origin));
    EXPECT_EQ(client.HandshakeStatus(), c.status);
  }
}

TEST(StatusChannelTest, TwoSessionsOfTwoDomainsSeeOnlyTheirOwn) {
  StatusChannelRig rig;
  const std::string alpha = rig.AddDomain("alpha");
  const std::string beta = rig.AddDomain("beta");
  WsTestClient first(rig.Port(), Signed(rig.SignIn({alpha})->Id()));
  WsTestClient second(rig.Port(), Signed(rig.SignIn({beta})->Id()));
  ASSERT_EQ(first.HandshakeStatus(), 101);
  ASSERT_EQ(second.HandshakeStatus(), 101);

  // The snapshot is sent on connecting, with no tick. It has to be read first or it would be
  // mistaken for the later broadcast.
  nlohmann::json snapshot = NextOverview(first);
  ASSERT_TRUE(snapshot.is_object());
  EXPECT_TRUE(snapshot.contains(alpha));
  EXPECT_FALSE(snapshot.contains(beta));
  EXPECT_EQ(snapshot[alpha]["IsDone"], true);
  snapshot = NextOverview(second);
  ASSERT_TRUE(snapshot.is_object());
  EXPECT_TRUE(snapshot.contains(beta));
  EXPECT_FALSE(snapshot.contains(alpha));

  // The name is given in another case on purpose: the first six characters are replaced, the rest
  // is kept. The change must still land on the domain under its own spelling. Status 5 makes a
  // domain run and 10 makes it done, as the IsDone values show.
  WSStatusModule::UpdateOverviewStatus("ALPHA-" + alpha.substr(6), 5);
  EXPECT_TRUE(WSStatusModule::IsDomainRunning(alpha));
  EXPECT_TRUE(WSStatusModule::IsDomainRunning("Alpha" + alpha.substr(5)));
  // Changes wait in a batch until a tick of the engine clock broadcasts it.
  rig.Tick();
  nlohmann::json pushed = NextOverview(first);
  ASSERT_TRUE(pushed.is_object());
  // The pushed message holds changed domains that the client may see, here exactly one.
  EXPECT_EQ(pushed.size(), 1u) << pushed.dump();
  EXPECT_EQ(pushed[alpha]["IsDone"], false);
  EXPECT_EQ(pushed[alpha]["RemainMinutes"], kBackingUp);

  // The second client's next message is beta's change: alpha's never reached it.
  WSStatusModule::UpdateOverviewStatus(beta, 10);
  rig.Tick();
  pushed = NextOverview(second);
  ASSERT_TRUE(pushed.is_object());
  EXPECT_EQ(pushed.size(), 1u) << pushed.dump();
  EXPECT_TRUE(pushed.contains(beta));
  EXPECT_EQ(pushed[beta]["IsDone"], true);
  // Ends the run, so that the domain is not left marked as running after the test.
  WSStatusModule::UpdateOverviewStatus(alpha, 10);
}

TEST(StatusChannelTest, ANewClientsSnapshotLeavesTheBatchToTheOthers) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("batch");
  WsTestClient watching(rig.Port(), Signed(rig.SignIn({domain})->Id()));
  ASSERT_TRUE(NextOverview(watching).is_object());

  // The change is still waiting in the batch when the second client joins. That client learns of
  // it from its snapshot; if building the snapshot emptied the batch, the watching client would
  // get nothing at the tick.
  WSStatusModule::UpdateOverviewStatus(domain, 5);
  WsTestClient joining(rig.Port(), Signed(rig.SignIn({domain})->Id()));
  nlohmann::json snapshot = NextOverview(joining);
  ASSERT_TRUE(snapshot.is_object());
  EXPECT_EQ(snapshot[domain]["IsDone"], false);

  rig.Tick();
  nlohmann::json pushed = NextOverview(watching);
  ASSERT_TRUE(pushed.is_object());
  EXPECT_EQ(pushed[domain]["IsDone"], false);
  EXPECT_EQ(pushed[domain]["RemainMinutes"], kBackingUp);
  WSStatusModule::UpdateOverviewStatus(domain, 10);
}

TEST(StatusChannelTest, PingIsAnsweredWithPongAndNothingElseIs) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("ping");
  WsTestClient client(rig.Port(), Signed(rig.SignIn({domain})->Id()));
  // Takes the snapshot off the connection, so that the next thing read can be the pong.
  ASSERT_TRUE(OverviewOf(client.ReadText().value_or("")).is_object());
  // The word must be in lower case at the very start and be followed by nothing or a blank:
  // "pingpong" gets no answer, "ping and more" does.
  for (const char* unanswered : {"Ping", " ping", "PING", "pingpong", ""})
    client.SendText(unanswered);
  client.SendText("ping");
  client.SendText("ping and more");
  EXPECT_EQ(client.ReadText(), "pong");
  EXPECT_EQ(client.ReadText(), "pong");
  // What comes next is the broadcast: no third pong was on its way.
  WSStatusModule::RefreshRecentHistories(domain);
  // Forces a message to follow. Messages arrive in order, so a surplus pong would have to show up
  // before this one.
  rig.Tick();
  std::optional<std::string> next = client.ReadText();
  ASSERT_TRUE(next);
  nlohmann::json pushed = OverviewOf(*next);
  ASSERT_TRUE(pushed.is_object()) << *next;
  EXPECT_EQ(pushed[domain]["IsDone"], true);
  // Refreshing the histories changes no running state, so the pushed entry carries no remaining
  // time.
  EXPECT_FALSE(pushed[domain].contains("RemainMinutes")) << *next;
}

TEST(StatusChannelTest, AMessageOverFourKiBEndsTheConnection) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("big");
  const std::string cookie = rig.SignIn({domain})->Id();
  WsTestClient fits(rig.Port(), Signed(cookie));
  ASSERT_TRUE(fits.ReadText());
  // 4 and 4092 characters make 4096, exactly the limit. The 4097 sent by the second client are one
  // too many, although the text begins with a valid ping.
  fits.SendText("ping" + std::string(4092, ' '));
  EXPECT_EQ(fits.ReadText(), "pong");

  WsTestClient too_big(rig.Port(), Signed(cookie));
  ASSERT_TRUE(too_big.ReadText());
  too_big.SendText("ping" + std::string(4093, ' '));
  EXPECT_TRUE(too_big.ClosedWithin(std::chrono::seconds(10)));
}

TEST(StatusChannelTest, AClientThatStopsReadingIsDroppedAndTheOthersServed) {
  // Small bounds on the queue and the send buffer let the stalled client run into them after a
  // moderate number of broadcasts.
  StatusChannelRig rig(StatusChannelRig::Options{.queue_limit = 8 * 1024, .send_buffer = 8 * 1024});
  const std::string domain = rig.AddDomain("slow");
  const std::string cookie = rig.SignIn({domain})->Id();
  WsTestClient::Options stalling = Signed(cookie);
  // A small receive buffer and small segments limit how much the client's own side takes in
  // unread, so the data soon backs up to the server.
  stalling.receive_buffer = 4096;
  stalling.max_segment = 536;
  WsTestClient stalled(rig.Port(), stalling);
  ASSERT_EQ(stalled.HandshakeStatus(), 101);
  WsTestClient reading(rig.Port(), Signed(cookie));
  ASSERT_TRUE(NextOverview(reading).is_object());
  // Enough batches to fill the socket's buffers and then the queue's bound.
  for (int round = 0; round < 2000 && rig.Module().ActiveCount() == 2; ++round) {
    // The status alternates so that every round has a change to broadcast.
    WSStatusModule::UpdateOverviewStatus(domain, round % 2 == 0 ? 5 : 10);
    rig.Tick();
    // Reading each message keeps this client's queue empty; it also shows that the stalled one
    // does not hold up the others.
    ASSERT_TRUE(NextOverview(reading).is_object()) << "round " << round;
  }
  EXPECT_EQ(rig.Module().ActiveCount(), 1u);
  WSStatusModule::UpdateOverviewStatus(domain, 10);
  rig.Tick();
  EXPECT_TRUE(NextOverview(reading).is_object());
}

TEST(StatusChannelTest, PingsKeepTheSessionAliveForTwelveHoursOfChannelOnly) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("alive");
  const std::string cookie = rig.SignIn({domain})->Id();
  WsTestClient client(rig.Port(), Signed(cookie));
  ASSERT_TRUE(NextOverview(client).is_object());
  // Every 20 minutes a ping, for 12 hours of engine time less a little.
  for (int i = 0; i < 35; ++i) {
    // The age of the sessions and the engine's time are moved separately and must be kept in step:
    // the first drives the idle limit, the second the 12 hours of the channel.
    rig.AgeSessions(std::chrono::minutes(20));
    rig.Clock().Advance(std::chrono::minutes(20));
    client.SendText("ping");
    ASSERT_TRUE(ReadsPong(client)) << "ping " << i;
  }
  // Peek is used for looking because Find counts as a use and would itself prolong the session.
  EXPECT_TRUE(rig.Sessions().Peek(cookie));
  // Past 12 hours the pings no longer count: 30 idle minutes end the session, and the next
  // broadcast closes the channel.
  rig.Clock().Advance(std::chrono::minutes(21));
  // Two steps give 40 idle minutes. The pings are still answered, which shows that the connection
  // is open and just the renewal has stopped.
  for (int i = 0; i < 2; ++i) {
    rig.AgeSessions(std::chrono::minutes(20));
    client.SendText("ping");
    ASSERT_TRUE(ReadsPong(client));
  }
  EXPECT_FALSE(rig.Sessions().Peek(cookie));
  // Gives the broadcast something to send for this domain; the ended session is noticed when it is
  // about to be served.
  WSStatusModule::RefreshRecentHistories(domain);
  rig.Tick();
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(10)));
}

TEST(StatusChannelTest, ASignedOutSessionsChannelIsClosedAtTheNextBroadcast) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("signout");
  std::shared_ptr<Session> session = rig.SignIn({domain});
  WsTestClient client(rig.Port(), Signed(session->Id()));
  ASSERT_TRUE(NextOverview(client).is_object());
  // Clears the session while its connection is open. Nothing closes the channel at that moment, so
  // a broadcast has to follow.
  session->Clear();
  WSStatusModule::RefreshRecentHistories(domain);
  rig.Tick();
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(10)));
}

TEST(StatusChannelTest, ARestartedServerServesTheSameState) {
  StatusChannelRig rig;
  // The crontab means daily at 12:00, and the texts expected below place the rig's clock two hours
  // before that.
  const std::string domain = rig.AddDomain("restart", "0 12 * * *");
  WSStatusModule::UpdateOverviewStatus(domain, 5);
  // The domain is running and its change is still unsent at this point, so both the state and the
  // waiting batch have to survive.
  rig.Restart();
  EXPECT_TRUE(WSStatusModule::IsDomainRunning(domain));
  WsTestClient client(rig.Port(), Signed(rig.SignIn({domain})->Id()));
  nlohmann::json snapshot = NextOverview(client);
  ASSERT_TRUE(snapshot.is_object());
  EXPECT_EQ(snapshot[domain]["IsDone"], false);
  // A snapshot reads the crontab whatever the running state; the batch kept its own text.
  EXPECT_EQ(snapshot[domain]["RemainMinutes"], "Next backup will start in 2 hour(s)");
  // No new change was made after the restart: what this tick sends is the batch from before it,
  // with the text it was given then.
  rig.Tick();
  nlohmann::json pushed = NextOverview(client);
  ASSERT_TRUE(pushed.is_object());
  EXPECT_EQ(pushed[domain]["RemainMinutes"], kBackingUp);
  WSStatusModule::UpdateOverviewStatus(domain, 10);
  rig.Tick();
  pushed = NextOverview(client);
  ASSERT_TRUE(pushed.is_object());
  EXPECT_EQ(pushed[domain]["IsDone"], true);
  EXPECT_EQ(pushed[domain]["RemainMinutes"], "Next backup will start in 2 hour(s)");
}

TEST(StatusChannelTest, TheRemainPassReplacesTheTextOfARunningDomain) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("remain", "0 12 * * *");
  WsTestClient client(rig.Port(), Signed(rig.SignIn({domain})->Id()));
  ASSERT_TRUE(NextOverview(client).is_object());
  // Changes the running state directly and not through UpdateOverviewStatus, so the message
  // checked below has to come from the remain pass.
  DomainRunState::Update(domain, 5);
  // The remain pass first runs 500 ms after the module was made; the broadcast after it sends.
  rig.Tick(std::chrono::milliseconds(500));
  rig.Tick();
  nlohmann::json pushed = NextOverview(client);
  // Put back before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the domain running.
  DomainRunState::Update(domain, 10);
  ASSERT_TRUE(pushed.is_object());
  EXPECT_EQ(pushed[domain]["IsDone"], false);
  EXPECT_EQ(pushed[domain]["RemainMinutes"], kBackingUp);
}

// A child process's output, a line at a time, each read bounded.
class ChildOutput {
 public:
  explicit ChildOutput(const std::string& command) : pipe_(::popen(command.c_str(), "r")) {}
  ~ChildOutput() {
    // pclose also waits for the child to end, so destroying the object can block until the script
    // exits.
    if (pipe_)
      ::pclose(pipe_);
  }
  // A copy would share the pipe and close it a second time.
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  // The next line without its end; none when the child ended or `limit` passed.
  std::optional<std::string> Line(std::chrono::seconds limit = std::chrono::seconds(120)) {
    // One deadline covers the whole call; a child that sends a few bytes at a time cannot extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Looks at what is already buffered before reading, since one read may bring several lines.
      // The rest after the line end stays for the next call.
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{::fileno(pipe_), POLLIN, 0};
      if (!pipe_ || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[4096];
      // Reads the descriptor directly, past the buffering of FILE. Bytes held in such a buffer
      // would be invisible to poll, which would then wait for data that had already come.
      ssize_t n = ::read(::fileno(pipe_), chunk, sizeof chunk);
      // Zero means the child closed its output. A last line without a line end is not returned.
      if (n <= 0)
        return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  FILE* pipe_;
  std::string buffer_;
};

TEST(StatusChannelTest, AThousandClientsOnTenSessionsAllReceiveOneChange) {
  StatusChannelRig rig;
  const std::string domain = rig.AddDomain("many");
  std::string cookies;
  for (int i = 0; i < 10; ++i)
    cookies += (i ? "," : "") + rig.SignIn({domain})->Id();
  // The script gets the port, the ten session ids joined by commas, the number of clients and the
  // domain to watch.
  ChildOutput clients("node " + test_support::SourceDir() + "/tests/web/status_clients.mjs " +
                      std::to_string(rig.Port()) + " " + cookies + " 1000 " + domain);
  // The change must wait for this line: a client connecting later would find the running state in
  // its snapshot and not receive it as a change.
  ASSERT_EQ(clients.Line(), "ready");
  EXPECT_EQ(rig.Module().ActiveCount(), 1000u);
  WSStatusModule::UpdateOverviewStatus(domain, 5);
  std::optional<std::string> result;
  // The change is made once, but the clock is ticked up to 50 times while waiting for the result.
  // The first 49 waits last at most a second each and the last one 60, so the loop gives up after
  // 109 seconds.
  for (int i = 0; i < 50 && !result; ++i) {
    rig.Tick();
    result = clients.Line(std::chrono::seconds(i == 49 ? 60 : 1));
  }
  ASSERT_TRUE(result);
  nlohmann::json counts = nlohmann::json::parse(*result, nullptr, false);
  EXPECT_EQ(counts["running"], 1000) << *result;
  EXPECT_EQ(counts["foreign"], 0) << *result;
  WSStatusModule::UpdateOverviewStatus(domain, 10);
}

}  // namespace
}  // namespace web::status_channel_test
