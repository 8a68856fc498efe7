// Throttled connections: the idle watchdog on a clock of the test's own (bandwidth waits are
// never silence), refunds of unused grants, cancellation, and against the local endpoint a
// stalled answer or upload that ends in the timeout error while slow throttled transfers
// complete.
#include <gtest/gtest.h>

#include <thread>

#include "host/http_client.h"
#include "host/network_throttling.h"
#include "host/operation_canceled_exception.h"
#include "host/traffic_limiter_stream.h"
#include "tests/support/test_servers.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

class TrafficLimiterStreamTest : public ::testing::Test {
 protected:
  static inline Clock::time_point now_{};
  static Clock::time_point Now() { return now_; }
  // A limiter on the same clock; its sleeps move the clock and run the test's hook.
  BandwidthLimiter limiter_{{[this] { return rate_; },
                             [] { return now_.time_since_epoch().count(); },
                             [this](nanoseconds wait) {
                               now_ += wait;
                               if (during_wait_)
                                 during_wait_();
                             }}};
  int64_t rate_ = 0;
  std::function<void()> during_wait_;
};

TEST_F(TrafficLimiterStreamTest, TimesOutOnlyWhenAPendingExchangeStaysSilent) {
  TrafficLimiterStream stream(&limiter_, &limiter_, {}, seconds(5), &Now);
  now_ += seconds(60);
  EXPECT_FALSE(stream.Tick()) << "nothing pending yet";
  stream.Open(false);
  now_ += seconds(4);
  EXPECT_FALSE(stream.Tick());
  stream.Read(100);  // bytes arrived: the idle clock starts again
  now_ += seconds(4);
  EXPECT_FALSE(stream.Tick());
  now_ += seconds(1);
  EXPECT_TRUE(stream.Tick());
  EXPECT_FALSE(stream.TimedOutWriting());
  stream.Read(1);  // once timed out, always timed out
  EXPECT_TRUE(stream.Tick());
  EXPECT_TRUE(stream.TimedOut());
}

TEST_F(TrafficLimiterStreamTest, SilenceWhileSendingIsAWriteTimeout) {
  TrafficLimiterStream stream(nullptr, nullptr, {}, seconds(5), &Now);
  stream.Open(true);
  EXPECT_EQ(stream.AcquireWrite(1'000'000), 65536u);
  stream.Wrote(65536, 65536);
  now_ += seconds(5);
  EXPECT_TRUE(stream.Tick());
  EXPECT_TRUE(stream.TimedOutWriting());

  TrafficLimiterStream answered(nullptr, nullptr, {}, seconds(5), &Now);
  answered.Open(true);
  answered.EndWrites();
  now_ += seconds(5);
  EXPECT_TRUE(answered.Tick());
  EXPECT_FALSE(answered.TimedOutWriting());

  TrafficLimiterStream closed(nullptr, nullptr, {}, seconds(5), &Now);
  closed.Open(false);
  closed.Close();
  now_ += seconds(50);
  EXPECT_FALSE(closed.Tick());

  TrafficLimiterStream unwatched(nullptr, nullptr, {}, std::nullopt, &Now);
  unwatched.Open(false);
  now_ += seconds(5000);
  EXPECT_FALSE(unwatched.Tick());
}

TEST_F(TrafficLimiterStreamTest, WaitingForBandwidthIsNeverSilence) {
  rate_ = 1;  // one byte per second: each byte costs a second of waiting
  TrafficLimiterStream stream(&limiter_, &limiter_, {}, seconds(2), &Now);
  stream.Open(true);
  int ticks = 0;
  during_wait_ = [&] {
    ++ticks;
    EXPECT_FALSE(stream.Tick()) << "timed out while waiting for bandwidth";
  };
  stream.Read(5);  // five seconds of waiting, more than twice the idle timeout
  EXPECT_EQ(stream.AcquireWrite(1000), 1u);
  EXPECT_GE(ticks, 50);
  EXPECT_FALSE(stream.Tick()) << "the end of a wait restarts the idle clock";
  during_wait_ = nullptr;
  now_ += seconds(2);
  EXPECT_TRUE(stream.Tick());
}

TEST_F(TrafficLimiterStreamTest, UnusedWriteGrantsGoBackToTheUploadLimiter) {
  rate_ = 5000;  // grants of 250 bytes
  TrafficLimiterStream stream(nullptr, &limiter_, {}, seconds(5), &Now);
  stream.Open(true);
  EXPECT_EQ(stream.AcquireWrite(100000), 250u);
  stream.Wrote(250, 50);  // 200 bytes come back: the next grant waits for 50 only
  auto before = now_;
  EXPECT_EQ(stream.AcquireWrite(100000), 250u);
  EXPECT_EQ(now_ - before, milliseconds(10));
}

TEST_F(TrafficLimiterStreamTest, StopTokenCancelsMetering) {
  rate_ = 5000;
  std::stop_source stop;
  stop.request_stop();
  TrafficLimiterStream stream(&limiter_, &limiter_, stop.get_token(), seconds(5), &Now);
  stream.Open(true);
  EXPECT_THROW(stream.Read(10), OperationCanceledException);
  EXPECT_THROW(stream.AcquireWrite(10), OperationCanceledException);
  // Without limiters there is nothing to wait for.
  TrafficLimiterStream plain(nullptr, nullptr, stop.get_token(), seconds(5), &Now);
  EXPECT_NO_THROW(plain.Read(10));
}

