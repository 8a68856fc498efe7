// The thread's pool of small blocks, and the documents and binaries laid in it: a block must go
// back to the size class it was taken from (a wrong size hands a short block to a larger request,
// which the sanitizer build reports when the block is filled), a thread keeps a bounded amount,
// a block freed on another thread serves that thread, and one freed at exit is not kept.
#include "docdb/document/block_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_serializer.h"

namespace docdb {
namespace {

using detail::AllocateBlock;
using detail::FreeBlock;
using detail::kMaxPooledBlock;
using detail::kMaxRetainedBytes;
using detail::RetainedBlockBytes;

// Takes blocks of every pooled size, fills each whole and frees them again: a block kept in the
// wrong class is shorter than the request it serves here.
void FillEveryClass() {
  std::vector<std::pair<void*, size_t>> taken;
  for (size_t bytes = 16; bytes <= kMaxPooledBlock; bytes += 16) {
    for (int i = 0; i < 4; ++i) {
      void* block = AllocateBlock(bytes);
      std::memset(block, 0xA5, bytes);
      taken.emplace_back(block, bytes);
    }
  }
  for (auto [block, bytes] : taken)
    FreeBlock(block, bytes);
}

TEST(BlockPoolTest, AFreedBlockServesTheNextRequestOfItsSizeClass) {
  void* first = AllocateBlock(100);
  FreeBlock(first, 100);
  void* same_class = AllocateBlock(112);
  EXPECT_EQ(same_class, first);
  std::memset(same_class, 0, 112);
  FreeBlock(same_class, 112);
  void* next_class = AllocateBlock(113);
  EXPECT_NE(next_class, first);
  FreeBlock(next_class, 113);
}

TEST(BlockPoolTest, LargerBlocksAreNotKept) {
  size_t before = RetainedBlockBytes();
  void* block = AllocateBlock(kMaxPooledBlock + 1);
  FreeBlock(block, kMaxPooledBlock + 1);
  EXPECT_EQ(RetainedBlockBytes(), before);
}

TEST(BlockPoolTest, AThreadKeepsNoMoreThanItsBound) {
  std::thread([] {
    std::vector<void*> blocks;
    for (size_t freed = 0; freed < 2 * kMaxRetainedBytes; freed += kMaxPooledBlock)
      blocks.push_back(AllocateBlock(kMaxPooledBlock));
    for (void* block : blocks)
      FreeBlock(block, kMaxPooledBlock);
    EXPECT_LE(RetainedBlockBytes(), kMaxRetainedBytes);
    EXPECT_GT(RetainedBlockBytes(), kMaxRetainedBytes / 2);
  }).join();
}

TEST(BlockPoolTest, ABlockFreedOnAnotherThreadServesThatThread) {
  void* block = AllocateBlock(48);
  size_t main_before = RetainedBlockBytes();
  // The thread keeps the block until it ends, then frees it (the leak check sees it otherwise).
  std::thread([block] {
    FreeBlock(block, 48);
    EXPECT_EQ(RetainedBlockBytes(), 48u);
    void* again = AllocateBlock(40);
    EXPECT_EQ(again, block);
    FreeBlock(again, 40);
  }).join();
  EXPECT_EQ(RetainedBlockBytes(), main_before);
}

// A document of `fields` elements, each a binary of `bytes` bytes, one of them a sub-document.
BsonDocument Shaped(int fields, size_t bytes) {
  BsonDocument doc;
  for (int i = 0; i < fields; ++i)
    doc.Set("f" + std::to_string(i), BsonValue(BsonValue::Bytes(bytes, static_cast<uint8_t>(i))));
  doc.Set("sub", BsonDocument{{"data", BsonValue(BsonValue::Bytes(bytes, 7))}});
  return doc;
}

// At exit the main thread's thread-locals end before the static destructors run: a block one of
// them frees (an engine kept for the life of the process) must be freed at once, as nothing
// would free it later. In a fresh process, where the main thread has kept no block before.
TEST(BlockPoolTest, ABlockFreedAfterTheMainThreadsEndIsNotKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static void* block = AllocateBlock(64);
        std::atexit([] {
          FreeBlock(block, 64);
          std::_Exit(RetainedBlockBytes() == 0 ? 0 : 1);
        });
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BlockPoolTest, DocumentsAndBinariesGoBackToTheirOwnSizeClass) {
  const int kFields[] = {0, 1, 3, 8, 9, 13, 30, 60};
  const size_t kBytes[] = {0, 1, 15, 16, 17, 100, 1000, 1008, 1009, 5000};
  for (int fields : kFields) {
    for (size_t bytes : kBytes) {
      SCOPED_TRACE("fields " + std::to_string(fields) + ", bytes " + std::to_string(bytes));
      BsonDocument expected = Shaped(fields, bytes);
      std::vector<uint8_t> encoded = BsonSerializer::Serialize(expected);
      for (int round = 0; round < 2; ++round) {
        BsonDocument read = BsonSerializer::Deserialize(encoded, true);
        EXPECT_EQ(read.CompareTo(expected), 0);
        // A binary whose vector was handed out is freed with its block's size all the same.
        if (fields > 0) {
          EXPECT_EQ(read["f0"].AsBinaryPtr()->size(), bytes);
        }
      }
      FillEveryClass();
    }
  }
}

}  // namespace
}  // namespace docdb
