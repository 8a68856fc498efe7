// Replays the committed corpus of the connection-string fuzz target.
#include <gtest/gtest.h>

#include "fuzz/connection_string_fuzz.h"
#include "tests/support/corpus.h"

namespace docdb {
namespace {

TEST(ConnectionStringCorpusTest, EveryFileReadsOrFailsCleanly) {
  test_support::ReplayCorpus(test_support::SourcePath("tests/docdb/corpus/connection_string"),
                             fuzz::ConnectionStringOnce);
}

}  // namespace
}  // namespace docdb
