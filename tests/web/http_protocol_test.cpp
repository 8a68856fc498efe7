// The HTTP server on real sockets: both address families, keep-alive, every limit, slow and
// silent clients, many idle connections, the connection cap, stops, compression and TLS.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/web/support_http_client.h"
#include "tests/web/support_logger_capture.h"
#include "tests/web/support_tls_files.h"
#include "web/http/gzip.h"
#include "web/http/http_server.h"
#include "web/http/response_headers.h"

namespace web {
namespace {

using web_test::RawConnection;
using web_test::RawResponse;

// Runs one HttpServer per test on a system-chosen port and drives it over real sockets. The
// request path picks what the handler does: "/big" gives a long body, "/fail" throws, "/block"
// waits, and other paths echo the request. The handler works on the fixture's own counter and
// latches, so the server has to be stopped before the fixture goes.
class HttpProtocolTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which Port() then reports, so tests running side by
  // side do not collide. The inline handler is set before Start, so even the first request meets
  // it.
  void StartServer(HttpServerOptions options = {}, InlineHandler inline_handler = nullptr) {
    options.port = 0;
    server_ = std::make_unique<HttpServer>(
        options,
        [this](const HttpRequest& request, HttpResponse& response) {
          // Counted before the path is looked at, so requests that later throw or block count too.
          // A count of 0 therefore proves that a request was turned away before it reached the
          // handler.
          ++handled_;
          if (request.Path() == "/big") {
            response.Set("Content-Type", "text/plain");
            response.body.assign(100000, 'x');
            return;
          }
          if (request.Path() == "/fail")
            throw std::runtime_error("handler failure");
          // The first latch tells the test that the handler is running; the second holds it there
          // until the test lets go. A latch cannot be reset, which is why one such request is the
          // limit.
          if (request.Path() == "/block") {
            blocked_.count_down();
            release_.wait();
          }
          response.Set("Content-Type", "text/plain");
          response.body = request.method + " " + request.target + " " +
                          std::to_string(request.body.size()) + " " + request.remote_endpoint;
        },
        CompleteResponseHeaders);
    if (inline_handler)
      server_->SetInlineHandler(std::move(inline_handler));
    server_->Start();
  }
  // Tests that stop the server themselves reset the pointer, and nothing is left to do here. For
  // the others, Stop has to report that the handlers finished within the time given.
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->Stop(std::chrono::seconds(30)));
    }
  }
  int Port() const { return server_->Port(); }

  std::unique_ptr<HttpServer> server_;
  // Atomic because handlers run on the server's threads while the test thread reads the count.
  std::atomic<int> handled_{0};
  // For the one request to "/block" a test may make.
  std::latch blocked_{1};
  // Counted down by the test to let the handler of "/block" return.
  std::latch release_{1};
};

TEST_F(HttpProtocolTest, ServesIPv4AndIPv6OnOneListener) {
  StartServer();
  for (const char* address : {"127.0.0.1", "::1"}) {
    auto response = web_test::Request(Port(), web_test::Get("/x?y=1"), address);
    ASSERT_TRUE(response) << address;
    EXPECT_EQ(response->status, 200);
    // The 0 is the size of the empty body; the endpoint after it differs by address family, so
    // just the start is compared.
    EXPECT_EQ(response->body.rfind("GET /x?y=1 0 ", 0), 0u) << response->body;
    EXPECT_EQ(response->Header("server"), "BackupMirt/1.0.0");
    EXPECT_FALSE(response->Header("date").empty());
    EXPECT_EQ(response->Header("x-content-type-options"), "nosniff");
    EXPECT_NE(response->Header("content-security-policy").find("frame-ancestors 'none'"),
              std::string::npos);
  }
  auto v4 = web_test::Request(Port(), web_test::Get("/"), "127.0.0.1");
  EXPECT_NE(v4->body.find(" 127.0.0.1:"), std::string::npos) << "mapped addresses read as IPv4";
}

