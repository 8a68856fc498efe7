#pragma once
// A connection's scratch memory for parsing one request: the target and header fields of an
// ordinary request fit in it, so that parsing allocates nothing; larger ones spill to the heap.
// Reset before each request, once the parser that used it is gone.
#include <array>
#include <cstddef>
#include <new>

namespace web {

class RequestArena {
 public:
  void Reset() { used_ = 0; }

  void* Allocate(size_t size, size_t align) {
    size_t start = (used_ + align - 1) & ~(align - 1);
    if (align <= alignof(std::max_align_t) && start + size <= bytes_.size()) {
      used_ = start + size;
      return bytes_.data() + start;
    }
    return ::operator new(size, std::align_val_t(align));
  }
  void Deallocate(void* pointer, size_t align) noexcept {
    auto* byte = static_cast<std::byte*>(pointer);
    if (byte >= bytes_.data() && byte < bytes_.data() + bytes_.size())
      return;  // the arena's bytes come back at Reset
    ::operator delete(pointer, std::align_val_t(align));
  }

 private:
  alignas(std::max_align_t) std::array<std::byte, 2048> bytes_;
  size_t used_ = 0;
};

template <class T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(RequestArena& arena) noexcept : arena_(&arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.Arena()) {}

  T* allocate(size_t n) { return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* pointer, size_t) noexcept { arena_->Deallocate(pointer, alignof(T)); }
  RequestArena* Arena() const noexcept { return arena_; }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.Arena();
  }

 private:
  RequestArena* arena_;
};

}  // namespace web
