#pragma once
// A WebSocket endpoint of the HTTP server at one path, and the clients connected to it. The
// server asks Admit on a worker before it upgrades, calls OnClientConnected on a worker once
// the handshake is done, and OnMessageReceived and OnClientDisconnected on the connection's I/O
// thread, so those two must not block. The module keeps the open clients; every member may be
// called from any thread.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/http/http_message.h"

namespace web {

// One upgraded connection. Sending never blocks: frames wait in a bounded queue, and a client
// whose queue would pass its bound is dropped instead of buffered further.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // The upgrade request (its headers and the client's address).
  virtual const HttpRequest& Request() const = 0;
  // What Admit gave for this client (the module's own key, such as a session id).
  virtual const std::string& Key() const = 0;
  // Queues one text frame; nothing once the client is closing.
  virtual void Send(std::shared_ptr<const std::string> text) = 0;
  // Starts the close handshake after the queued frames; returns at once.
  virtual void Close() = 0;
};

class WebSocketModule {
 public:
  explicit WebSocketModule(std::string path) : path_(std::move(path)) {}
  virtual ~WebSocketModule() = default;
  WebSocketModule(const WebSocketModule&) = delete;
  WebSocketModule& operator=(const WebSocketModule&) = delete;

  // The request path it serves, exactly ("/status").
  const std::string& Path() const { return path_; }

  // The client's key when the upgrade may go on; otherwise none and `refusal` holds the answer.
  virtual std::optional<std::string> Admit(const HttpRequest& request, HttpResponse& refusal) = 0;
  virtual void OnClientConnected(const std::shared_ptr<WebSocketClient>& client) = 0;
  virtual void OnMessageReceived(const std::shared_ptr<WebSocketClient>& client,
                                 std::string_view text) = 0;
  virtual void OnClientDisconnected(const std::shared_ptr<WebSocketClient>& client) = 0;

  // The server's bookkeeping: a client counts as active from its handshake to its end.
  void Attach(const std::shared_ptr<WebSocketClient>& client);
  void Detach(const WebSocketClient* client);
  std::vector<std::shared_ptr<WebSocketClient>> ActiveClients() const;
  size_t ActiveCount() const;

 private:
  std::string path_;
  mutable std::mutex lock_;
  std::unordered_map<const WebSocketClient*, std::shared_ptr<WebSocketClient>> clients_;
};

}  // namespace web
