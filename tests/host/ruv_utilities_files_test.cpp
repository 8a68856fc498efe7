// File, folder and network helpers: the answers callers build on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "host/ruv_utilities.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace host {
namespace {

TEST(RuvUtilitiesFilesTest, StreamsFoldersAndNames) {
  std::istringstream stream("\xEF\xBB\xBFh\xC3\xA9llo");
  EXPECT_EQ(RuvUtilities::ReadAllString(&stream), "h\xC3\xA9llo");
  EXPECT_EQ(RuvUtilities::ReadAllString(nullptr), "");
  EXPECT_TRUE(RuvUtilities::ReadAllBytes(nullptr).empty());

  test_support::TempFolder folder;
  auto nested = folder.Path() / "a" / "b";
  EXPECT_TRUE(RuvUtilities::CreateDirectoryEx(nested.string()));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_FALSE(RuvUtilities::CreateDirectoryEx(""));

  std::filesystem::path temp = RuvUtilities::GetTempFile("", ".tmp");
  EXPECT_EQ(temp.parent_path(), std::filesystem::path(RuvUtilities::GetTempFolder()));
  EXPECT_EQ(temp.filename().string().size(), 12u);
  EXPECT_FALSE(std::filesystem::exists(temp));

  EXPECT_EQ(RuvUtilities::GetRuntimeDirectory("C:\\data\\rarozurid"), "C:/data/rarozurid");
}

// An in-memory stream gives its whole content wherever it stands; other streams their rest.
TEST(RuvUtilitiesFilesTest, ReadAllBytesOfMemoryAndFileStreams) {
  test_support::TempFolder folder;
  auto path = folder.Path() / "blob.bin";
  std::ofstream(path, std::ios::binary) << "abcdef";
  const std::vector<uint8_t> all = {'a', 'b', 'c', 'd', 'e', 'f'};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<std::istream>()> open;
    std::streamoff position;  // -1: the end
    std::vector<uint8_t> expected;
  };
  auto memory = [] { return std::make_unique<std::istringstream>("abcdef"); };
  auto both_ways = [] { return std::make_unique<std::stringstream>("abcdef"); };
  auto file = [&] { return std::make_unique<std::ifstream>(path, std::ios::binary); };
  for (const Case& c : {
           Case{"memory at start", memory, 0, all},
           Case{"memory in the middle", memory, 3, all},
           Case{"memory at the end", memory, -1, all},
           Case{"read-write memory at the end", both_ways, -1, all},
           Case{"file at start", file, 0, all},
           Case{"file in the middle", file, 4, {'e', 'f'}},
           Case{"file at the end", file, -1, {}},
       }) {
    auto stream = c.open();
    if (c.position < 0)
      stream->seekg(0, std::ios::end);
    else
      stream->seekg(c.position);
    EXPECT_EQ(RuvUtilities::ReadAllBytes(stream.get()), c.expected) << c.name;
    EXPECT_TRUE(*stream || stream->eof()) << c.name << ": the stream stays usable";
  }
}

TEST(RuvUtilitiesFilesTest, FreeSpaceIsMeasuredAtThePath) {
  test_support::TempFolder folder;
  EXPECT_GT(RuvUtilities::GetHardDiskFreeSpace(folder.Path().string()), 0);
  EXPECT_EQ(RuvUtilities::GetHardDiskFreeSpace(""), 0);
  EXPECT_EQ(RuvUtilities::GetHardDiskFreeSpace("/no/such/folder"), 0);
}

TEST(RuvUtilitiesFilesTest, PortsAndAddresses) {
  int port = test_support::TestServer("http-endpoint").Port("HTTP_PORT");
  EXPECT_TRUE(RuvUtilities::IsPortInUse(port));
  EXPECT_FALSE(RuvUtilities::IsPortInUse(1));
  EXPECT_FALSE(RuvUtilities::GetLanIp(AF_INET).empty());
  EXPECT_FALSE(RuvUtilities::GetLanIp(AF_INET6).empty());
}

TEST(RuvUtilitiesFilesTest, PostRequestGivesTheBodyOfSuccessOnly) {
  std::string base =
      "http://127.0.0.1:" + test_support::TestServer("http-endpoint").Value("HTTP_PORT");
  std::string reply = RuvUtilities::PostRequestAsync(base + "/echo", R"({"a":1})");
  EXPECT_NE(reply.find(R"(\"a\":1)"), std::string::npos) << reply;
  EXPECT_NE(reply.find("application/json"), std::string::npos);
  EXPECT_EQ(RuvUtilities::PostRequestAsync(base + "/status/404", "{}"), "");
}

}  // namespace
}  // namespace host
