#pragma once
// The console's browser sessions, in memory: a 256-bit random id in the cookie "__session",
// values by exact name, expiry after 30 idle minutes. The store is bounded: when it is full, a
// new session displaces the longest idle one that nobody is signed in to (then the longest
// idle of all), so a flood of anonymous requests cannot grow it or push out signed-in users.
// Sessions are kept in order of last use, apart by whether someone is signed in, so that
// displacing and expiring take no scan. Sessions are made only where a flow needs one (sign-in,
// the captcha, the wizard). Every member may be called from any thread.
#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace web {

class Session {
 public:
  explicit Session(std::string id) : id_(std::move(id)) {}

  const std::string& Id() const { return id_; }
  std::map<std::string, std::any> Snapshot() const;
  std::optional<std::any> Get(const std::string& name) const;
  void Set(const std::string& name, std::any value);
  void Erase(const std::string& name);
  // Removes every value; the owner is the store's to change (SessionStore::SetOwner).
  void Clear();
  bool Empty() const;
  // The lower-cased e-mail of the account signed in to it, empty when none; lets saving or
  // deleting an account end its sessions.
  std::string Owner() const;

 private:
  friend class SessionStore;

  std::string id_;
  mutable std::mutex lock_;
  std::map<std::string, std::any> values_;
  std::string owner_;
  // Guarded by the store's lock, as is the session's place in the store's order.
  std::chrono::steady_clock::time_point last_used_;
};

class SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr const char* kCookieName = "__session";
  static constexpr std::chrono::minutes kIdleLifetime{30};

  explicit SessionStore(size_t capacity = 10000, Clock clock = std::chrono::steady_clock::now);

  // The live session of that id, its idle time restarted; none when unknown or expired.
  std::shared_ptr<Session> Find(const std::string& id);
  // The live session of that id without counting a use (the status channel's checks).
  std::shared_ptr<Session> Peek(const std::string& id);
  std::shared_ptr<Session> Create();
  // The same values under a new id; the old id stops working (sign-in and sign-out).
  std::shared_ptr<Session> Renew(const std::shared_ptr<Session>& session);
  void Remove(const std::string& id);
  // The account signed in to the session (lower-cased e-mail), empty for none; counts as a use.
  void SetOwner(const std::shared_ptr<Session>& session, std::string email_lower);
  // Ends every session signed in as that account (lower-cased e-mail) but `keep_id`'s.
  void EndSessionsOf(const std::string& email_lower, const std::string& keep_id);
  size_t Count() const;

 private:
  // Least recently used first.
  using UseOrder = std::list<Session*>;
  struct Entry {
    std::shared_ptr<Session> session;
    bool owned = false;
    UseOrder::iterator place;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  UseOrder& OrderOf(bool owned) { return owned ? owned_ : anonymous_; }
  void InsertLocked(const std::shared_ptr<Session>& session,
                    std::chrono::steady_clock::time_point now);
  void EraseLocked(Entries::iterator it);
  void PurgeExpiredLocked(std::chrono::steady_clock::time_point now);
  void DisplaceOneLocked();
  static std::string NewId();

  size_t capacity_;
  Clock clock_;
  mutable std::mutex lock_;
  Entries sessions_;
  UseOrder anonymous_;
  UseOrder owned_;
};

}  // namespace web
