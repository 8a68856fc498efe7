// Replays the committed corpus of the batch answer fuzz target: each input must be read
// without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(BatchAnswerFuzzCorpus, EveryInputIsReadSafely) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RAROZURID_BATCH_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              0);
    ++count;
  }
  EXPECT_GT(count, 0u) << "the corpus folder is empty";
}
