#pragma once
// Small blocks kept per thread once freed, for the next block of that size class: a decode makes
// thousands of small blocks that are freed together, which the system allocator hands back to the
// system and faults in page by page on the next decode. Each thread keeps at most
// kMaxRetainedBytes of freed blocks (the rest are freed at once) and frees them all when it ends.
// A block may be freed on another thread than the one that allocated it; it then joins that
// thread's blocks. Blocks are aligned as ::operator new aligns them.
#include <cstddef>
#include <memory>
#include <utility>

namespace docdb::detail {

// Blocks above this size are allocated and freed directly.
constexpr size_t kMaxPooledBlock = 4096;
// What one thread keeps of freed blocks at most.
constexpr size_t kMaxRetainedBytes = size_t{4} << 20;

void* AllocateBlock(size_t bytes);
// bytes is the size the block was allocated with.
void FreeBlock(void* block, size_t bytes) noexcept;
// The bytes of freed blocks the calling thread keeps now.
size_t RetainedBlockBytes();

// For std::allocate_shared of the small objects that every query makes and drops.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(size_t n) { return static_cast<T*>(AllocateBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) {
    return true;
  }
};

template <class T, class... Args>
std::shared_ptr<T> MakePooled(Args&&... args) {
  return std::allocate_shared<T>(PoolAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace docdb::detail
