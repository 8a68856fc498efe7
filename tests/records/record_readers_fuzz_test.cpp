// Replays the committed corpus of the record-reader fuzzer (tests/records/corpus), so inputs that
// once broke a reader, and the seeds, run in every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/records/record_readers_fuzz.h"
#include "tests/support/test_servers.h"

namespace {

TEST(RecordReadersFuzzTest, CorpusReadsOrFailsCleanlyAndRoundTrips) {
  const std::filesystem::path corpus =
      std::filesystem::path(test_support::SourceDir()) / "tests/records/corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    SCOPED_TRACE(entry.path().string());
    records_fuzz::FuzzRecordReaders(text.str());
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
