#pragma once
// The outcome of a bulk insert: for the 0-based position of each item in the list passed in,
// "success" or the error text for that item. Safe for concurrent writers (batch callbacks).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace google {

// The text of an item for which Google sent no answer inside an otherwise answered batch.
inline constexpr char kNoAnswerText[] = "Google sent no answer for this item.";
inline constexpr char kSuccessText[] = "success";

class InsertResultMap {
 public:
  InsertResultMap() = default;
  InsertResultMap(const InsertResultMap& other) : entries_(other.Snapshot()) {}
  InsertResultMap& operator=(const InsertResultMap& other) {
    auto copy = other.Snapshot();
    std::lock_guard lock(mutex_);
    entries_ = std::move(copy);
    return *this;
  }

  void Set(int32_t position, std::string text) {
    std::lock_guard lock(mutex_);
    entries_[position] = std::move(text);
  }
  std::optional<std::string> Get(int32_t position) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(position);
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  size_t Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::map<int32_t, std::string> Snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, std::string> entries_;
};

}  // namespace google
