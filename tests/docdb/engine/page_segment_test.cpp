// The page cache's memory blocks: zeroed, writable end to end, and 2 MB-aligned when large
// enough for huge pages (an off-by-one in the trimming of the over-mapped slack shows here).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "docdb/engine/engine_constants.h"
#include "docdb/engine/page_segment.h"

namespace docdb {
namespace {

TEST(PageSegmentTest, BlocksAreZeroedWritableAndLargeOnesAligned) {
  constexpr size_t kHuge = size_t{2} << 20;
  const std::vector<size_t> pages = {12, 50, 255, 256, 257, 1000};
  for (size_t count : pages) {
    SCOPED_TRACE(count);
    size_t bytes = count * kPageSize;
    PageSegment segment(bytes);
    uint8_t* data = segment.Data();
    ASSERT_NE(data, nullptr);
    if (bytes >= kHuge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % kHuge, 0u);
    }
    for (size_t at = 0; at < bytes; at += 4096)
      ASSERT_EQ(data[at], 0) << at;
    EXPECT_EQ(data[bytes - 1], 0);
    data[0] = 1;
    data[bytes - 1] = 2;
    EXPECT_EQ(data[0] + data[bytes - 1], 3);
  }
}

}  // namespace
}  // namespace docdb
