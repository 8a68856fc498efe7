#pragma once
// A lazy sequence written as a coroutine with co_yield: each step runs only when the consumer
// asks for the next value, and destroying the generator (or abandoning the loop) runs the
// coroutine's clean-up of its locals. Exceptions inside the body surface in the consumer's
// increment or begin(). Move-only; enumerated once, by one thread.
#include <coroutine>
#include <cstddef>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "docdb/document/block_pool.h"

namespace docdb {

template <class T>
class Generator {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr error;

    Generator get_return_object() {
      return Generator(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <class U>
    std::suspend_always yield_value(U&& v) {
      value.emplace(std::forward<U>(v));
      return {};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
    // Frames come and go with every query, several at a time: the thread's freed blocks serve
    // them without the system allocator.
    static void* operator new(size_t bytes) { return detail::AllocateBlock(bytes); }
    static void operator delete(void* frame, size_t bytes) noexcept {
      detail::FreeBlock(frame, bytes);
    }
  };

  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Generator* owner) : owner_(owner) {}
    T& operator*() const { return *owner_->handle_.promise().value; }
    T* operator->() const { return &*owner_->handle_.promise().value; }
    iterator& operator++() {
      owner_->Advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return it.owner_ == nullptr || it.owner_->Done();
    }

   private:
    Generator* owner_ = nullptr;
  };

  Generator() = default;
  Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Generator& operator=(Generator&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;
  ~Generator() { Reset(); }

  iterator begin() {
    if (handle_ && !started_)
      Advance();
    return iterator(this);
  }
  std::default_sentinel_t end() { return {}; }

  bool Done() const { return !handle_ || handle_.done(); }

  // Pull form: the next value, or nullptr at the end.
  T* Next() {
    if (!handle_)
      return nullptr;
    Advance();
    return Done() ? nullptr : &*handle_.promise().value;
  }

 private:
  explicit Generator(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

  void Advance() {
    started_ = true;
    handle_.promise().value.reset();
    handle_.resume();
    if (handle_.promise().error) {
      std::exception_ptr error = std::exchange(handle_.promise().error, nullptr);
      std::rethrow_exception(error);
    }
  }
  void Reset() {
    if (handle_)
      handle_.destroy();
    handle_ = {};
  }

  std::coroutine_handle<promise_type> handle_;
  bool started_ = false;
};

}  // namespace docdb
