// The HTTP client against a real endpoint and real proxies: bodies both ways, streaming,
// statuses that are answers rather than errors, and transport failures that are errors.
#include "host/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/proxy_helper.h"
#include "tests/support/test_servers.h"

namespace host {
namespace {

using test_support::TestServer;

// `path` is appended straight after the port digits, so it must begin with a slash. The port is
// asked of the test server on each call, which keeps the tests free of a fixed number.
std::string EndpointUrl(const std::string& path) {
  return "http://127.0.0.1:" + TestServer("http-endpoint").Value("HTTP_PORT") + path;
}

TEST(HttpClientTest, SendsBodyAndHeadersAndReadsAnswer) {
  HttpClient client({});
  HttpRequest request;
  request.method = "POST";
  request.url = EndpointUrl("/echo?x=1");
  request.headers = {{"Content-Type", "application/json"}, {"X-Test", "yes"}};
  request.body = R"({"a":1})";
  HttpResponse response = client.Send(request);
  ASSERT_EQ(response.status, 200);
  // Asked for in capitals on purpose: the lookup has to find the header whatever case the server
  // sent its name in.
  EXPECT_EQ(response.Header("CONTENT-TYPE"), "application/json");
  auto echoed = nlohmann::json::parse(response.body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["path"], "/echo?x=1");
  // Sent as X-Test but looked up as x-test, so the check relies on the endpoint echoing header
  // names in lower case.
  EXPECT_EQ(echoed["headers"]["x-test"], "yes");
  EXPECT_EQ(echoed["body"], R"({"a":1})");
}

TEST(HttpClientTest, StreamsLargeBodiesBothWays) {
  HttpClient client({});
  size_t received = 0;
  HttpRequest download;
  download.url = EndpointUrl("/bytes/5000000");
  // The sink's return value steers the transfer: true asks for more, while false makes Send throw,
  // as the 1000000-byte download in the next test shows.
  HttpResponse response = client.Send(download, [&](const char*, size_t n) {
    received += n;
    return true;
  });
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(received, 5000000u);
  // Bytes handed to a sink are not also collected in the response, so a large download costs no
  // memory for its body.
  EXPECT_TRUE(response.body.empty());

  HttpRequest upload;
  upload.method = "PUT";
  upload.url = EndpointUrl("/upload");
  size_t left = 3000001;
  // The source fills at most `size` bytes and returns how many it wrote. Once `left` is 0 it
  // returns 0, which marks the end of the body.
  upload.body_source = [&](char* buffer, size_t size) {
    size_t n = std::min(size, left);
    std::fill_n(buffer, n, 'z');
    left -= n;
    return n;
  };
  // The first pass announces the exact length; -1 stands for an unknown one, where only the
  // source's 0 tells the client that the body is over.
  for (int64_t length : {int64_t{3000001}, int64_t{-1}}) {
    // The source drains `left` to 0 in the first pass; without this reset the second upload would
    // be empty.
    left = 3000001;
    upload.body_length = length;
    response = client.Send(upload);
    EXPECT_EQ(nlohmann::json::parse(response.body)["received"], 3000001) << length;
  }
}

TEST(HttpClientTest, StatusCodesAreAnswersAndTransportFailuresThrow) {
  HttpClient client({});
  HttpRequest request;
  request.url = EndpointUrl("/status/503");
  EXPECT_EQ(client.Send(request).status, 503);

  request.url = "http://127.0.0.1:1/nothing-listens";
  EXPECT_THROW(client.Send(request), HttpException);

  request.url = EndpointUrl("/bytes/1000000");
  EXPECT_THROW(client.Send(request, [](const char*, size_t) { return false; }), HttpException);

  // Stop is requested before Send begins, and the URL is one that could otherwise be served, so
  // the exception can only come from the token.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(client.Send(request, {}, stop.get_token()), HttpException);
}

// Without throttling a silent peer still ends the request by the idle timeout, not by the
// overall limit (none here), both while the answer is awaited and while the body is sent.
TEST(HttpClientTest, UnthrottledSilenceEndsWithTheIdleTimeout) {
  HttpClientOptions options;
  options.idle_timeout = std::chrono::seconds(1);
  options.overall_timeout.reset();
  HttpClient client(options);
  HttpRequest stalled_answer;
  stalled_answer.url = EndpointUrl("/stall/1000");
  HttpRequest unread_upload;
  unread_upload.method = "PUT";
  unread_upload.url = EndpointUrl("/stall-upload");
  // Far more than the socket buffers of both ends hold.
  unread_upload.body_length = int64_t{1} << 30;
  // This source never returns 0, so the upload cannot end early by running out of data; only the
  // peer's silence stops it.
  unread_upload.body_source = [](char* buffer, size_t size) {
    std::fill_n(buffer, size, 'u');
    return size;
  };
  struct Case {
    const HttpRequest* request;
    const char* message;
    const char* reason;
    size_t received;  // body bytes before the silence
  } cases[] = {
      {&stalled_answer, "Network read timed out.", "No data received within the network timeout.",
       1000},
      {&unread_upload, "Network write timed out.", "No data sent within the network timeout.", 0},
  };
  for (const auto& c : cases) {
    size_t received = 0;
    try {
      client.Send(*c.request, [&](const char*, size_t n) {
        received += n;
        return true;
      });
      ADD_FAILURE() << "no time-out: " << c.message;
    } catch (const HttpException& e) {
      EXPECT_TRUE(e.IsTimeout()) << c.message;
      EXPECT_STREQ(e.what(), c.message);
      try {
        // Throws the inner exception if `e` carries one, and the handler below compares its text.
        // If there is none it simply returns, and the next line records the failure.
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no reason inside: " << c.message;
      } catch (const std::exception& inner) {
        EXPECT_STREQ(inner.what(), c.reason);
      }
    }
    // Stands after the try block so that it also runs when Send threw: the 1000 bytes that came
    // before the stall must have reached the sink despite the time-out.
    EXPECT_EQ(received, c.received) << c.message;
  }
}

TEST(HttpClientTest, HttpsWithTrustedCertificate) {
  HttpClientOptions options;
  options.ca_file = TestServer("http-endpoint").Value("CA_FILE");
  HttpClient client(options);
  HttpRequest request;
  request.url = "https://127.0.0.1:" + TestServer("http-endpoint").Value("HTTPS_PORT") + "/echo";
  EXPECT_EQ(client.Send(request).status, 200);

  // Same URL without the CA file: the failure here shows that the success above came from
  // `ca_file` and not from skipped verification.
  HttpClient untrusting({});
  EXPECT_THROW(untrusting.Send(request), HttpException);
}

}  // namespace
}  // namespace host
