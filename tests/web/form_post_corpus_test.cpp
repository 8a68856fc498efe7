// Replays the committed corpus of the form-post fuzz target.
#include <gtest/gtest.h>

#include "fuzz/form_post_fuzz.h"
#include "tests/support/corpus.h"

namespace web {
namespace {

TEST(FormPostCorpusTest, EveryPostParsesAndUnwrapsCleanly) {
  ::test_support::ReplayCorpus(::test_support::SourcePath("tests/web/corpus/form_post"),
                               fuzz::FormPostOnce);
}

}  // namespace
}  // namespace web
