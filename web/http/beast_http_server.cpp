/*
 * Serves HTTP/1 and WebSocket connections, plain or over TLS, with one coroutine per connection on
 * its own strand. Accept starts ServeSocket, which registers the connection, does the TLS
 * handshake and runs Serve; Serve reads requests in a loop and answers each from the cache, from
 * the inline handler on the I/O thread, or from a handler on the worker pool. An accepted
 * WebSocket upgrade takes the connection over until it ends. Handlers and modules are stored
 * without a lock, so they must be set before Start. Stop closes the listener and the connections,
 * then waits for threads and handlers under one deadline.
 */
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "host/logging.h"
#include "web/http/beast.h"
#include "web/http/beast_deadline.h"
#include "web/http/beast_websocket_session.h"
#include "web/http/gzip.h"
#include "web/http/http_server.h"
#include "web/http/inline_answer_cache.h"
#include "web/http/prepared_answer.h"
#include "web/http/request_arena.h"

namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr int kMaxRequestsPerConnection = 100;
// Small answers gain nothing from compression.
constexpr size_t kGzipThreshold = 512;
// Bounds the wait for the client's half of the TLS closing exchange, which a vanished client would
// never send.
constexpr auto kTlsShutdownLimit = std::chrono::seconds(5);
constexpr auto kRefusalNoteInterval = std::chrono::minutes(1);

// Statuses after which the connection is closed even if the client asked to keep it; others, such
// as 404, leave it open.
bool KeepsConnection(int status) {
  switch (status) {
    case 400:
    case 408:
    case 411:
    case 413:
    case 414:
    case 431:
    case 500:
    case 503:
      return false;
    default:
      return true;
  }
}

// Apart from the text prefix, a match anywhere in the type counts, so "application/problem+json"
// and "image/svg+xml" qualify while "image/png" does not.
bool IsCompressibleType(const std::string& type) {
  return type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
         type.find("javascript") != std::string::npos || type.find("svg") != std::string::npos;
}

