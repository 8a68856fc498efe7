#pragma once
// One process-wide pseudo-random sequence: the subtractive generator of Knuth (55 elements, seed
// constant 161803398) seeded with 0 on first use, so every process draws the same numbers. Draws
// are serialised by a lock; any thread may call Next.
#include <cstdint>

namespace docdb {

struct Randomizer {
  // A number from 0 to 2,147,483,646.
  static int32_t Next();
};

// The generator itself, for callers that need their own sequence.
class SubtractiveGenerator {
 public:
  explicit SubtractiveGenerator(int32_t seed);
  int32_t Next();

 private:
  int32_t seeds_[56];
  int inext_ = 0;
  int inextp_ = 21;
};

}  // namespace docdb
