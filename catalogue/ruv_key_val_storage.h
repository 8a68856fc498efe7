#pragma once
// The process-wide in-memory store for small shared values: a permanent half addressed by a
// category and a sub-key, and an expiring half addressed by a raw key. Nothing survives a
// restart. Any thread may call anything; values are shared, not copied, and the last writer
// wins. Every call on a disposed store throws ObjectDisposedException.
#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace catalogue {

enum class RuvVariables : int32_t {
  NextBackupTimes = 0,
  AllDomains = 1,
  AllUsers = 2,
  LowDiskSpaceWarning = 3,
};

class ObjectDisposedException : public std::logic_error {
 public:
  explicit ObjectDisposedException(const std::string& object_name)
      : std::logic_error("Cannot access a disposed object.\nObject name: '" + object_name + "'."),
        object_name_(object_name) {}
  const std::string& ObjectName() const { return object_name_; }

 private:
  std::string object_name_;
};

class RuvKeyValStorage {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The one instance of the process, made on first use.
  static RuvKeyValStorage& Instance();

  // A store of its own (tests); `now` reads the UTC clock, `purge_every` paces the purge.
  explicit RuvKeyValStorage(Clock now = std::chrono::system_clock::now,
                            std::chrono::milliseconds purge_every = std::chrono::minutes(5));
  ~RuvKeyValStorage();
  RuvKeyValStorage(const RuvKeyValStorage&) = delete;
  RuvKeyValStorage& operator=(const RuvKeyValStorage&) = delete;

  // Stores or replaces; a missing (null) shared value stores nothing and gives false.
  template <typename T>
  bool Set(RuvVariables category, const std::string& sub_key, T value) {
    if constexpr (IsSharedPtr<T>::value) {
      if (!value) {
        CheckDisposed();
        return false;
      }
    }
    SetAny(category, sub_key, std::any(std::move(value)));
    return true;
  }
  // The stored value; a value type's default or a null pointer when absent. A value of another
  // type throws std::bad_any_cast.
  template <typename T>
  T Get(RuvVariables category, const std::string& sub_key) const {
    std::optional<std::any> stored = GetAny(category, sub_key);
    if (!stored)
      return T{};
    return std::any_cast<T>(*stored);
  }
  bool Exists(RuvVariables category, const std::string& sub_key) const;

  // Stores under a raw key for `lifetime_seconds`; false for a null value or an empty key.
  template <typename T>
  bool SetEx(const std::string& key, std::shared_ptr<T> value, int32_t lifetime_seconds) {
    if (!value || key.empty()) {
      CheckDisposed();
      return false;
    }
    SetExAny(key, std::any(std::move(value)), lifetime_seconds);
    return true;
  }
  // The live expiring value under the raw key, else the permanent one, else null.
  template <typename T>
  std::shared_ptr<T> Get(const std::string& key) {
    std::optional<std::any> stored = GetRaw(key);
    if (!stored)
      return nullptr;
    return std::any_cast<std::shared_ptr<T>>(*stored);
  }
  // Removes the raw key from both halves; true when it was in either.
  bool Del(const std::string& key);

  static std::string BuildKey(RuvVariables category, const std::string& sub_key);
  // Drops the expiring entries whose time has passed; the purge thread calls it.
  void CleanupExpiredItems();
  void Dispose();

 private:
  template <typename T>
  struct IsSharedPtr : std::false_type {};
  template <typename T>
  struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

  struct CacheItem {
    std::any Value;
    std::chrono::system_clock::time_point ExpiresAt;
  };

  void CheckDisposed() const;
  void SetAny(RuvVariables category, const std::string& sub_key, std::any value);
  std::optional<std::any> GetAny(RuvVariables category, const std::string& sub_key) const;
  void SetExAny(const std::string& key, std::any value, int32_t lifetime_seconds);
  std::optional<std::any> GetRaw(const std::string& key);
  void RunPurge(std::chrono::milliseconds every);

  Clock now_;
  mutable std::mutex mutex_;
  std::map<std::string, std::any> permanent_;
  std::map<std::string, CacheItem> expiring_;
  bool disposed_ = false;
  std::condition_variable purge_wake_;
  std::thread purge_thread_;
};

}  // namespace catalogue
