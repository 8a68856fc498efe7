/*
 * Locates files in the source tree and feeds each entry of a folder, read whole as bytes, to a
 * target whose non-empty answer fails the test.
 */
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace test_support {

std::filesystem::path SourcePath(const std::filesystem::path& relative) {
  const char* source = std::getenv("RAROZURID_SOURCE_DIR");
  // Three parent_path() steps drop corpus.cpp, support and tests, leaving the tree's root.
  std::filesystem::path root =
      source ? source : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return root / relative;
}

void ReplayCorpus(const std::filesystem::path& folder, const CorpusTarget& target) {
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(target(bytes.data(), bytes.size()), "") << entry.path();
    ++files;
  }
  // Without this an empty folder would pass with nothing checked.
  EXPECT_GT(files, 0);
}

}  // namespace test_support
