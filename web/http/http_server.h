#pragma once
// The console's HTTP/1.1 server: one dual-stack listener (IPv6 with IPv4 mapped, IPv4 alone
// where the machine has no IPv6), plain or TLS, keep-alive, gzip for clients that accept it.
// Handlers run on a worker pool, never on the I/O threads, because the catalogue, storage and
// Google calls they make block. Limits: headers 16 KiB (431), bodies 1 MiB (413), a whole
// request within 30 s (408), 15 s idle between requests, 30 s to take an answer, 4,096 open
// connections; idle and trickling connections cost no thread. The inline handler's answers are
// kept ready for the wire and sent again from their prepared bytes. WebSocket modules take the
// upgrades of their paths.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "web/http/http_message.h"
#include "web/http/tls_identity.h"
#include "web/http/websocket_module.h"

namespace web {

struct HttpServerOptions {
  int port = 2000;                         // 0: any free port (tests)
  std::shared_ptr<const TlsIdentity> tls;  // none: plain HTTP
  size_t io_threads = 2;
  size_t worker_threads = 16;
  size_t header_limit = 16 * 1024;
  size_t body_limit = 1024 * 1024;
  std::chrono::seconds request_timeout{30};
  std::chrono::seconds idle_timeout{15};
  std::chrono::seconds write_timeout{30};
  // Past it a new connection is closed at once: each may hold 16 KiB of headers and 1 MiB of
  // body, and a client left in the backlog would only hang.
  size_t max_connections = 4096;
  // WebSocket: the largest message taken in, and the bytes that may wait to go out to one
  // client before it is dropped as a reader that stopped.
  size_t websocket_message_limit = 4096;
  size_t websocket_queue_limit = 256 * 1024;
  // SO_SNDBUF of an upgraded connection: the kernel's share of what a stalled reader holds,
  // which autotuning would let grow to megabytes per client.
  int websocket_send_buffer = 64 * 1024;
};

// Fills the answer; may block; an exception becomes a 500 answer.
using RequestHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
// Answers on the I/O thread what never blocks (embedded static files); false passes the request
// on to the worker pool. Must not throw. Its answer may depend on nothing but the method, the
// target, the version, whether gzip is accepted and whether the connection is TLS: the server
// keeps the answers of GET and HEAD and sends them again.
using InlineHandler = std::function<bool(const HttpRequest&, HttpResponse&)>;
// Completes the headers of every answer, those the server makes itself (431, 413, 400) too;
// for the inline handler's answers, once (its Date is the server's own).
using ResponseFinisher = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, RequestHandler handler, ResponseFinisher finisher);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Before Start.
  void SetInlineHandler(InlineHandler handler);
  // Before Start. Upgrades to the module's path go to it; other requests there to the handler.
  void AddWebSocketModule(std::shared_ptr<WebSocketModule> module);
  // Binds and listens; throws std::system_error when the port cannot be bound.
  void Start();
  // Closes the listener and every connection, drops the handlers not yet started and waits for
  // the running ones; after `limit` the I/O is stopped hard and a handler still running is left
  // to end on its own (the destructor waits for it). True when it all ended within the limit.
  bool Stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ready when the server has stopped: by Stop, or on its own (a failure is its error).
  std::shared_future<void> Finished() const;
  int Port() const;
  size_t OpenConnections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises this process's soft open-file limit to its hard limit, so that thousands of idle
// connections never keep a new client out.
void RaiseOpenFileLimit();

}  // namespace web
