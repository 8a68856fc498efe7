#include "docdb/document/block_pool.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DOCDB_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define DOCDB_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define DOCDB_POISON(block, bytes) static_cast<void>(0)
#define DOCDB_UNPOISON(block, bytes) static_cast<void>(0)
#endif

namespace docdb::detail {
namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = kMaxPooledBlock / kGranule;

struct FreeNode {
  FreeNode* next;
};

// Trivially destructible, so a block freed by a later destructor of the thread still finds it
// (closed by then, so it frees the block directly).
struct ThreadBlocks {
  FreeNode* heads[kClasses];
  size_t retained;
  bool closed;
};
constinit thread_local ThreadBlocks blocks{};

size_t ClassOf(size_t bytes) {
  return bytes == 0 ? 0 : (bytes - 1) / kGranule;
}
size_t ClassBytes(size_t size_class) {
  return (size_class + 1) * kGranule;
}

void Drain() noexcept {
  for (size_t c = 0; c < kClasses; ++c) {
    while (FreeNode* node = blocks.heads[c]) {
      DOCDB_UNPOISON(node, ClassBytes(c));
      blocks.heads[c] = node->next;
      ::operator delete(node);
    }
  }
  blocks.retained = 0;
}

struct Closer {
  ~Closer() {
    Drain();
    blocks.closed = true;
  }
};

// The thread's blocks are freed when it ends, once it keeps any.
void CloseAtThreadEnd() {
  thread_local Closer closer;
  static_cast<void>(closer);
}

// The main thread's closer is made at start-up, so that it runs with the thread-locals at exit:
// blocks that static destructors free after it (an engine kept for the life of the process) are
// then freed at once instead of being kept by a closer made too late to run.
[[maybe_unused]] const bool kMainThreadCloses = (CloseAtThreadEnd(), true);

}  // namespace

void* AllocateBlock(size_t bytes) {
  if (bytes > kMaxPooledBlock)
    return ::operator new(bytes);
  size_t size_class = ClassOf(bytes);
  FreeNode* node = blocks.heads[size_class];
  if (node == nullptr)
    return ::operator new(ClassBytes(size_class));
  DOCDB_UNPOISON(node, ClassBytes(size_class));
  blocks.heads[size_class] = node->next;
  blocks.retained -= ClassBytes(size_class);
  return node;
}

void FreeBlock(void* block, size_t bytes) noexcept {
  size_t size_class = ClassOf(bytes);
  if (bytes > kMaxPooledBlock || blocks.closed ||
      blocks.retained + ClassBytes(size_class) > kMaxRetainedBytes) {
    ::operator delete(block);
    return;
  }
  if (blocks.retained == 0)
    CloseAtThreadEnd();
  auto* node = static_cast<FreeNode*>(block);
  node->next = blocks.heads[size_class];
  blocks.heads[size_class] = node;
  blocks.retained += ClassBytes(size_class);
  DOCDB_POISON(node, ClassBytes(size_class));
}

size_t RetainedBlockBytes() {
  return blocks.retained;
}

}  // namespace docdb::detail
