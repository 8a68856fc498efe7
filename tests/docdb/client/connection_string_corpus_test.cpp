// Replays the committed corpus of the connection-string fuzz target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/connection_string_fuzz.h"

namespace docdb {
namespace {

std::filesystem::path CorpusFolder() {
  const char* source = std::getenv("RAROZURID_SOURCE_DIR");
  std::filesystem::path root =
      source
          ? source
          : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
  return root / "tests/docdb/corpus/connection_string";
}

TEST(ConnectionStringCorpusTest, EveryFileReadsOrFailsCleanly) {
  auto folder = CorpusFolder();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::ConnectionStringOnce(bytes.data(), bytes.size()), "") << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace docdb
