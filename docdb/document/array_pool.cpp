#include "docdb/document/array_pool.h"

#include "docdb/document/platform_errors.h"

namespace docdb {

ArrayPool::ArrayPool() {
  for (int i = 0; i < kBuckets; ++i) {
    buckets_[i].reserve(kArraysPerBucket);
    for (int k = 0; k < kArraysPerBucket; ++k) {
      buckets_[i].emplace_back(static_cast<size_t>(kMinArrayLength) << i);
    }
  }
}

int ArrayPool::BucketFor(size_t length) {
  int bucket = 0;
  while (bucket < kBuckets && (static_cast<size_t>(kMinArrayLength) << bucket) < length)
    ++bucket;
  return bucket;  // kBuckets when longer than every bucket
}

std::vector<uint8_t> ArrayPool::Rent(int32_t length) {
  if (length < 0)
    throw ArgumentOutOfRangeException("minimumLength");
  if (length == 0)
    return {};
  int bucket = BucketFor(static_cast<size_t>(length));
  if (bucket == kBuckets)
    return std::vector<uint8_t>(static_cast<size_t>(length));
  auto& arrays = buckets_[bucket];
  if (arrays.empty())
    return std::vector<uint8_t>(static_cast<size_t>(kMinArrayLength) << bucket);
  std::vector<uint8_t> array = std::move(arrays.back());
  arrays.pop_back();
  return array;
}

void ArrayPool::Return(std::vector<uint8_t> array) {
  if (array.empty())
    return;
  int bucket = BucketFor(array.size());
  // Only an array of exactly the bucket's length may go back: a shorter one would later be
  // handed to a caller that asked for the full bucket length.
  if (bucket == kBuckets || array.size() != static_cast<size_t>(kMinArrayLength) << bucket)
    return;
  auto& arrays = buckets_[bucket];
  if (arrays.size() < kArraysPerBucket)
    arrays.push_back(std::move(array));
}

int ArrayPool::Available(int32_t length) const {
  int bucket = BucketFor(static_cast<size_t>(length));
  return bucket == kBuckets ? 0 : static_cast<int>(buckets_[bucket].size());
}

}  // namespace docdb