// IPv4 clients reach the dual-stack listener as IPv4-mapped IPv6 addresses and are turned back
// into plain IPv4. True IPv6 addresses get brackets, so that the port's colon stands apart from
// theirs.
std::string Endpoint(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  if (address.is_v6())
    return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

// Each connection holds a descriptor, so the soft limit is raised to the hard one, which needs no
// privilege. If that fails, the process goes on with the limit it had.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Two locks divide the state shared between threads: state_lock_ covers the run's counters and its
// end, connections_lock_ the list of live connections. What belongs to one connection lives in its
// coroutine frames and is touched on its strand, or by a worker while that coroutine waits. The
// order of the members is part of the design, since the I/O context destroys unfinished frames in
// its own destructor.
class HttpServer::Impl {
 public:
  Impl(HttpServerOptions options, RequestHandler handler, ResponseFinisher finisher)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        finisher_(std::move(finisher)),
        finished_(finished_promise_.get_future().share()),
        acceptor_(net::make_strand(ioc_)),  // Stop closes it from another thread
        workers_(options_.worker_threads == 0 ? 1 : options_.worker_threads) {
    if (options_.tls) {
      ssl_.emplace(ssl::context::tls_server);
      ssl_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::single_dh_use);
      SSL_CTX* ctx = ssl_->native_handle();
      // Both calls take references of their own; the last check catches a key that belongs to
      // another certificate, which would otherwise show up as failing handshakes.
      if (SSL_CTX_use_certificate(ctx, options_.tls->Certificate()) != 1 ||
          SSL_CTX_use_PrivateKey(ctx, options_.tls->Key()) != 1 ||
          SSL_CTX_check_private_key(ctx) != 1)
        throw std::runtime_error("The certificate and its key do not form a usable pair.");
      if (STACK_OF(X509)* chain = options_.tls->Chain()) {
        for (int i = 0; i < sk_X509_num(chain); ++i)
          SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i));
      }
    }
    // The shortest limit sets how often a connection's timer wakes: limits of 30, 120 and 60
    // seconds give 30. A zero tick would re-arm the timer without pause, hence the floor of one
    // second.
    tick_ = std::min({options_.request_timeout, options_.idle_timeout, options_.write_timeout});
    if (tick_ <= std::chrono::seconds(0))
      tick_ = std::chrono::seconds(1);
  }

  // Does nothing after an earlier Stop or without a completed Start. A handler still running past
  // the limit is then waited for by the worker pool's own destructor.
  ~Impl() { Stop(std::chrono::seconds(30)); }

  void Start() {
    RaiseOpenFileLimit();
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::address_v6::any(), static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
      // Lets the one IPv6 socket take IPv4 clients too. If the option cannot be set, the error
      // reaches the throw below rather than the IPv4 fallback.
      acceptor_.set_option(net::ip::v6_only(false), ec);
    } else {
      // A machine without IPv6 still serves IPv4.
      endpoint =
          tcp::endpoint(net::ip::address_v4::any(), static_cast<unsigned short>(options_.port));
      ec.clear();
      acceptor_.open(endpoint.protocol(), ec);
    }
    if (ec)
      throw std::system_error(ec, "Cannot open the web server's listener");
    // Must come before bind: it lets a restarted server take the port while connections of the
    // previous run linger in TIME_WAIT.
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint, ec);
    if (ec)
      throw std::system_error(
          ec, "Cannot bind the web server to port " + std::to_string(options_.port));
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::system_error(ec, "Cannot listen on port " + std::to_string(options_.port));
    // Read back from the socket, because a configured port of 0 lets the system choose one.
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the threads start, so that the I/O context has work; without any, run() would
    // return at once.
    net::co_spawn(acceptor_.get_executor(), Accept(), net::detached);
    size_t threads = options_.io_threads == 0 ? 1 : options_.io_threads;
    // Set in full before the first thread exists. Counting up inside the loop could let an early
    // thread bring the count to zero while others are still being started.
    running_threads_ = threads;
    for (size_t i = 0; i < threads; ++i) {
      io_threads_.emplace_back([this] {
        try {
          ioc_.run();
        } catch (...) {
          // Keeps the first failure only. An exception ends this thread's run, while the other I/O
          // threads go on serving.
          std::lock_guard<std::mutex> hold(state_lock_);
          if (!failure_)
            failure_ = std::current_exception();
        }
        bool ended_alone = false;
        std::exception_ptr failure;
        {
          std::lock_guard<std::mutex> hold(state_lock_);
          // The last thread out wakes Stop. If no Stop was under way, the run ended on its own and
          // this thread settles the future, once the lock is released.
          if (--running_threads_ == 0) {
            threads_done_.notify_all();
            ended_alone = !stopped_;
            failure = failure_;
          }
        }
        if (ended_alone)
          SettleFinished(failure);
      });
    }
    // If opening the listener throws, this stays false, and Stop and the destructor have nothing
    // to undo.
    started_ = true;
  }

  // Returns true if the I/O threads and the handlers both ended within the limit. A second call,
  // or one before Start, returns true at once without waiting.
  bool Stop(std::chrono::milliseconds limit) {
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      if (!started_ || stopped_)
        return true;
      stopped_ = true;
    }
    // One deadline covers both waits: if the threads take 8 of 10 seconds, the handlers have 2
    // left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The acceptor may be touched only on its strand, so closing is posted there. Accept then
    // wakes with an error, finds the acceptor closed and returns.
    net::post(acceptor_.get_executor(), [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
    });
    CloseConnections();
    // Handlers still queued answer clients that are gone: with stopped_ set they fail their
    // connections without running; the ones already running finish.
    bool in_time;
    {
      // With listener and connections gone, the I/O context runs out of work and the threads leave
      // run() by themselves.
      std::unique_lock<std::mutex> hold(state_lock_);
      in_time = threads_done_.wait_until(hold, deadline, [this] { return running_threads_ == 0; });
    }
    // The hard stop: run() returns although coroutines are still suspended. Their frames stay in
    // place until the I/O context is destroyed.
    if (!in_time)
      ioc_.stop();
    for (auto& thread : io_threads_)
      thread.join();
    io_threads_.clear();
    bool handlers_done;
    {
      std::unique_lock<std::mutex> hold(state_lock_);
      handlers_done =
          handlers_done_.wait_until(hold, deadline, [this] { return running_handlers_ == 0; });
    }
    // A handler that never returns is the destructor's to wait for.
    if (handlers_done)
      workers_.join();
    std::exception_ptr failure;
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      failure = failure_;
    }
    SettleFinished(failure);
    return in_time && handlers_done;
  }

  // I/O threads read this without a lock, so it must be set before Start.
  void SetInlineHandler(InlineHandler handler) { inline_handler_ = std::move(handler); }
  void AddWebSocketModule(std::shared_ptr<WebSocketModule> module) {
    websocket_modules_.push_back(std::move(module));
  }
  std::shared_future<void> Finished() const { return finished_; }

  // Once: by Stop, or by the last I/O thread when the run ended on its own.
  void SettleFinished(std::exception_ptr failure) {
    // A promise can be settled once and throws on a second try, and both Stop and the last I/O
    // thread may come here.
    std::call_once(finished_once_, [&] {
      if (failure)
        finished_promise_.set_exception(failure);
      else
        finished_promise_.set_value();
    });
  }
  int Port() const { return port_; }
  // Counts registered connections, WebSocket ones included. open_count_ can be higher for a
  // moment, since it rises at the accept, before ServeSocket registers the connection.
  size_t OpenConnections() const {
    std::lock_guard<std::mutex> hold(connections_lock_);
    return connections_.size();
  }

 private:
  // What Stop needs of a live connection: a way to close it on its own strand.
  struct Connection {
    // Only posts to the strand, so it may be called from another thread and under
    // connections_lock_.
    std::function<void()> close;
  };
  using ConnectionList = std::list<Connection>;

  // Counts a connection from its accept to the end of its frame.
  class OpenCount {
   public:
    // Takes over a count that Accept has already raised and only lowers it. Raising it here would
    // let Accept pass the cap while new frames wait for their first run.
    explicit OpenCount(std::atomic<size_t>& count) : count_(count) {}
    ~OpenCount() { --count_; }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

   private:
    std::atomic<size_t>& count_;
  };

  void CloseConnections() {
    std::lock_guard<std::mutex> hold(connections_lock_);
    // Set under the lock that ServeSocket takes to register. A connection is thus either in the
    // list and closed below, or sees the flag and ends by itself.
    closing_ = true;
    for (auto& connection : connections_)
      connection.close();
  }

  // Past the cap a client is closed at once rather than left to hang; noted once a minute.
  void NoteRefusal() {
    // Runs only within Accept, so its two fields need no lock. Refusals at 0, 10 and 70 seconds
    // log 1, nothing, then 2; the count waits for the next refusal after the minute, as no timer
    // writes it out.
    ++refused_since_note_;
    auto now = std::chrono::steady_clock::now();
    if (now < next_refusal_note_)
      return;
    host::GetLogger("WebServer")
        ->warn("Refused new connections: {} are open, the most allowed | Refused={}",
               options_.max_connections, refused_since_note_);
    refused_since_note_ = 0;
    next_refusal_note_ = now + kRefusalNoteInterval;
  }

  net::awaitable<void> Accept() {
    for (;;) {
      beast::error_code ec;
      // A strand for each connection keeps its own steps from overlapping while different
      // connections run in parallel on the I/O threads.
      auto strand = net::make_strand(ioc_);
      tcp::socket socket(strand);
      co_await acceptor_.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        // Closed by Stop. If that happens during the pause below, the next accept fails at once
        // and the loop ends here.
        if (!acceptor_.is_open())
          co_return;
        // Out of descriptors or a client that left before it was accepted: go on, after a pause
        // that keeps a process out of descriptors from spinning a core.
        net::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
        continue;
      }
      beast::error_code ignored;
      // Checking and raising in two steps is enough: only this coroutine raises the count, and the
      // others can only lower it in between.
      if (open_count_.load() >= options_.max_connections) {
        NoteRefusal();
        socket.close(ignored);
        continue;
      }
      ++open_count_;
      // Turns off Nagle's algorithm, so a small answer is not held back waiting for an
      // acknowledgement.
      socket.set_option(tcp::no_delay(true), ignored);
      net::co_spawn(strand, ServeSocket(std::move(socket)), net::detached);
    }
  }

  // Owns one connection from accept to close. Whatever goes wrong inside, control reaches the
  // closing steps at the end, which also take the connection off the list.
  net::awaitable<void> ServeSocket(tcp::socket accepted) {
    OpenCount counted(open_count_);
    std::string remote;
    {
      beast::error_code ec;
      tcp::endpoint endpoint = accepted.remote_endpoint(ec);
      // A client that has already gone leaves this empty; the first read then finds out.
      if (!ec)
        remote = Endpoint(endpoint);
    }
    // Shared with the closer that Stop posts, which may run after this frame has ended.
    auto shared_socket = std::make_shared<tcp::socket>(std::move(accepted));
    tcp::socket& socket = *shared_socket;
    ConnectionList::iterator self;
    {
      std::lock_guard<std::mutex> hold(connections_lock_);
      // Stop has already walked the list, so registering now would leave a connection nobody
      // closes. Returning destroys the socket, which closes it.
      if (closing_)
        co_return;
      auto executor = socket.get_executor();
      connections_.push_front(Connection{});
      // A list iterator stays valid while other connections come and go, so this one can be erased
      // at the end without a search.
      self = connections_.begin();
      std::weak_ptr<tcp::socket> weak = shared_socket;
      // Holds the socket weakly, so that the list does not keep a finished connection's descriptor
      // open. Closing makes the pending read or write fail, and the coroutine then unwinds by
      // itself.
      self->close = [executor, weak] {
        net::post(executor, [weak] {
          if (auto closing = weak.lock()) {
            beast::error_code ignored;
            closing->shutdown(tcp::socket::shutdown_both, ignored);
            closing->close(ignored);
          }
        });
      };
    }
    try {
      // Lives inside the try block so that it ends before the socket: its timer state refers to
      // the socket by reference and is marked dead by the destructor.
      BeastDeadline deadline(socket, tick_);
      if (ssl_) {
        // Wraps the socket by reference, so the deadline and Stop act on the same descriptor
        // beneath the TLS layer.
        beast::ssl_stream<tcp::socket&> stream(socket, *ssl_);
        beast::error_code ec;
        deadline.ExpiresAfter(options_.request_timeout);
        co_await stream.async_handshake(ssl::stream_base::server,
                                        net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
          co_await Serve(stream, deadline, remote, true);
          deadline.ExpiresAfter(kTlsShutdownLimit);
          co_await stream.async_shutdown(net::redirect_error(net::use_awaitable, ec));
        }
      } else {
        co_await Serve(socket, deadline, remote, false);
      }
    } catch (...) {
      // A failure of one connection ends that connection only.
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    std::lock_guard<std::mutex> hold(connections_lock_);
    connections_.erase(self);
  }

  // Runs the handler on the worker pool and resumes the connection on its own strand; rethrows
  // what the handler threw. After Stop no handler starts: the connection is failed instead.
  net::awaitable<void> RunHandler(const HttpRequest& request, HttpResponse& response) {
    // Passing references is sound because the caller's frame, which holds both objects, stays
    // suspended until the handler is done.
    co_await RunOnWorkers([this, &request, &response] { handler_(request, response); });
  }

  template <class Work>
  net::awaitable<void> RunOnWorkers(Work work) {
    auto initiate = [this, &work](auto completion) {
      // Work is captured by reference; it lives in this coroutine's frame, which waits for the
      // completion.
      net::post(workers_, [this, &work, completion = std::move(completion)]() mutable {
        std::exception_ptr failure;
        bool run;
        {
          // Checking the flag and raising the count under one lock leaves Stop no gap: it sees
          // this handler as running, or the handler sees stopped_ and does not start.
          std::lock_guard<std::mutex> hold(state_lock_);
          run = !stopped_;
          if (run)
            ++running_handlers_;
        }
        if (run) {
          try {
            work();
          } catch (...) {
            failure = std::current_exception();
          }
          std::lock_guard<std::mutex> hold(state_lock_);
          if (--running_handlers_ == 0)
            handlers_done_.notify_all();
        } else {
          failure = std::make_exception_ptr(std::runtime_error("The server stopped."));
        }
        // The completion's executor is the connection's strand, so the coroutine resumes there and
        // not on the worker thread. A failure that is not null is rethrown from the co_await.
        auto executor = net::get_associated_executor(completion);
        net::dispatch(executor, [completion = std::move(completion), failure]() mutable {
          completion(failure);
        });
      });
    };
    co_await net::async_initiate<decltype(net::use_awaitable), void(std::exception_ptr)>(
        std::move(initiate), net::use_awaitable);
  }

  // Reads one request into `parser` from `buffer` and then the stream, as http::async_read
  // would, but with no completion posted when the buffer already holds it all. A passed
  // deadline reads as beast::error::timeout.
  template <class Stream, class Parser>
  static net::awaitable<beast::error_code> ReadRequest(Stream& stream, beast::flat_buffer& buffer,
                                                       Parser& parser, BeastDeadline& deadline) {
    beast::error_code ec;
    for (;;) {
      if (buffer.size() > 0) {
        // put takes what it can use. An unfinished header comes back as need_more, with its bytes
        // left in the buffer for the next read to extend. Bytes beyond a finished request also
        // stay, as the start of the next one.
        size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (!ec && parser.is_done())
          co_return ec;
        if (ec && ec != http::error::need_more)
          co_return ec;
        ec = {};
        // put may stop after the header with body bytes still buffered, so progress means another
        // round; no progress means more input is needed.
        if (used > 0 && buffer.size() > 0)
          continue;
      }
      // Checked before each read as well, because cancelling affects only operations pending at
      // that moment. A client sending a byte at a time would otherwise slip past.
      if (deadline.Expired())
        co_return beast::error::timeout;
      size_t got = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)),
                                                   net::redirect_error(net::use_awaitable, ec));
      // The deadline's cancel and a close by Stop can both show up as operation_aborted; the clock
      // tells them apart. The second is returned as it is, and Serve ends without an answer.
      if (ec == net::error::operation_aborted && deadline.Expired())
        co_return beast::error::timeout;
      if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
        // An end before the first byte is a client leaving between requests, while one inside a
        // message becomes an error that Serve answers with 400. A TLS stream cut off without its
        // closing alert is treated the same way.
        if (!parser.got_some())
          co_return http::error::end_of_stream;
        ec = {};
        parser.put_eof(ec);
        if (!ec && !parser.is_done())
          ec = http::error::partial_message;
        co_return ec;
      }
      if (ec)
        co_return ec;
      buffer.commit(got);
    }
  }

  // Writes a prepared answer; false when the connection failed.
  template <class Stream>
  net::awaitable<bool> WritePrepared(Stream& stream, BeastDeadline& deadline, AnswerTail& tail,
                                     const PreparedAnswer& answer, bool keep, int version,
                                     int served) {
    // The tail carries the lines that differ from one answer to the next, which is why the
    // prepared head and body can be reused unchanged. After the first answer, 99 more requests are
    // offered.
    tail.Set(keep, version, options_.idle_timeout, kMaxRequestsPerConnection - served);
    // The three pieces go out in this order without being joined in memory, so answer and tail
    // must stay untouched until the write completes.
    std::array<net::const_buffer, 3> parts{net::buffer(answer.Head().data(), answer.Head().size()),
                                           net::buffer(tail.Text().data(), tail.Text().size()),
                                           net::buffer(answer.Body().data(), answer.Body().size())};
    deadline.ExpiresAfter(options_.write_timeout);
    beast::error_code ec;
    co_await net::async_write(stream, parts, net::redirect_error(net::use_awaitable, ec));
    co_return !ec;
  }

  // The answer as it goes on the wire: the handler's headers, gzip where the client takes it,
  // the connection's fate and the length.
  http::response<http::string_body> MakeAnswer(const HttpRequest& request, HttpResponse& response,
                                               bool keep, int served) const {
    http::response<http::string_body> answer;
    answer.version(request.version == 10 ? 10 : 11);
    answer.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers)
      answer.insert(name, value);
    // A body of 511 bytes stays as it is and one of 512 may be compressed. One that already has a
    // Content-Encoding is left alone, since a second coding would garble it for the client.
    if (response.compressible && response.body.size() >= kGzipThreshold &&
        !response.Has("Content-Encoding") && AcceptsGzip(request.Header("Accept-Encoding")) &&
        IsCompressibleType(response.Get("Content-Type"))) {
      answer.body() = GzipCompress(response.body);
      answer.set(http::field::content_encoding, "gzip");
      answer.set(http::field::vary, "Accept-Encoding");
    } else {
      // Leaves the response without its body; callers must not read it afterwards.
      answer.body() = std::move(response.body);
    }
    answer.keep_alive(keep);
    answer.set(http::field::connection, keep ? "keep-alive" : "close");
    if (keep && answer.version() == 11)
      answer.set("Keep-Alive", "timeout=" + std::to_string(options_.idle_timeout.count()) +
                                   ",max=" + std::to_string(kMaxRequestsPerConnection - served));
    if (request.method == "HEAD") {
      // HEAD reports the length that a GET would have, after compression, and sends no body.
      // prepare_payload would count the emptied body and report 0.
      answer.content_length(answer.body().size());
      answer.body().clear();
    } else {
      answer.prepare_payload();
    }
    return answer;
  }

  // The answer's bytes but for the lines AnswerTail writes.
  static PreparedAnswer Prepare(http::response<http::string_body>& answer) {
    // These lines depend on the moment or the connection and would be wrong when replayed. The
    // answer passed in is used up: it loses them here and its body below.
    answer.erase(http::field::date);
    answer.erase(http::field::connection);
    answer.erase(http::field::keep_alive);
    std::ostringstream head;
    head << answer.base();
    std::string text = std::move(head).str();
    // Without the blank line the header block stays open, and the tail's lines can follow it
    // directly.
    text.resize(text.size() - 2);  // the blank line
    return PreparedAnswer(std::move(text), std::move(answer.body()));
  }

  template <class Message>
  WebSocketModule* UpgradeTarget(const Message& message, const HttpRequest& request) const {
    // An upgrade request for a path no module serves yields null and is handled like an ordinary
    // request. The returned pointer stays valid because the server holds the modules for its whole
    // life.
    if (websocket_modules_.empty() || !websocket::is_upgrade(message))
      return nullptr;
    for (const auto& module : websocket_modules_) {
      if (module->Path() == request.Path())
        return module.get();
    }
    return nullptr;
  }

  // The connection from the handshake to its end; it serves no HTTP request afterwards.
  template <class Stream, class Message>
  net::awaitable<void> ServeWebSocket(Stream& stream, BeastDeadline& deadline,
                                      const Message& message, HttpRequest request,
                                      std::string client_key, WebSocketModule& module) {
    using Client = BeastWebSocketClient<Stream>;
    typename Client::Socket socket(stream);
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket.read_message_max(options_.websocket_message_limit);
    beast::error_code ec;
    // Bytes in the kernel's send buffer come on top of the client's own queue, so both need a
    // limit. A failure here is ignored, as the accept below overwrites ec.
    beast::get_lowest_layer(socket).set_option(
        net::socket_base::send_buffer_size(options_.websocket_send_buffer), ec);
    // Answers the handshake from the request already parsed; waiting for another one from the
    // stream would hang.
    co_await socket.async_accept(message, net::redirect_error(net::use_awaitable, ec));
    if (ec)
      co_return;
    auto client = std::make_shared<Client>(
        socket, deadline, std::move(request), std::move(client_key),
        WebSocketLimits{options_.websocket_queue_limit, options_.write_timeout});
    // Also when the I/O context destroys this frame at a hard stop.
    struct Attached {
      WebSocketModule& module;
      std::shared_ptr<Client> client;
      // Runs on the I/O side, not on the worker pool, so a slow OnClientDisconnected holds up an
      // I/O thread. An exception must not leave a destructor, hence the catch.
      ~Attached() {
        module.Detach(client.get());
        try {
          module.OnClientDisconnected(client);
        } catch (...) {
          // The connection is gone either way.
        }
      }
    } attached{module, client};
    // The guard exists before this call, so a throwing Attach is still followed by Detach and
    // OnClientDisconnected.
    module.Attach(client);
    try {
      // Reading starts only after this has finished, so the connect handler is done before the
      // read loop begins.
      co_await RunOnWorkers([&module, &client] { module.OnClientConnected(client); });
    } catch (const std::exception& error) {
      host::GetLogger("WebServer")
          ->warn("WebSocket connect handler failed | Path={} | {}", module.Path(), error.what());
      client->Close();
    }
    co_await client->ReadUntilEnd(module);
  }

  template <class Stream>
  net::awaitable<void> Serve(Stream& stream, BeastDeadline& deadline, const std::string& remote,
                             bool secure) {
    // The buffer outlives each request because it may hold the start of the next one. Arena and
    // tail are kept so that their memory can be reused.
    beast::flat_buffer buffer;
    RequestArena arena;
    AnswerTail tail;
    for (int served = 0; served < kMaxRequestsPerConnection;) {
      beast::error_code ec;
      // Bytes left over from a pipelined request skip this wait. The separate read makes a quiet
      // client end without an answer, whereas a request that began and stalled gets a 408 from
      // ReadRequest.
      if (buffer.size() == 0) {
        // Waiting for a request costs nothing but the socket; a quiet client is let go.
        deadline.ExpiresAfter(served == 0 ? options_.request_timeout : options_.idle_timeout);
        size_t got = co_await stream.async_read_some(buffer.prepare(4096),
                                                     net::redirect_error(net::use_awaitable, ec));
        if (ec)
          co_return;
        buffer.commit(got);
      }
      deadline.ExpiresAfter(options_.request_timeout);
      // Possible only here: the previous round's parser, whose header fields lay in the arena, has
      // been destroyed and the new one is not yet built.
      arena.Reset();
      // The empty tuple is for the body, the second hands the arena to the header fields.
      http::request_parser<http::string_body, ArenaAllocator<char>> parser(
          std::piecewise_construct, std::make_tuple(),
          std::make_tuple(ArenaAllocator<char>(arena)));
      parser.header_limit(static_cast<std::uint32_t>(options_.header_limit));
      parser.body_limit(options_.body_limit);
      ec = co_await ReadRequest(stream, buffer, parser, deadline);
      HttpRequest request;
      request.remote_endpoint = remote;
      request.secure = secure;
      HttpResponse response;
      bool close_after = false;
      std::optional<InlineAnswerKey> key;
      if (ec == http::error::header_limit) {
        response.status = 431;
        close_after = true;
      } else if (ec == http::error::body_limit) {
        response.status = 413;
        close_after = true;
      } else if (ec == beast::error::timeout) {
        response.status = 408;
        close_after = true;
      } else if (ec == http::error::end_of_stream || ec == net::error::eof ||
                 ec == net::error::operation_aborted || ec == net::error::connection_reset ||
                 ec == net::error::bad_descriptor) {
        // The client has gone or Stop closed the socket, so there is nobody to answer.
        co_return;
      } else if (ec) {
        response.status = 400;
        close_after = true;
      }
      if (!close_after) {
        auto& message = parser.get();
        close_after = !message.keep_alive();
        // The key names what a stored answer may depend on. An inline 200 under a usable key is
        // replayed for later requests with the same key, so it must not vary with cookies or other
        // headers. Whether the connection stays open is left out, since the tail carries it.
        key.emplace(message.method_string(), message.version(),
                    AcceptsGzip(message[http::field::accept_encoding]), secure, message.target());
        if (key->Usable()) {
          // A hit skips the handlers and the finisher; the finisher's changes are already in the
          // stored bytes.
          if (const PreparedAnswer* ready = answers_.Find(*key)) {
            ++served;
            const bool keep = !close_after && served < kMaxRequestsPerConnection;
            if (!co_await WritePrepared(stream, deadline, tail, *ready, keep,
                                        message.version() == 10 ? 10 : 11, served) ||
                !keep)
              co_return;
            continue;
          }
        }
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.version = message.version();
        for (const auto& field : message)
          request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        // Only the body moves. The message's header is still needed for the upgrade check and the
        // WebSocket handshake.
        request.body = std::move(message.body());
        bool failed = false;
        if (WebSocketModule* module = UpgradeTarget(message, request)) {
          key.reset();
          // A refused upgrade sends the response that Admit filled in and then closes.
          close_after = true;
          std::optional<std::string> client_key;
          try {
            co_await RunOnWorkers([module, &request, &response, &client_key] {
              client_key = module->Admit(request, response);
            });
          } catch (...) {
            failed = true;
          }
          if (client_key) {
            co_await ServeWebSocket(stream, deadline, message, std::move(request),
                                    std::move(*client_key), *module);
            co_return;
          }
        } else if (inline_handler_ && inline_handler_(request, response)) {
          if (response.status != 200)
            key.reset();
        } else {
          key.reset();
          try {
            co_await RunHandler(request, response);
          } catch (...) {
            failed = true;
          }
        }
        if (failed) {
          // Drops whatever the handler had filled in before it failed, so no half-built answer
          // goes out. The 500 also closes the connection.
          response = HttpResponse();
          response.status = 500;
        }
      } else {
        // Nothing usable was parsed, but the finisher and MakeAnswer need a method and a version.
        // GET keeps the body that HEAD would drop.
        request.method = "GET";
        request.version = 11;
      }
      // Counted before the answer is built, so that its "max" is right: the first answer says 99,
      // and the hundredth closes the connection.
      ++served;
      if (finisher_)
        finisher_(request, response);
      const bool keep =
          !close_after && KeepsConnection(response.status) && served < kMaxRequestsPerConnection;
      http::response<http::string_body> answer = MakeAnswer(request, response, keep, served);
      // The key survives to this point only for an inline 200; the other paths have reset it or
      // never set it.
      if (key && key->Usable()) {
        PreparedAnswer prepared = Prepare(answer);
        answers_.Keep(*key, prepared);
        if (!co_await WritePrepared(stream, deadline, tail, prepared, keep, answer.version(),
                                    served) ||
            !keep)
          co_return;
        continue;
      }
      deadline.ExpiresAfter(options_.write_timeout);
      co_await http::async_write(stream, answer, net::redirect_error(net::use_awaitable, ec));
      if (ec || !keep)
        co_return;
    }
  }

  HttpServerOptions options_;
  RequestHandler handler_;
  // Before the I/O context: a connection's frame that it destroys still detaches its client.
  std::vector<std::shared_ptr<WebSocketModule>> websocket_modules_;
  InlineHandler inline_handler_;
  ResponseFinisher finisher_;
  std::chrono::seconds tick_{1};
  InlineAnswerCache answers_;

  // Before the I/O context: frames it destroys at its end still count themselves out.
  std::atomic<size_t> open_count_{0};
  size_t refused_since_note_ = 0;
  std::chrono::steady_clock::time_point next_refusal_note_;

  // Guards the counters, started_, stopped_ and failure_ once the I/O threads run; both condition
  // variables wait on it.
  mutable std::mutex state_lock_;
  std::condition_variable threads_done_;
  std::condition_variable handlers_done_;
  size_t running_threads_ = 0;
  size_t running_handlers_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
  std::promise<void> finished_promise_;
  std::once_flag finished_once_;
  std::shared_future<void> finished_;

  // Destroyed after the members below it and before those above. Frames it destroys may use the
  // members above, such as the modules and open_count_, but not the connection list.
  net::io_context ioc_;
  std::optional<ssl::context> ssl_;
  tcp::acceptor acceptor_;
  // Declared after the I/O context, so it is destroyed first. Its destructor waits for running
  // handlers, whose requests live in frames that the I/O context still holds.
  net::thread_pool workers_;
  std::vector<std::thread> io_threads_;
  int port_ = 0;

  // After the I/O context: the closers hold its strands.
  mutable std::mutex connections_lock_;
  // Already gone when the I/O context destroys leftover frames. That works because ServeSocket
  // erases its entry in its normal flow and not in a destructor.
  ConnectionList connections_;
  bool closing_ = false;
};

HttpServer::HttpServer(HttpServerOptions options, RequestHandler handler, ResponseFinisher finisher)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), std::move(finisher))) {}

// Defined here, where Impl is complete, as unique_ptr needs. Destroying a running server stops it
// and can take 30 seconds or longer.
HttpServer::~HttpServer() = default;

void HttpServer::SetInlineHandler(InlineHandler handler) {
  impl_->SetInlineHandler(std::move(handler));
}

void HttpServer::AddWebSocketModule(std::shared_ptr<WebSocketModule> module) {
  impl_->AddWebSocketModule(std::move(module));
}

void HttpServer::Start() {
  impl_->Start();
}

bool HttpServer::Stop(std::chrono::milliseconds limit) {
  return impl_->Stop(limit);
}

std::shared_future<void> HttpServer::Finished() const {
  return impl_->Finished();
}

int HttpServer::Port() const {
  return impl_->Port();
}

size_t HttpServer::OpenConnections() const {
  return impl_->OpenConnections();
}

}  // namespace web
