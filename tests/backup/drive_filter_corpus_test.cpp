// Replays the committed corpus of the Drive filter fuzz target.
#include <gtest/gtest.h>

#include "fuzz/drive_filter_fuzz.h"
#include "tests/support/corpus.h"

namespace backup {
namespace {

TEST(DriveFilterCorpusTest, EveryRuleCompilesOrFailsWithTheFormatError) {
  test_support::ReplayCorpus(test_support::SourcePath("tests/backup/corpus/drive_filter"),
                             fuzz::DriveFilterOnce);
}

}  // namespace
}  // namespace backup
