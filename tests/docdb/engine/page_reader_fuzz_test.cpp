// Replays the committed corpus of the page-reader fuzzer (tests/docdb/corpus/page_reader), so
// the seeds and every input that once broke a reader run in each test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "page_reader_fuzz.h"
#include "tests/support/test_servers.h"

namespace {

TEST(PageReaderFuzzTest, CorpusReadsWithoutCrashOrHang) {
  const std::filesystem::path corpus =
      std::filesystem::path(test_support::SourceDir()) / "tests/docdb/corpus/page_reader";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    SCOPED_TRACE(entry.path().string());
    docdb::fuzz::FuzzPageReaders(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
