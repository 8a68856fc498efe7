// The download buffer keeps what fits within its limit in memory and makes no file for it; past
// the limit every byte, those held before included, is in the file, however the download hands
// them in; a file that cannot be made fails the writes and Finish, naming the path.
#include "backup/drive_download_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace backup_test {
namespace {

namespace fs = std::filesystem;

std::string DownloadSample(size_t size) {
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; ++at)
    bytes[at] = static_cast<char>((at * 131) % 251);
  return bytes;
}

std::string SpilledFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DriveDownloadBufferTest, HoldsWhatFitsAndSpillsTheRestWhole) {
  constexpr size_t kLimit = 1000;
  struct Case {
    size_t size;
    size_t piece;
    bool spilled;
  } cases[] = {
      {0, 1, false},       {1, 1, false},         {999, 7, false},        {1000, 1, false},
      {1000, 1000, false}, {1001, 1, true},       {1001, 1001, true},     {1001, 999, true},
      {5000, 333, true},   {300000, 70000, true}, {300000, 300000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
    test_support::TempFolder folder;
    // The folder is made only when a file is.
    const fs::path path = folder.Path() / "temp" / "download.lz4";
    const std::string input = DownloadSample(c.size);
    backup::DriveDownloadBuffer buffer(path.string(), kLimit);
    std::ostream out(&buffer);
    for (size_t at = 0; at < input.size(); at += c.piece)
      out.write(input.data() + at, static_cast<std::streamsize>(std::min(c.piece, c.size - at)));
    ASSERT_TRUE(out);
    ASSERT_TRUE(buffer.Finish()) << buffer.Failure();
    EXPECT_EQ(buffer.Size(), static_cast<int64_t>(c.size));
    EXPECT_EQ(buffer.Spilled(), c.spilled);
    EXPECT_EQ(fs::exists(path), c.spilled);
    if (c.spilled) {
      EXPECT_EQ(SpilledFileBytes(path), input);
      EXPECT_TRUE(buffer.Bytes().empty());
    } else {
      EXPECT_EQ(buffer.Bytes(), input);
      EXPECT_FALSE(fs::exists(path.parent_path()));
    }
  }
}

TEST(DriveDownloadBufferTest, AFileThatCannotBeMadeFailsTheWritesAndNamesThePath) {
  test_support::TempFolder folder;
  // A regular file where the folder should be.
  std::ofstream(folder.Path() / "temp") << "x";
  const std::string path = (folder.Path() / "temp" / "download.lz4").string();
  backup::DriveDownloadBuffer buffer(path, 10);
  std::ostream out(&buffer);
  out.write("0123456789", 10);
  EXPECT_TRUE(out);
  out.write("abc", 3);
  EXPECT_FALSE(out);
  EXPECT_FALSE(buffer.Finish());
  EXPECT_EQ(buffer.Failure(), "Cannot create the download file " + path);
  EXPECT_TRUE(buffer.Spilled());
}

}  // namespace
}  // namespace backup_test
