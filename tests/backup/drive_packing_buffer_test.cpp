// The packing buffer's frames against the file packer's: the same bytes, however the download
// hands them in, so stored objects keep their form; and each frame decodes to its input.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "backup/drive_packing_buffer.h"
#include "host/ruv_utilities.h"
#include "tests/support/temp_folder.h"

namespace backup_test {
namespace {

std::string Sample(size_t size) {
  std::mt19937 random(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; ++at)
    bytes[at] = at % 7 == 0 ? static_cast<char>(random()) : static_cast<char>('a' + at % 13);
  return bytes;
}

TEST(DrivePackingBufferTest, FramesMatchTheFilePackerForAnyPieces) {
  test_support::TempFolder folder;
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65537}, size_t{1048579}}) {
    for (size_t piece : {size_t{1}, size_t{4096}, size_t{200000}}) {
      if (piece == 1 && size > 70000)
        continue;
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
      const std::string input = Sample(size);
      const std::string path = (folder.Path() / "input").string();
      std::ofstream(path, std::ios::binary).write(input.data(), input.size());
      std::ostringstream expected;
      ASSERT_TRUE(host::RuvUtilities::LZ4CompressFileAsync(path, expected));

      std::stringbuf packed;
      backup::DrivePackingBuffer buffer(&packed);
      std::ostream out(&buffer);
      for (size_t at = 0; at < input.size(); at += piece)
        out.write(input.data() + at, std::min(piece, input.size() - at));
      ASSERT_TRUE(out);
      ASSERT_TRUE(buffer.Finish());
      EXPECT_EQ(packed.str(), expected.str());

      std::istringstream frame(packed.str());
      std::ostringstream decoded;
      EXPECT_EQ(host::RuvUtilities::LZ4DecompressStream(frame, decoded),
                static_cast<int64_t>(size));
      EXPECT_EQ(decoded.str(), input);
    }
  }
}

}  // namespace
}  // namespace backup_test
