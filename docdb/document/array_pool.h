#pragma once
// A pool of byte arrays in 17 buckets of 16 x 2^i bytes (16 to 1,048,576), at most 8 arrays per
// bucket, all filled at construction (about 16 MiB). Not thread-safe: its one owner (the engine's
// buffer pool) serialises calls. A rented array may be longer than asked for and holds whatever
// bytes it last held.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace docdb {

class ArrayPool {
 public:
  static constexpr int kBuckets = 17;
  static constexpr int kArraysPerBucket = 8;
  static constexpr int32_t kMinArrayLength = 16;
  static constexpr int32_t kMaxArrayLength = kMinArrayLength << (kBuckets - 1);

  ArrayPool();

  // ArgumentOutOfRangeException for a negative length; 0 gives an empty array; above the largest
  // bucket a new array of exactly that length.
  std::vector<uint8_t> Rent(int32_t length);
  // Kept when its length is exactly a bucket's length and that bucket has room, else dropped; an
  // empty array is ignored.
  void Return(std::vector<uint8_t> array);

  // Arrays held by the bucket for that length (for diagnostics and tests).
  int Available(int32_t length) const;

 private:
  static int BucketFor(size_t length);
  std::vector<std::vector<uint8_t>> buckets_[kBuckets];
};

}  // namespace docdb
