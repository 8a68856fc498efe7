#pragma once
// Shared state with a run of bytes after it in the same allocation as its control block:
// MakeWithTrailing<T>(extra, args...) allocates one block for the control block, a T and extra
// more bytes, and hands T's constructor the address of those bytes as its first argument.
// The block comes from the thread's pool of small blocks (see block_pool.h); the allocator kept in
// the control block holds the extra size so that the block goes back to its size class.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "docdb/document/block_pool.h"

namespace docdb::detail {

struct TrailingRequest {
  size_t extra;
  void* storage = nullptr;  // where the extra bytes start, once allocated
};

// Only the control block's own allocation reads the request; the copy kept for deallocation
// never does, so the request may live on the caller's stack.
template <class T>
struct TrailingAllocator {
  using value_type = T;
  TrailingRequest* request;
  size_t extra;
  explicit TrailingAllocator(TrailingRequest* r) : request(r), extra(r->extra) {}
  template <class U>
  TrailingAllocator(const TrailingAllocator<U>& other)  // NOLINT: rebinding
      : request(other.request), extra(other.extra) {}
  T* allocate(size_t n) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    static_assert(alignof(T) <= kAlign);
    char* block = static_cast<char*>(AllocateBlock(Head(n) + extra));
    request->storage = block + Head(n);
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) { FreeBlock(p, Head(n) + extra); }
  static size_t Head(size_t n) {
    return (n * sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
  }
  template <class U>
  friend bool operator==(const TrailingAllocator&, const TrailingAllocator<U>&) {
    return true;
  }
};

// The extra bytes start at a multiple of the control block's alignment (8): T must not need more.
template <class T, class... Args>
std::shared_ptr<T> MakeWithTrailing(size_t extra, Args&&... args) {
  TrailingRequest request{extra};
  // T reads request.storage in its constructor, which runs after the allocation.
  return std::allocate_shared<T>(TrailingAllocator<T>(&request), &request.storage,
                                 std::forward<Args>(args)...);
}

}  // namespace docdb::detail
