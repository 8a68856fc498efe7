// LZ4 frames both ways with the lz4 command: it reads what we write and we read what it
// writes; the frame's settings, what stands before it, and the failures that must not pass
// as success (missing source, a destination that refuses the end of the frame, truncation).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/ruv_utilities.h"
#include "tests/host/compressible_sample.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

int Shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str());
}

class Lz4FileTest : public ::testing::Test {
 protected:
  test_support::TempFolder folder_;
  fs::path Path(const char* name) const { return folder_.Path() / name; }
};

TEST_F(Lz4FileTest, LzCommandDecodesOurFramesAfterWhatStoodBefore) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{1'500'001}}) {
    std::string content = test_samples::CompressibleSample(size, static_cast<uint32_t>(size));
    WriteFile(Path("plain"), content);
    std::ofstream out(Path("stored"), std::ios::binary);
    out << "HEADER";
    ASSERT_TRUE(RuvUtilities::LZ4CompressFileAsync(Path("plain").string(), out)) << size;
    out.close();
    std::string stored = ReadFile(Path("stored"));
    ASSERT_EQ(stored.substr(0, 6), "HEADER");
    std::string frame = stored.substr(6);
    // Magic, then FLG: version 1, linked blocks, no checksums, no size, no dictionary;
    // BD: 64 KiB blocks.
    ASSERT_GE(frame.size(), 7u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\x04\x22\x4d\x18", 4));
    EXPECT_EQ(static_cast<uint8_t>(frame[4]), 0x40);
    EXPECT_EQ(static_cast<uint8_t>(frame[5]), 0x40);
    WriteFile(Path("frame.lz4"), frame);
    ASSERT_EQ(Shell("lz4 -d -f -q " + Path("frame.lz4").string() + " " + Path("decoded").string()),
              0)
        << size;
    EXPECT_TRUE(ReadFile(Path("decoded")) == content) << size;
  }
}

TEST_F(Lz4FileTest, WeDecodeTheLzCommandsFrames) {
  std::string content = test_samples::CompressibleSample(3'000'000, 7);
  WriteFile(Path("plain"), content);
  const char* variants[] = {"", "-BD", "-B4 --content-size", "-9 --no-frame-crc", "-BX -B5"};
  for (const char* options : variants) {
    ASSERT_EQ(Shell(std::string("lz4 -f -q ") + options + " " + Path("plain").string() + " " +
                    Path("theirs.lz4").string()),
              0)
        << options;
    std::ifstream in(Path("theirs.lz4"), std::ios::binary);
    std::ostringstream out;
    EXPECT_EQ(RuvUtilities::LZ4DecompressStream(in, out), static_cast<int64_t>(content.size()))
        << options;
    EXPECT_TRUE(out.str() == content) << options;
  }
  // Frames one after another decode as their contents one after another, as lz4 does.
  std::string first = ReadFile(Path("theirs.lz4"));
  WriteFile(Path("empty"), "");
  Shell("lz4 -f -q " + Path("empty").string() + " " + Path("empty.lz4").string());
  std::istringstream both(first + ReadFile(Path("empty.lz4")) + first);
  std::ostringstream out;
  RuvUtilities::LZ4DecompressStream(both, out);
  EXPECT_TRUE(out.str() == content + content);
}

TEST_F(Lz4FileTest, BrokenFramesAreErrors) {
  std::string content = test_samples::CompressibleSample(200'000, 3);
  WriteFile(Path("plain"), content);
  std::ostringstream frame;
  ASSERT_TRUE(RuvUtilities::LZ4CompressFileAsync(Path("plain").string(), frame));
  std::string whole = frame.str();
  for (size_t cut : {size_t{0}, size_t{3}, size_t{7}, whole.size() / 2, whole.size() - 1}) {
    std::istringstream in(whole.substr(0, cut));
    std::ostringstream out;
    EXPECT_THROW(RuvUtilities::LZ4DecompressStream(in, out), std::runtime_error) << cut;
  }
  std::istringstream plain(content);
  std::ostringstream out;
  EXPECT_THROW(RuvUtilities::LZ4DecompressStream(plain, out), std::runtime_error);
}

// Accepts a fixed number of bytes, then refuses every write.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(size_t limit) : limit_(limit) {}
  std::string data;

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof())
      return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    size_t take = std::min(static_cast<size_t>(n), limit_ - data.size());
    data.append(s, take);
    return static_cast<std::streamsize>(take);
  }

 private:
  size_t limit_;
};

TEST_F(Lz4FileTest, FailuresAreReportedAndAMissingSourceWritesNothing) {
  std::ostringstream untouched;
  untouched << "HEADER";
  EXPECT_FALSE(RuvUtilities::LZ4CompressFileAsync(Path("missing").string(), untouched));
  EXPECT_EQ(untouched.str(), "HEADER");

  // A small file sits in the encoder until the end of the frame: a destination that takes
  // the frame's start but refuses its end must not make a success.
  WriteFile(Path("small"), "a few bytes that fit in one block");
  LimitedBuffer buffer(7);
  std::ostream refusing(&buffer);
  EXPECT_FALSE(RuvUtilities::LZ4CompressFileAsync(Path("small").string(), refusing));
  EXPECT_EQ(buffer.data.size(), 7u);

  std::ofstream closed;
  EXPECT_FALSE(RuvUtilities::LZ4CompressFileAsync(Path("small").string(), closed));
  // A folder is no file to compress.
  std::ostringstream out;
  EXPECT_FALSE(RuvUtilities::LZ4CompressFileAsync(folder_.Path().string(), out));
}

}  // namespace
}  // namespace host
