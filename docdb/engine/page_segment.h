#pragma once
// One block of zeroed memory for the page cache's buffers, mapped straight from the kernel. A
// block of 2 MB or more is aligned to 2 MB and asked for huge pages: the cache's pages are then
// faulted in a few large steps, and a walk across many of them misses the TLB far less often.
// Throws std::bad_alloc when the memory cannot be mapped.
#include <cstddef>
#include <cstdint>

namespace docdb {

class PageSegment {
 public:
  explicit PageSegment(size_t bytes);
  ~PageSegment();
  PageSegment(const PageSegment&) = delete;
  PageSegment& operator=(const PageSegment&) = delete;

  uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace docdb
