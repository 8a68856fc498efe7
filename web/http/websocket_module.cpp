/*
 * Keeps the connected clients in a map keyed by their address, with one mutex held for each
 * access.
 */
#include "web/http/websocket_module.h"

namespace web {

void WebSocketModule::Attach(const std::shared_ptr<WebSocketClient>& client) {
  std::lock_guard<std::mutex> hold(lock_);
  clients_[client.get()] = client;
}

void WebSocketModule::Detach(const WebSocketClient* client) {
  std::lock_guard<std::mutex> hold(lock_);
  clients_.erase(client);
}

// Copies the pointers under the lock, so the caller can use the clients without holding it while
// others detach.
std::vector<std::shared_ptr<WebSocketClient>> WebSocketModule::ActiveClients() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<WebSocketClient>> clients;
  clients.reserve(clients_.size());
  for (const auto& [key, client] : clients_)
    clients.push_back(client);
  return clients;
}

size_t WebSocketModule::ActiveCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return clients_.size();
}

}  // namespace web
