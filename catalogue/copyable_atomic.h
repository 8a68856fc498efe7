#pragma once
// An atomic value that records can copy: a copy takes the value the source holds at that moment.
// Loads and stores are sequentially consistent.
#include <atomic>

namespace catalogue {

template <class T>
class CopyableAtomic {
 public:
  CopyableAtomic() = default;
  CopyableAtomic(const CopyableAtomic& other) : value_(other.Load()) {}
  CopyableAtomic& operator=(const CopyableAtomic& other) {
    value_.store(other.Load());
    return *this;
  }

  T Load() const { return value_.load(); }
  void Store(T value) { value_.store(value); }
  T Exchange(T value) { return value_.exchange(value); }
  // The value before the addition.
  T FetchAdd(T delta) { return value_.fetch_add(delta); }

 private:
  std::atomic<T> value_{};
};

}  // namespace catalogue