// Against the local endpoint with the process-wide limiters.
class ThrottledTransferTest : public ::testing::Test {
 protected:
  void TearDown() override { NetworkThrottling::Apply(ThrottlingSettings{}, 120); }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + test_support::TestServer("http-endpoint").Value("HTTP_PORT") +
           path;
  }
  static void Limit(const char* mbps) {
    ThrottlingSettings settings;
    settings.WorkHoursEnabled = settings.NonWorkHoursEnabled = true;
    settings.WorkHoursMbps = settings.NonWorkHoursMbps = *ExactDecimal::Parse(mbps);
    NetworkThrottling::Apply(settings, 120);
  }
  // Throttled, with an idle timeout of one second.
  static std::unique_ptr<HttpClient> Client() {
    auto client = NetworkThrottling::CreateHandler(std::nullopt, seconds(1));
    EXPECT_EQ(client->Options().connect_timeout, seconds(1));
    return client;
  }
};

void ExpectIdleTimeout(const std::function<void()>& send, const std::string& message,
                       const std::string& reason) {
  try {
    send();
    FAIL() << "no time-out";
  } catch (const HttpException& e) {
    EXPECT_TRUE(e.IsTimeout());
    EXPECT_EQ(e.what(), message);
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no reason inside";
    } catch (const std::exception& inner) {
      EXPECT_EQ(inner.what(), reason);
    }
  }
}

TEST_F(ThrottledTransferTest, StalledAnswerEndsWithTheReadTimeout) {
  auto client = Client();
  HttpRequest request;
  request.url = Url("/stall/1000");
  size_t received = 0;
  ExpectIdleTimeout(
      [&] {
        client->Send(request, [&](const char*, size_t n) {
          received += n;
          return true;
        });
      },
      "Network read timed out.", "No data received within the network timeout.");
  EXPECT_EQ(received, 1000u);
}

TEST_F(ThrottledTransferTest, UploadThatIsNeverReadEndsWithTheWriteTimeout) {
  auto client = Client();
  HttpRequest request;
  request.method = "PUT";
  request.url = Url("/stall-upload");
  // Far more than the socket buffers of both ends hold.
  request.body_length = int64_t{1} << 30;
  request.body_source = [](char* buffer, size_t size) {
    std::fill_n(buffer, size, 'u');
    return size;
  };
  ExpectIdleTimeout([&] { client->Send(request); }, "Network write timed out.",
                    "No data sent within the network timeout.");
}

TEST_F(ThrottledTransferTest, SlowTransfersOutlastTheIdleTimeout) {
  // 0.01 Mbps, 1250 bytes a second: 3000 bytes take over two seconds of bandwidth waits
  // against an idle timeout of one second.
  Limit("0.01");
  auto client = Client();
  HttpRequest request;
  request.url = Url("/bytes/3000");
  HttpResponse response = client->Send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string(3000, 'a'));
}

TEST_F(ThrottledTransferTest, LimitedTransfersCompleteBothWays) {
  Limit("200");
  auto client = Client();
  HttpRequest download;
  download.url = Url("/bytes/2000000");
  EXPECT_EQ(client->Send(download).body.size(), 2'000'000u);

  HttpRequest upload;
  upload.method = "PUT";
  upload.url = Url("/upload");
  for (int64_t length : {int64_t{1'500'001}, int64_t{-1}}) {
    size_t left = 1'500'001;
    upload.body_length = length;
    upload.body_source = [&](char* buffer, size_t size) {
      size_t n = std::min(size, left);
      std::fill_n(buffer, n, 'z');
      left -= n;
      return n;
    };
    EXPECT_EQ(client->Send(upload).body, R"({"received":1500001})") << length;
  }
}

TEST_F(ThrottledTransferTest, CancellationDuringABandwidthWaitIsNotATimeout) {
  Limit("100");
  auto client = Client();
  HttpRequest request;
  request.url = Url("/bytes/1000000");
  std::stop_source stop;
  std::thread canceller;
  try {
    client->Send(
        request,
        [&](const char*, size_t) {
          // From the next piece on, each piece waits for many seconds of bandwidth.
          if (!canceller.joinable()) {
            Limit("0.01");
            canceller = std::thread([&] { stop.request_stop(); });
          }
          return true;
        },
        stop.get_token());
    ADD_FAILURE() << "not cancelled";
  } catch (const HttpException& e) {
    EXPECT_FALSE(e.IsTimeout()) << e.what();
    EXPECT_STREQ(e.what(), "The request was cancelled");
  }
  canceller.join();
}

TEST(HttpClientCallbackTest, WhatTheSinkOrSourceThrowsReachesTheCaller) {
  HttpClient client({});
  HttpRequest request;
  request.url = "http://127.0.0.1:" + test_support::TestServer("http-endpoint").Value("HTTP_PORT") +
                "/bytes/100000";
  EXPECT_THROW(
      client.Send(request,
                  [](const char*, size_t) -> bool { throw std::length_error("sink full"); }),
      std::length_error);
  request.method = "PUT";
  request.url.replace(request.url.find("/bytes/100000"), 13, "/upload");
  request.body_source = [](char*, size_t) -> size_t { throw std::domain_error("source broke"); };
  EXPECT_THROW(client.Send(request), std::domain_error);
  // The client is still usable.
  request.body_source = nullptr;
  request.body = "ok";
  EXPECT_EQ(client.Send(request).status, 200);
}

}  // namespace
}  // namespace host
