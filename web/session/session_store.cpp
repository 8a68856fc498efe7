#include "web/session/session_store.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace web {

std::map<std::string, std::any> Session::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

std::optional<std::any> Session::Get(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = values_.find(name);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

void Session::Set(const std::string& name, std::any value) {
  std::lock_guard<std::mutex> hold(lock_);
  values_[name] = std::move(value);
}

void Session::Erase(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  values_.erase(name);
}

void Session::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  values_.clear();
  owner_.clear();
}

bool Session::Empty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_.empty();
}

std::string Session::Owner() const {
  std::lock_guard<std::mutex> hold(lock_);
  return owner_;
}

void Session::SetOwner(std::string email_lower) {
  std::lock_guard<std::mutex> hold(lock_);
  owner_ = std::move(email_lower);
}

SessionStore::SessionStore(size_t capacity, Clock clock)
    : capacity_(capacity == 0 ? 1 : capacity), clock_(std::move(clock)) {}

std::string SessionStore::NewId() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The secure random generator failed.");
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(64);
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

void SessionStore::PurgeExpiredLocked(std::chrono::steady_clock::time_point now) {
  if (now - last_purge_ < std::chrono::seconds(30))
    return;
  last_purge_ = now;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second->last_used_ >= kIdleLifetime)
      it = sessions_.erase(it);
    else
      ++it;
  }
}

void SessionStore::DisplaceOneLocked() {
  auto oldest_anonymous = sessions_.end();
  auto oldest = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (oldest == sessions_.end() || it->second->last_used_ < oldest->second->last_used_)
      oldest = it;
    if (it->second->Owner().empty() &&
        (oldest_anonymous == sessions_.end() ||
         it->second->last_used_ < oldest_anonymous->second->last_used_))
      oldest_anonymous = it;
  }
  sessions_.erase(oldest_anonymous != sessions_.end() ? oldest_anonymous : oldest);
}

std::shared_ptr<Session> SessionStore::Find(const std::string& id) {
  if (id.empty())
    return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  auto now = clock_();
  PurgeExpiredLocked(now);
  auto it = sessions_.find(id);
  if (it == sessions_.end())
    return nullptr;
  if (now - it->second->last_used_ >= kIdleLifetime) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second->last_used_ = now;
  return it->second;
}

std::shared_ptr<Session> SessionStore::Create() {
  auto session = std::make_shared<Session>(NewId());
  std::lock_guard<std::mutex> hold(lock_);
  auto now = clock_();
  PurgeExpiredLocked(now);
  while (sessions_.size() >= capacity_)
    DisplaceOneLocked();
  session->last_used_ = now;
  sessions_.emplace(session->Id(), session);
  return session;
}

std::shared_ptr<Session> SessionStore::Renew(const std::shared_ptr<Session>& session) {
  auto renewed = std::make_shared<Session>(NewId());
  if (session) {
    std::lock_guard<std::mutex> hold(session->lock_);
    renewed->values_ = session->values_;
    renewed->owner_ = session->owner_;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (session)
    sessions_.erase(session->Id());
  auto now = clock_();
  while (sessions_.size() >= capacity_)
    DisplaceOneLocked();
  renewed->last_used_ = now;
  sessions_.emplace(renewed->Id(), renewed);
  return renewed;
}

void SessionStore::Remove(const std::string& id) {
  std::lock_guard<std::mutex> hold(lock_);
  sessions_.erase(id);
}

void SessionStore::EndSessionsOf(const std::string& email_lower, const std::string& keep_id) {
  if (email_lower.empty())
    return;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->first != keep_id && it->second->Owner() == email_lower)
      it = sessions_.erase(it);
    else
      ++it;
  }
}

size_t SessionStore::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sessions_.size();
}

}  // namespace web
