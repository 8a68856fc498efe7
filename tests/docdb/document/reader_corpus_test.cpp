// Replays the committed fuzz corpora of the binary and JSON readers.
#include <gtest/gtest.h>

#include "fuzz/reader_fuzz_targets.h"
#include "tests/support/corpus.h"

namespace docdb {
namespace {

void Replay(const char* reader, const test_support::CorpusTarget& target) {
  test_support::ReplayCorpus(test_support::SourcePath("tests/docdb/document/corpus") / reader,
                             target);
}

TEST(ReaderCorpusTest, BinaryReader) {
  Replay("binary_reader", fuzz::BinaryReaderOnce);
}
TEST(ReaderCorpusTest, JsonReader) {
  Replay("json_reader", fuzz::JsonReaderOnce);
}

}  // namespace
}  // namespace docdb
