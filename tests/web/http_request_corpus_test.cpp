// Replays the committed corpus of the request fuzz target.
#include <gtest/gtest.h>

#include "fuzz/http_request_fuzz.h"
#include "tests/support/corpus.h"

namespace web {
namespace {

TEST(HttpRequestCorpusTest, EveryRequestIsAnsweredCleanly) {
  ::test_support::ReplayCorpus(::test_support::SourcePath("tests/web/corpus/http_request"),
                               fuzz::HttpRequestOnce);
}

}  // namespace
}  // namespace web
