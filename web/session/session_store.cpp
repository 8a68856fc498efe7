/*
 * Keeps sessions in a hash map by id and, beside it, in two lists ordered by last use, one for
 * sessions with an owner and one for those without. Each map entry stores its session's list
 * position, so a session can be moved or removed without a search through the list. The methods
 * ending in Locked expect the store's lock to be held already. Where both locks are needed, the
 * store's is taken first and the session's second; the reverse order could deadlock.
 */
#include "web/session/session_store.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace web {

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// session.
std::map<std::string, std::any> Session::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

// The value is a copy: changing it leaves the session as it was until Set stores it again.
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
}

// Looks at the values alone; a session with an owner but no values counts as empty.
bool Session::Empty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_.empty();
}

// InsertLocked and EndSessionsOf call this with the store's lock held, so it must not call back
// into the store.
std::string Session::Owner() const {
  std::lock_guard<std::mutex> hold(lock_);
  return owner_;
}

// A capacity of 0 becomes 1; with 0, the loop in InsertLocked would go on displacing from an empty
// store.
SessionStore::SessionStore(size_t capacity, Clock clock)
    : capacity_(capacity == 0 ? 1 : capacity), clock_(std::move(clock)) {}

std::string SessionStore::NewId() {
  unsigned char bytes[32];
  // RAND_bytes reports success with 1 alone. Any other result throws, because an id from a failed
  // generator could be guessed.
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The secure random generator failed.");
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(64);
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", and 32 bytes become 64
  // characters.
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

void SessionStore::InsertLocked(const std::shared_ptr<Session>& session,
                                std::chrono::steady_clock::time_point now) {
  // Room is made before inserting, so the store does not exceed its capacity even for a moment.
  while (sessions_.size() >= capacity_)
    DisplaceOneLocked();
  // A renewed session arrives with its owner already set, so the list is chosen from the session
  // and not assumed to be the anonymous one.
  const bool owned = !session->Owner().empty();
  UseOrder& order = OrderOf(owned);
  session->last_used_ = now;
  auto place = order.insert(order.end(), session.get());
  sessions_.emplace(session->Id(), Entry{session, owned, place});
}

void SessionStore::EraseLocked(Entries::iterator it) {
  // The list node goes first, while the entry that knows its place still exists. The lists hold
  // raw pointers, and erasing the entry may free the session.
  OrderOf(it->second.owned).erase(it->second.place);
  sessions_.erase(it);
}

// Oldest first in each order: expired sessions are at the fronts.
void SessionStore::PurgeExpiredLocked(std::chrono::steady_clock::time_point now) {
  // Checking the fronts is enough because each use moves a session to the end. A session idle for
  // exactly 30 minutes is already expired.
  for (UseOrder* order : {&anonymous_, &owned_}) {
    while (!order->empty() && now - order->front()->last_used_ >= kIdleLifetime)
      EraseLocked(sessions_.find(order->front()->Id()));
  }
}

// Needs a store that is not empty, since it takes the front of a list unchecked.
void SessionStore::DisplaceOneLocked() {
  UseOrder& order = anonymous_.empty() ? owned_ : anonymous_;
  EraseLocked(sessions_.find(order.front()->Id()));
}

std::shared_ptr<Session> SessionStore::Find(const std::string& id) {
  if (id.empty())
    return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  auto now = clock_();
  // Purging comes before the look-up, so an expired session cannot be found and brought back to
  // life.
  PurgeExpiredLocked(now);
  auto it = sessions_.find(id);
  if (it == sessions_.end())
    return nullptr;
  Entry& entry = it->second;
  entry.session->last_used_ = now;
  UseOrder& order = OrderOf(entry.owned);
  // Splicing moves the node without allocating and keeps entry.place valid.
  order.splice(order.end(), order, entry.place);
  return entry.session;
}

std::shared_ptr<Session> SessionStore::Peek(const std::string& id) {
  if (id.empty())
    return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  PurgeExpiredLocked(clock_());
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.session;
}

std::shared_ptr<Session> SessionStore::Create() {
  // The id is generated before the lock is taken, so other threads do not wait for the random
  // generator.
  auto session = std::make_shared<Session>(NewId());
  std::lock_guard<std::mutex> hold(lock_);
  auto now = clock_();
  // Expired sessions make room first, so a live one is displaced only if the store is still full.
  PurgeExpiredLocked(now);
  InsertLocked(session, now);
  return session;
}

std::shared_ptr<Session> SessionStore::Renew(const std::shared_ptr<Session>& session) {
  auto renewed = std::make_shared<Session>(NewId());
  if (session) {
    // This lock ends with the block, before the store's is taken, so the two are not held in the
    // wrong order. A null session yields a renewed one with no values and no owner.
    std::lock_guard<std::mutex> hold(session->lock_);
    renewed->values_ = session->values_;
    renewed->owner_ = session->owner_;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (session) {
    auto it = sessions_.find(session->Id());
    if (it != sessions_.end())
      EraseLocked(it);
  }
  InsertLocked(renewed, clock_());
  return renewed;
}

void SessionStore::Remove(const std::string& id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = sessions_.find(id);
  if (it != sessions_.end())
    EraseLocked(it);
}

void SessionStore::SetOwner(const std::shared_ptr<Session>& session, std::string email_lower) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool owned = !email_lower.empty();
  {
    std::lock_guard<std::mutex> hold_session(session->lock_);
    session->owner_ = std::move(email_lower);
  }
  auto it = sessions_.find(session->Id());
  // The owner has been set by now, but a session that the store no longer holds has no place in
  // the lists to move.
  if (it == sessions_.end() || it->second.session != session)
    return;
  Entry& entry = it->second;
  session->last_used_ = clock_();
  UseOrder& from = OrderOf(entry.owned);
  UseOrder& to = OrderOf(owned);
  // The node moves between the lists with its iterator intact. The flag must change along with it,
  // because EraseLocked uses the flag to pick the list.
  to.splice(to.end(), from, entry.place);
  entry.owned = owned;
}

void SessionStore::EndSessionsOf(const std::string& email_lower, const std::string& keep_id) {
  if (email_lower.empty())
    return;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto place = owned_.begin(); place != owned_.end();) {
    // The iterator steps on before the session is erased, because EraseLocked destroys the node it
    // pointed to.
    Session* session = *place++;
    if (session->Id() != keep_id && session->Owner() == email_lower)
      EraseLocked(sessions_.find(session->Id()));
  }
}

size_t SessionStore::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sessions_.size();
}

}  // namespace web
