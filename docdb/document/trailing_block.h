#pragma once
// Shared state with a run of bytes after it in the same allocation as its control block:
// MakeWithTrailing<T>(extra, args...) allocates one block for the control block, a T and extra
// more bytes, and hands T's constructor the address of those bytes as its first argument.
// The allocator kept in the control block is one pointer, so the block stays small.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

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
  explicit TrailingAllocator(TrailingRequest* r) : request(r) {}
  template <class U>
  TrailingAllocator(const TrailingAllocator<U>& other)  // NOLINT: rebinding
      : request(other.request) {}
  T* allocate(size_t n) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    static_assert(alignof(T) <= kAlign);
    size_t head = (n * sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
    char* block = static_cast<char*>(::operator new(head + request->extra));
    request->storage = block + head;
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, size_t) { ::operator delete(p); }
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
