// FileStream's gathered writes: the blocks land one after another from the position, also past
// the system's limit of blocks per call.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "docdb/engine/file_stream.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

// Writes blocks with one WriteBlocks call from a position past the start of a new file, then
// checks the final position and length and reads each block back on its own.
TEST(FileStreamTest, WriteBlocksLaysEveryBlockAfterTheOneBefore) {
  constexpr int kLength = 512;
  // The last count exceeds what one system call accepts, so the write has to be split.
  for (int count : {1, 3, IOV_MAX + 3}) {
    SCOPED_TRACE(count);
    test_support::TempFolder folder;
    FileStream stream((folder.Path() / "f").string(), FileMode::OpenOrCreate, true, false);
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<const uint8_t*> pointers;
    for (int i = 0; i < count; ++i) {
      // Neighbouring blocks get different fill bytes, so a swapped or repeated block shows. The
      // pointers stay valid while the outer vector grows, because moving a vector keeps its
      // buffer.
      blocks.emplace_back(kLength, static_cast<uint8_t>(i * 7 + 1));
      pointers.push_back(blocks.back().data());
    }
    const int64_t start = 3 * kLength;
    stream.SetPosition(start);
    stream.WriteBlocks(pointers.data(), count, kLength);
    EXPECT_EQ(stream.Position(), start + int64_t{count} * kLength);
    ASSERT_EQ(stream.Length(), start + int64_t{count} * kLength);
    std::vector<uint8_t> back(kLength);
    for (int i = 0; i < count; ++i) {
      stream.SetPosition(start + int64_t{i} * kLength);
      ASSERT_EQ(stream.Read(back.data(), kLength), kLength);
      ASSERT_EQ(back, blocks[i]) << "block " << i;
    }
  }
}

}  // namespace
}  // namespace docdb
