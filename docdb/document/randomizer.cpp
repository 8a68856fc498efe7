/*
 * Generates pseudo-random integers by subtracting entries of a 55-value circular table, which the
 * constructor fills and mixes from the seed. Randomizer shares one generator, seeded with 0, among
 * all callers behind a lock.
 */
#include "docdb/document/randomizer.h"

#include <cstdlib>
#include <mutex>

namespace docdb {
namespace {

constexpr int32_t kBig = INT32_MAX;
constexpr int32_t kSeed = 161803398;

}  // namespace

SubtractiveGenerator::SubtractiveGenerator(int32_t seed) {
  // INT32_MIN has no positive counterpart, so std::abs would overflow.
  int32_t subtraction = seed == INT32_MIN ? INT32_MAX : std::abs(seed);
  int32_t mj = kSeed - subtraction;
  seeds_[55] = mj;
  int32_t mk = 1;
  for (int i = 1; i < 55; ++i) {
    int ii = (21 * i) % 55;
    seeds_[ii] = mk;
    mk = mj - mk;
    if (mk < 0)
      mk += kBig;
    mj = seeds_[ii];
  }
  for (int k = 1; k < 5; ++k) {
    for (int i = 1; i < 56; ++i) {
      seeds_[i] -= seeds_[1 + (i + 30) % 55];
      if (seeds_[i] < 0)
        seeds_[i] += kBig;
    }
  }
  seeds_[0] = 0;
}

int32_t SubtractiveGenerator::Next() {
  if (++inext_ >= 56)
    inext_ = 1;
  if (++inextp_ >= 56)
    inextp_ = 1;
  int32_t value = seeds_[inext_] - seeds_[inextp_];
  // Together with the wrap below this keeps results under INT32_MAX: 5 - 8 becomes 2147483644.
  if (value == kBig)
    --value;
  if (value < 0)
    value += kBig;
  seeds_[inext_] = value;
  return value;
}

int32_t Randomizer::Next() {
  static std::mutex lock;
  static SubtractiveGenerator generator(0);
  std::lock_guard<std::mutex> guard(lock);
  return generator.Next();
}

}  // namespace docdb
