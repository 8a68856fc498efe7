#pragma once
// One upgraded connection over the connection's own stream (plain or TLS): the handshake, the
// read loop, and one write at a time from a queue bounded in bytes. Runs on the connection's
// strand; Send and Close post to it from any thread. A client whose queue would pass the bound,
// or whose write takes longer than the write limit, is dropped: its socket is closed. Beast's
// idle watchdog pings a quiet client and drops one that does not answer. Included by
// beast_http_server.cpp only.
#include <deque>
#include <memory>
#include <string>

#include "host/logging.h"
#include "web/http/beast.h"
#include "web/http/beast_deadline.h"
#include "web/http/websocket_module.h"

namespace web {

namespace websocket = boost::beast::websocket;

struct WebSocketLimits {
  size_t queue_out;  // bytes waiting to be sent to one client
  std::chrono::seconds write_timeout;
};

template <class Stream>
class BeastWebSocketClient : public WebSocketClient,
                             public std::enable_shared_from_this<BeastWebSocketClient<Stream>> {
 public:
  using Socket = websocket::stream<Stream&>;
  using Executor = boost::asio::any_io_executor;

  BeastWebSocketClient(Socket& socket, BeastDeadline& deadline, HttpRequest request,
                       std::string key, WebSocketLimits limits)
      : socket_(&socket),
        executor_(socket.get_executor()),
        deadline_(deadline),
        request_(std::move(request)),
        key_(std::move(key)),
        limits_(limits) {
    // The request's limit ran until now; from here only a write in flight has one.
    deadline_.ExpiresAfter(kNoDeadline);
  }

  const HttpRequest& Request() const override { return request_; }
  const std::string& Key() const override { return key_; }

  void Send(std::shared_ptr<const std::string> text) override {
    boost::asio::post(executor_, [self = this->shared_from_this(), text = std::move(text)] {
      self->Enqueue(text);
    });
  }

  void Close() override {
    boost::asio::post(executor_, [self = this->shared_from_this()] {
      if (!self->socket_ || self->dropped_ || self->close_requested_)
        return;
      self->close_requested_ = true;
      if (!self->writing_)
        self->StartClose();
    });
  }

  // The read loop, with `module` told of each message; returns when the connection ended, with
  // no write of this client left in flight. On the strand.
  boost::asio::awaitable<void> ReadUntilEnd(WebSocketModule& module) {
    namespace net = boost::asio;
    for (;;) {
      boost::beast::flat_buffer buffer;
      boost::beast::error_code ec;
      co_await socket_->async_read(buffer, net::redirect_error(net::use_awaitable, ec));
      if (ec)
        break;
      if (!socket_->got_text())
        continue;
      try {
        module.OnMessageReceived(this->shared_from_this(),
                                 boost::beast::buffers_to_string(buffer.data()));
      } catch (const std::exception& error) {
        host::GetLogger("WebServer")->warn("WebSocket message handler failed | {}", error.what());
      }
    }
    Drop();
    net::steady_timer idle(executor_);
    idle_ = &idle;
    while (writing_) {
      idle.expires_at(net::steady_timer::time_point::max());
      boost::beast::error_code ignored;
      co_await idle.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }
    idle_ = nullptr;
    socket_ = nullptr;
  }

 private:
  static constexpr std::chrono::hours kNoDeadline{24 * 365};

  void Enqueue(const std::shared_ptr<const std::string>& text) {
    if (!socket_ || dropped_ || close_requested_)
      return;
    if (queued_bytes_ + text->size() > limits_.queue_out) {
      host::GetLogger("WebServer")
          ->warn("Dropped a WebSocket client that stopped reading | Remote={}",
                 request_.remote_endpoint);
      Drop();
      return;
    }
    queued_bytes_ += text->size();
    queue_.push_back(text);
    if (!writing_)
      WriteNext();
  }

  void WriteNext() {
    if (queue_.empty()) {
      deadline_.ExpiresAfter(kNoDeadline);
      if (close_requested_)
        StartClose();
      return;
    }
    writing_ = true;
    deadline_.ExpiresAfter(limits_.write_timeout);
    socket_->text(true);
    socket_->async_write(boost::asio::buffer(*queue_.front()),
                         [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
                           self->Written(ec);
                         });
  }

  void Written(boost::beast::error_code ec) {
    writing_ = false;
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (ec || dropped_) {
      Drop();
      WakeEnd();
      return;
    }
    WriteNext();
    if (!writing_)
      WakeEnd();
  }

  void WakeEnd() {
    if (idle_)
      idle_->cancel();
  }

  void StartClose() {
    writing_ = true;
    deadline_.ExpiresAfter(limits_.write_timeout);
    socket_->async_close(websocket::close_code::normal,
                         [self = this->shared_from_this()](boost::beast::error_code) {
                           self->writing_ = false;
                           self->WakeEnd();
                         });
  }

  // Ends the connection at once: the pending read and write fail.
  void Drop() {
    if (!socket_ || dropped_)
      return;
    dropped_ = true;
    boost::beast::error_code ignored;
    auto& lowest = boost::beast::get_lowest_layer(*socket_);
    lowest.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    lowest.close(ignored);
  }

  // Null once the connection has ended: the stream lives in the connection's frame.
  Socket* socket_;
  Executor executor_;
  BeastDeadline& deadline_;
  HttpRequest request_;
  std::string key_;
  WebSocketLimits limits_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool close_requested_ = false;
  bool dropped_ = false;
  // Set while the read loop's end waits for the last write to come back.
  boost::asio::steady_timer* idle_ = nullptr;
};

}  // namespace web
