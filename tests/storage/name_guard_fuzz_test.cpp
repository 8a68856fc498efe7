// Replays the committed traversal corpus through the name-guard fuzz entry point, so the names
// that once got through a guard, and the seeds, run in every test run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/storage/name_guard_fuzz.h"
#include "tests/support/test_servers.h"

namespace {

TEST(NameGuardFuzzCorpus, AcceptedNamesStayUnderTheBase) {
  std::ifstream file(test_support::SourceDir() + "/tests/storage/corpus/traversal.txt",
                     std::ios::binary);
  ASSERT_TRUE(file) << "the traversal corpus is missing";
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(storage_fuzz::FuzzNameGuards(text.str()), "");
}

}  // namespace
