#include "docdb/engine/page_segment.h"

#include <new>

#include <sys/mman.h>

namespace docdb {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

PageSegment::PageSegment(size_t bytes) : bytes_(bytes) {
  bool huge = bytes >= kHugePage;
  // Over-mapped by one huge page so that an aligned start lies inside; the slack is unmapped.
  size_t mapped = huge ? bytes + kHugePage : bytes;
  void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED)
    throw std::bad_alloc();
  auto* first = static_cast<uint8_t*>(start);
  if (!huge) {
    data_ = first;
    return;
  }
  auto address = reinterpret_cast<uintptr_t>(first);
  auto* aligned = reinterpret_cast<uint8_t*>((address + kHugePage - 1) & ~(kHugePage - 1));
  size_t head = static_cast<size_t>(aligned - first);
  if (head > 0)
    ::munmap(first, head);
  if (size_t tail = mapped - head - bytes; tail > 0)
    ::munmap(aligned + bytes, tail);
  data_ = aligned;
  // Only advice: without huge pages the block works the same.
  ::madvise(data_, bytes_, MADV_HUGEPAGE);
}

PageSegment::~PageSegment() {
  ::munmap(data_, bytes_);
}

}  // namespace docdb
