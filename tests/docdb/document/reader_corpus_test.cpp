// Replays the committed fuzz corpora of the binary and JSON readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/reader_fuzz_targets.h"

namespace docdb {
namespace {

std::filesystem::path CorpusFolder(const char* reader) {
  const char* source = std::getenv("RAROZURID_SOURCE_DIR");
  std::filesystem::path root =
      source
          ? source
          : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
  return root / "tests/docdb/document/corpus" / reader;
}

template <class Body>
void Replay(const char* reader, Body body) {
  auto folder = CorpusFolder(reader);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(body(bytes.data(), bytes.size()), "") << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(ReaderCorpusTest, BinaryReader) {
  Replay("binary_reader", fuzz::BinaryReaderOnce);
}
TEST(ReaderCorpusTest, JsonReader) {
  Replay("json_reader", fuzz::JsonReaderOnce);
}

}  // namespace
}  // namespace docdb