TEST_F(HttpProtocolTest, KeepsConnectionsAliveAndCountsRequests) {
  StartServer();
  RawConnection connection("127.0.0.1", Port());
  for (int i = 0; i < 3; ++i) {
    connection.Send(web_test::Get("/n" + std::to_string(i)));
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Header("connection"), "keep-alive");
    // The header's max is what remains of 100 requests per connection: the three answers say 99,
    // 98 and 97.
    EXPECT_EQ(response->Header("keep-alive"), "timeout=15,max=" + std::to_string(99 - i));
  }
  // The client asks for the close here; the answer has to confirm it and the socket has to end
  // soon after.
  connection.Send("GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto last = connection.Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("connection"), "close");
  EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5)));
}

TEST_F(HttpProtocolTest, RefusesWhatExceedsTheLimits) {
  StartServer();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Each case breaks one limit. 17 * 1024 is 17408 header bytes against 16384, and the body is a
  // single byte over 1048576, so an off-by-one in the body check shows.
  std::vector<Case> cases = {
      {"header over 16 KiB",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431},
      {"body over 1 MiB",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(1024 * 1024 + 1) +
           "\r\n\r\n" + std::string(1024 * 1024 + 1, 'b'),
       413},
      {"not HTTP", "HELLO\r\n\r\n", 400},
  };
  // Every case needs a connection of its own, since a refusal closes the one it arrived on.
  // Refusals still carry the server's usual headers.
  for (const auto& c : cases) {
    RawConnection connection("127.0.0.1", Port());
    connection.Send(c.request);
    auto response = connection.Read();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->Header("connection"), "close") << c.name;
    EXPECT_EQ(response->Header("server"), "BackupMirt/1.0.0") << c.name;
  }
  EXPECT_EQ(handled_, 0) << "no handler runs for a refused request";
  // A body of exactly 1 MiB is accepted, so the limit is inclusive.
  auto fine =
      web_test::Request(Port(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                                    std::string(1024 * 1024, 'c'));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

// One client sends nothing at all, the other stops in the middle of a header line. Both have to
// lose their connection, with limits cut to one second to keep the test short.
TEST_F(HttpProtocolTest, DropsSilentAndTricklingClients) {
  HttpServerOptions options;
  options.request_timeout = std::chrono::seconds(1);
  options.idle_timeout = std::chrono::seconds(1);
  StartServer(options);
  RawConnection silent("127.0.0.1", Port());
  RawConnection trickling("127.0.0.1", Port());
  trickling.Send("GET / HTTP/1.1\r\nHo");
  EXPECT_TRUE(silent.ClosedWithin(std::chrono::seconds(10)));
  // Either end is accepted for the half-sent request: a 408 before the close, or a close without
  // an answer.
  auto answer = trickling.Read(std::chrono::seconds(10));
  if (answer) {
    EXPECT_EQ(answer->status, 408);
  }
  EXPECT_TRUE(trickling.ClosedWithin(std::chrono::seconds(10)));
}

TEST_F(HttpProtocolTest, ATrickledRequestPastTheWholeRequestLimitGets408) {
  HttpServerOptions options;
  options.request_timeout = std::chrono::seconds(1);
  options.idle_timeout = std::chrono::seconds(1);
  StartServer(options);
  RawConnection trickling("127.0.0.1", Port());
  // A byte every 100 ms: well within the idle limit, never a pause the server could drop.
  const std::string request = "GET /" + std::string(300, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::optional<RawResponse> answer;
  size_t sent = 0;
  // Each round sends one byte and then waits up to 100 ms for an answer. The request has 327
  // bytes, so sending it whole would take over 30 seconds; the one-second limit on the whole
  // request strikes long before, while the idle limit keeps being met.
  while (!answer && sent < request.size()) {
    trickling.Send(request.substr(sent++, 1));
    answer = trickling.Read(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(answer) << "no answer after " << sent << " bytes";
  EXPECT_EQ(answer->status, 408);
  EXPECT_EQ(answer->Header("connection"), "close");
  EXPECT_GT(sent, 1u) << "bytes were still arriving when the limit struck";
  EXPECT_TRUE(trickling.ClosedWithin(std::chrono::seconds(5)));
  // The request line was still incomplete, so no handler may have seen it.
  EXPECT_EQ(handled_, 0);
}

TEST_F(HttpProtocolTest, ClosesConnectionsPastTheCapUntilOneEnds) {
  HttpServerOptions options;
  options.max_connections = 3;
  StartServer(options);
  test_util::LoggerCapture log("WebServer");
  std::vector<std::unique_ptr<RawConnection>> held;
  // Reading an answer on each connection proves that the server has accepted it and counts it as
  // open. Without that, the clients below might arrive before the cap is reached.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>("127.0.0.1", Port()));
    held.back()->Send(web_test::Get("/held"));
    ASSERT_TRUE(held.back()->Read()) << i;
  }
  for (int i = 0; i < 2; ++i) {
    // Both attempts exceed the cap of 3. They are closed unanswered, and the count below shows
    // that no handler ran for them.
    RawConnection refused("127.0.0.1", Port());
    refused.Send(web_test::Get("/refused"));
    EXPECT_TRUE(refused.ClosedWithin(std::chrono::seconds(5))) << i;
  }
  EXPECT_EQ(handled_, 3);
  const std::string text = log.Text();
  // Captured lines read "level|message". Two refusals happened but the note may appear once, so
  // the second search starts just past the first hit.
  const std::string note = "warning|Refused new connections: 3 are open";
  const size_t first = text.find(note);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(note, first + 1), std::string::npos) << "one note a minute at most: " << text;
  // All three requests are sent before any answer is read, so the held connections are busy
  // together.
  for (auto& connection : held)
    connection->Send(web_test::Get("/still"));
  for (auto& connection : held)
    EXPECT_TRUE(connection->Read()) << "the connections within the cap are served on";
  // Destroying the client object closes its socket and so frees one place under the cap.
  held.pop_back();
  // The server learns of the close on its own time: new clients are refused until then.
  std::optional<RawResponse> after;
  // Each attempt opens a new connection; a refused one leaves the result empty and the loop goes
  // on. The bound of 1000 makes the test fail rather than hang if the place is not freed.
  for (int attempt = 0; attempt < 1000 && !after; ++attempt)
    after = web_test::Request(Port(), web_test::Get("/after"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(HttpProtocolTest, StopsWhileAHandlerIsBlocked) {
  HttpServerOptions options;
  // With a single worker the blocked handler occupies all there is, so the second request has to
  // wait its turn.
  options.worker_threads = 1;
  StartServer(options);
  RawConnection blocked("127.0.0.1", Port());
  blocked.Send(web_test::Get("/block"));
  // Stop may be tested just once the handler is known to be inside its wait; otherwise it could
  // find nothing running and return true.
  blocked_.wait();
  RawConnection queued("127.0.0.1", Port());
  queued.Send(web_test::Get("/queued"));
  // Stop gives up waiting after its second and reports false, yet it still closes the running and
  // the queued client's connections.
  EXPECT_FALSE(server_->Stop(std::chrono::seconds(1))) << "a handler was still running";
  EXPECT_TRUE(blocked.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(queued.ClosedWithin(std::chrono::seconds(5)));
  // Taken before the release, so a queued request that starts once the worker is free would show
  // as a difference at the end.
  const int handled_at_stop = handled_;
  // The handler is let go before the server is destroyed, as it still uses the fixture. The reset
  // also keeps TearDown from stopping the server again.
  release_.count_down();
  server_.reset();
  EXPECT_EQ(handled_at_stop, 1);
  EXPECT_EQ(handled_, handled_at_stop) << "no handler starts after Stop returned";
}

// What a static file's answer carries, whichever variant: the same when sent again from its
// prepared bytes as when made afresh (a query keeps the answer from being kept).
TEST_F(HttpProtocolTest, InlineAnswersSentAgainMatchAnswersMadeAfresh) {
  // Counts how often the answer is really made, which tells answers sent again from new ones.
  std::atomic<int> inline_calls{0};
  StartServer({}, [&](const HttpRequest& request, HttpResponse& response) {
    // Returning false leaves the request to the ordinary handler.
    if (request.Path() != "/static/a.css")
      return false;
    ++inline_calls;
    response.Set("Content-Type", "text/css");
    response.Set("Cache-Control", "no-cache");
    response.Set("Vary", "Accept-Encoding");
    // Two variants share one path, hence the Vary header. "packed" is no real gzip data; the test
    // compares raw bytes and unpacks nothing.
    if (AcceptsGzip(request.Header("Accept-Encoding"))) {
      response.Set("Content-Encoding", "gzip");
      response.body = "packed";
    } else {
      response.body.assign(600, 'c');
    }
    return true;
  });
  // Date depends on the clock and Keep-Alive counts down with every request, so both differ
  // between answers that are otherwise equal.
  auto without_date = [](RawResponse response) {
    response.headers.erase("date");
    response.headers.erase("keep-alive");
    return response.headers;
  };
  struct Case {
    const char* name;
    std::string request_line;
    std::string headers;
    // Tells the reader that no body follows, since the headers of a HEAD answer may still announce
    // a length.
    bool head;
  };
  const std::vector<Case> cases = {
      {"plain", "GET /static/a.css HTTP/1.1", "", false},
      {"gzip", "GET /static/a.css HTTP/1.1", "Accept-Encoding: gzip\r\n", false},
      {"HEAD", "HEAD /static/a.css HTTP/1.1", "", true},
      {"HTTP/1.0", "GET /static/a.css HTTP/1.0", "Connection: keep-alive\r\n", false},
  };
  for (const Case& c : cases) {
    std::string fresh_line = c.request_line;
    // "GET /static/a.css HTTP/1.1" becomes "GET /static/a.css?fresh HTTP/1.1". The path stays the
    // same, so the inline handler still answers.
    fresh_line.insert(fresh_line.rfind(" HTTP/"), "?fresh");
    RawConnection connection("127.0.0.1", Port());
    std::vector<RawResponse> answers;
    // The order matters: the query makes an answer that is not kept, the next request makes the
    // one that is kept, and the third gets that one again. All go over one connection.
    for (const std::string& line : {fresh_line, c.request_line, c.request_line}) {
      connection.Send(line + "\r\nHost: x\r\n" + c.headers + "\r\n");
      auto answer = connection.Read(std::chrono::seconds(10), c.head);
      ASSERT_TRUE(answer) << c.name << ": " << line;
      EXPECT_EQ(answer->status, 200) << c.name << ": " << line;
      answers.push_back(*answer);
    }
    for (size_t i = 1; i < answers.size(); ++i) {
      EXPECT_EQ(without_date(answers[i]), without_date(answers[0])) << c.name << " " << i;
      EXPECT_EQ(answers[i].body, answers[0].body) << c.name;
      EXPECT_FALSE(answers[i].Header("date").empty()) << c.name;
    }
    EXPECT_EQ(answers[0].Header("connection"), "keep-alive") << c.name;
    EXPECT_EQ(answers[0].Header("x-content-type-options"), "nosniff") << c.name;
    // The third answer on a connection has 100 - 3 = 97 requests left, so the countdown goes on in
    // answers sent again. HTTP/1.0 is left out of this check.
    if (c.request_line.ends_with("1.1"))
      EXPECT_EQ(answers[2].Header("keep-alive"), "timeout=15,max=97") << c.name;
    EXPECT_EQ(answers[0].body.empty(), c.head) << c.name;
    // A kept answer has to obey the connection's state too: here it says close. The HTTP/1.0 case
    // also sends its keep-alive header, and close has to win.
    connection.Send(c.request_line + "\r\nHost: x\r\nConnection: close\r\n" + c.headers + "\r\n");
    auto last = connection.Read(std::chrono::seconds(10), c.head);
    ASSERT_TRUE(last) << c.name;
    EXPECT_EQ(last->Header("connection"), "close") << c.name;
    EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5))) << c.name;
  }
  // Each variant's answer was made once, and each fresh one every time.
  EXPECT_EQ(inline_calls, 2 * static_cast<int>(cases.size()));
}

TEST_F(HttpProtocolTest, ManyIdleConnectionsNeverKeepANewClientOut) {
  // Client and server ends live in this one process, so 2000 connections need about 4000
  // descriptors.
  RaiseOpenFileLimit();
  StartServer();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<RawConnection>("127.0.0.1", Port()));
    // Half of the connections hold an unfinished request and the other half are silent, so both
    // kinds of waiting are covered.
    if (i % 2 == 0)
      idle.back()->Send("GET / HTTP/1.1\r\n");
  }
  auto response = web_test::Request(Port(), web_test::Get("/new"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(HttpProtocolTest, CompressesForClientsThatAcceptGzip) {
  StartServer();
  auto plain = web_test::Request(Port(), web_test::Get("/big"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body.size(), 100000u);
  EXPECT_TRUE(plain->Header("content-encoding").empty());
  // The client names br first; the server answers with gzip from further down the list. 100000
  // equal bytes shrink to under 2000.
  auto gzipped = web_test::Request(Port(), web_test::Get("/big", "Accept-Encoding: br, gzip\r\n"));
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(gzipped->Header("content-encoding"), "gzip");
  EXPECT_LT(gzipped->body.size(), 2000u);
  // A quality of 0 means that the client does not accept the coding, so merely finding the word
  // gzip in the header is not enough.
  auto refused = web_test::Request(Port(), web_test::Get("/big", "Accept-Encoding: gzip;q=0\r\n"));
  EXPECT_TRUE(refused->Header("content-encoding").empty());
}

TEST_F(HttpProtocolTest, AHandlerFailureIsAnsweredWith500AndTheServerGoesOn) {
  StartServer();
  auto failed = web_test::Request(Port(), web_test::Get("/fail"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  // A second request shows that the exception ended with its own answer and did not take the
  // server down.
  auto next = web_test::Request(Port(), web_test::Get("/ok"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(HttpProtocolTest, StopsPromptlyWhileClientsAreConnected) {
  StartServer();
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 20; ++i)
    clients.push_back(std::make_unique<RawConnection>("127.0.0.1", Port()));
  // One client has a request without its closing blank line, the others have sent nothing. No
  // handler runs, so Stop should not use up its 30 seconds waiting for them.
  clients[0]->Send("GET / HTTP/1.1\r\nHost: x\r\n");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(server_->Stop(std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(clients[1]->ClosedWithin(std::chrono::seconds(5)));
  server_.reset();
}

TEST_F(HttpProtocolTest, ServesHttpsFromAPkcs12Certificate) {
  test_support::TempFolder folder;
  auto path = folder.Path() / "server.pfx";
  web_test::WriteSelfSignedPkcs12(path, "secret");
  HttpServerOptions options;
  // The identity is loaded before the server starts, and setting it in the options is what turns
  // this listener to HTTPS.
  options.tls = TlsIdentity::LoadPkcs12(path.string(), "secret");
  StartServer(options);
  std::string body, headers;
  EXPECT_EQ(web_test::HttpsGetStatus(Port(), "/tls", &body, &headers), 200);
  EXPECT_EQ(body.rfind("GET /tls 0 ", 0), 0u);
  EXPECT_NE(headers.find("Strict-Transport-Security"), std::string::npos);
  // A wrong password has to fail loudly at loading instead of yielding an identity that cannot
  // serve.
  EXPECT_THROW(TlsIdentity::LoadPkcs12(path.string(), "wrong"), std::runtime_error);
}

}  // namespace
}  // namespace web
