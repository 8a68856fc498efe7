#pragma once
// A map of at most `capacity` keys that forgets the longest untouched key to make room: the
// counters kept per e-mail address or client address cannot be grown by a flood of new keys.
// Not locked; its owner serialises every call.
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace web {

template <typename Value>
class BoundedKeyMap {
 public:
  explicit BoundedKeyMap(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The key's value, made (displacing the longest untouched key when full) when absent; the key
  // becomes the most recently touched.
  Value& Touch(const std::string& key) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, Value{});
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }
  // The key's value without touching it; null when absent.
  Value* Find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  void Erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end())
      return;
    order_.erase(it->second);
    index_.erase(it);
  }
  size_t Size() const { return index_.size(); }

 private:
  using Order = std::list<std::pair<std::string, Value>>;

  size_t capacity_;
  Order order_;
  std::unordered_map<std::string, typename Order::iterator> index_;
};

}  // namespace web
