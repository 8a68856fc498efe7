#pragma once
// The increment of new identifiers: an unsigned 32-bit counter that wraps from 2^32-1 to 0, of
// which each identifier keeps the low 24 bits (its three increment bytes). Safe from any thread.
#include <atomic>
#include <cstdint>

namespace docdb {

class ObjectIdCounter {
 public:
  explicit ObjectIdCounter(uint32_t start) : value_(start) {}

  // The counter after one more increment, masked to 24 bits.
  int32_t Next() {
    return static_cast<int32_t>((value_.fetch_add(1, std::memory_order_relaxed) + 1u) & 0xFFFFFFu);
  }

 private:
  std::atomic<uint32_t> value_;
};

}  // namespace docdb
