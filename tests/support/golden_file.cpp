/*
 * Compares a text with a stored file read whole in binary mode; a missing file ends in a failure
 * on both branches, so a run that writes one never passes.
 */
#include "tests/support/golden_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test_support {

void ExpectGoldenFile(const std::filesystem::path& folder, const std::string& name,
                      const std::string& actual, const std::string& what) {
  const std::filesystem::path path = folder / (name + ".json");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const char* write = std::getenv("RAROZURID_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
      std::ofstream(path, std::ios::binary) << actual;
      ADD_FAILURE() << "wrote the new golden file " << path << "; check it and run again";
    } else {
      ADD_FAILURE() << "no golden file " << path;
    }
    // The file just written is not compared until the next run.
    return;
  }
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << what << " changed";
}

}  // namespace test_support
