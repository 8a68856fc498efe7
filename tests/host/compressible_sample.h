#pragma once
// Test input for the LZ4 compressors: text-like runs and random stretches, so that blocks both
// shrink and do not. The same seed gives the same bytes.
#include <cstdint>
#include <random>
#include <string>

namespace host::test_samples {

inline std::string CompressibleSample(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size);
  const char* words[] = {"backup ", "restore ", "snapshot ", "drive ", "mail ", "\n"};
  while (out.size() < size) {
    if (random() % 4 == 0) {
      for (int i = 0; i < 3000 && out.size() < size; ++i)
        out += static_cast<char>(random());
    } else {
      for (int i = 0; i < 500 && out.size() < size; ++i)
        out += words[random() % 6];
    }
  }
  out.resize(size);
  return out;
}

}  // namespace host::test_samples
