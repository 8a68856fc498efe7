// File, folder and network helpers: the answers callers build on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <deque>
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

// Checks the helpers for streams, folders, temporary names, disk space, network addresses and HTTP
// posts. Most of them answer bad input with an empty text, false or zero, and the tests pin down
// those values; a failed random generator is the case that must throw. Files live in a temporary
// folder, and the port and POST tests talk to a running test server. The choice of a LAN address
// is tested on a hand-built interface list, so it does not depend on the machine's network.
TEST(RuvUtilitiesFilesTest, StreamsFoldersAndNames) {
  std::istringstream stream("\xEF\xBB\xBFh\xC3\xA9llo");
  EXPECT_EQ(RuvUtilities::ReadAllString(&stream), "h\xC3\xA9llo");
  EXPECT_EQ(RuvUtilities::ReadAllString(nullptr), "");
  EXPECT_TRUE(RuvUtilities::ReadAllBytes(nullptr).empty());

  test_support::TempFolder folder;
  // Neither level exists yet, so the call has to create the parent as well.
  auto nested = folder.Path() / "a" / "b";
  EXPECT_TRUE(RuvUtilities::CreateDirectoryEx(nested.string()));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_FALSE(RuvUtilities::CreateDirectoryEx(""));

  std::filesystem::path temp = RuvUtilities::GetTempFile("", ".tmp");
  EXPECT_EQ(temp.parent_path(), std::filesystem::path(RuvUtilities::GetTempFolder()));
  // Eight generated characters plus the four of ".tmp".
  EXPECT_EQ(temp.filename().string().size(), 12u);
  // Only a name is handed out; creating the file is left to the caller.
  EXPECT_FALSE(std::filesystem::exists(temp));

  EXPECT_EQ(RuvUtilities::GetRuntimeDirectory("C:\\data\\rarozurid"), "C:/data/rarozurid");
}

// A generator that gives no bytes must not yield a name from whatever the buffer held.
TEST(RuvUtilitiesFilesTest, TempFileNameRefusesAFailedRandomGenerator) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Static because OpenSSL keeps the pointer rather than a copy. The callbacks that are not set
  // stay null.
  static RAND_METHOD failing{};
  // A result of 0 is how a RAND_METHOD reports failure; the buffer is left untouched.
  failing.bytes = [](unsigned char*, int) { return 0; };
  // The method is global to the process, so the working one is saved before the swap and put back
  // afterwards.
  const RAND_METHOD* working = RAND_get_rand_method();
  // ASSERT, because without the swap the next check would run against the working generator and
  // prove nothing.
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  EXPECT_THROW(RuvUtilities::GetTempFile("", ".tmp"), std::runtime_error);
  RAND_set_rand_method(working);
#pragma GCC diagnostic pop
  EXPECT_EQ(std::filesystem::path(RuvUtilities::GetTempFile("", ".tmp")).filename().string().size(),
            12u);
}

// A byte-order mark is honoured: it names the encoding the rest is read in, and is dropped.
TEST(RuvUtilitiesFilesTest, ReadAllStringHonoursTheByteOrderMark) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The s suffix keeps the zero bytes inside the literals; as plain C strings they would end at
  // the first one. The UTF-32 LE mark begins with the UTF-16 LE mark FF FE, so the longer one has
  // to be tried first. In the UTF-16 BE row D83D DE00 is a surrogate pair for U+1F600, four bytes
  // in UTF-8. A lone D83D becomes U+FFFD, and the "h" after it survives.
  for (const Case& c : {
           Case{"no mark", "h\xC3\xA9", "h\xC3\xA9"},
           Case{"UTF-8", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9"},
           Case{"UTF-16 LE", "\xFF\xFEh\0\xE9\0"s, "h\xC3\xA9"},
           Case{"UTF-16 BE", "\xFE\xFF\0h\0\xE9\xD8\x3D\xDE\x00"s, "h\xC3\xA9\xF0\x9F\x98\x80"},
           Case{"UTF-32 LE", "\xFF\xFE\0\0h\0\0\0"s, "h"},
           Case{"UTF-32 BE", "\0\0\xFE\xFF\0\0\0h"s, "h"},
           Case{"UTF-16 LE, broken surrogate", "\xFF\xFE\x3D\xD8h\0"s, "\xEF\xBF\xBDh"},
           Case{"mark only", "\xFF\xFE", ""},
       }) {
    std::istringstream stream(c.bytes);
    EXPECT_EQ(RuvUtilities::ReadAllString(&stream), c.text) << c.name;
  }
}

// An in-memory stream gives its whole content wherever it stands; other streams their rest.
TEST(RuvUtilitiesFilesTest, ReadAllBytesOfMemoryAndFileStreams) {
  test_support::TempFolder folder;
  auto path = folder.Path() / "blob.bin";
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // any case opens it.
  std::ofstream(path, std::ios::binary) << "abcdef";
  const std::vector<uint8_t> all = {'a', 'b', 'c', 'd', 'e', 'f'};
  struct Case {
    const char* name;
    // Each case opens its own stream, because reading moves the position and may set the
    // end-of-file flag.
    std::function<std::unique_ptr<std::istream>()> open;
    std::streamoff position;  // -1: the end
    std::vector<uint8_t> expected;
  };
  auto memory = [] { return std::make_unique<std::istringstream>("abcdef"); };
  // A stringstream is a different type from istringstream, so both must be recognised as
  // in-memory.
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
    // Reaching the end may leave the stream in a failed state together with eof, which is
    // accepted; failure without eof is not.
    EXPECT_TRUE(*stream || stream->eof()) << c.name << ": the stream stays usable";
  }
}

TEST(RuvUtilitiesFilesTest, FreeSpaceIsMeasuredAtThePath) {
  test_support::TempFolder folder;
  EXPECT_GT(RuvUtilities::GetHardDiskFreeSpace(folder.Path().string()), 0);
  // An empty or missing path gives 0, so a caller cannot tell it from a full disk.
  EXPECT_EQ(RuvUtilities::GetHardDiskFreeSpace(""), 0);
  EXPECT_EQ(RuvUtilities::GetHardDiskFreeSpace("/no/such/folder"), 0);
}

TEST(RuvUtilitiesFilesTest, PortsAndAddresses) {
  int port = test_support::TestServer("http-endpoint").Port("HTTP_PORT");
  EXPECT_TRUE(RuvUtilities::IsPortInUse(port));
  EXPECT_FALSE(RuvUtilities::IsPortInUse(1));
  // Never empty, even on a machine without a network: the loopback address is the last resort, as
  // LanAddressChoice shows.
  EXPECT_FALSE(RuvUtilities::GetLanIp(AF_INET).empty());
  EXPECT_FALSE(RuvUtilities::GetLanIp(AF_INET6).empty());
}

// A fake interface list, in the order getifaddrs would give it.
class Interfaces {
 public:
  // Both flags are needed for an interface to count; the table below has one interface with each
  // flag alone.
  static constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
  Interfaces& Add(const char* name, unsigned flags, const char* address) {
    Entry& e = entries_.emplace_back();
    e.name = name;
    // inet_pton returns 1 only for a valid IPv4 text, so anything else is tried as IPv6. With a
    // null address both families stay 0, which List turns into a null ifa_addr.
    if (address != nullptr && inet_pton(AF_INET, address, &e.v4.sin_addr) == 1) {
      e.v4.sin_family = AF_INET;
    } else if (address != nullptr) {
      e.v6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &e.v6.sin6_addr);
    }
    e.node.ifa_flags = flags;
    return *this;
  }
  // The pointers are set here and not in Add, because an Interfaces object is copied into its test
  // case and pointers set earlier would still lead into the old object. The list is valid only
  // while this object lives and stays unchanged.
  const ifaddrs* List() {
    for (size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      e.node.ifa_name = e.name.data();
      e.node.ifa_addr = e.v4.sin_family == AF_INET     ? reinterpret_cast<sockaddr*>(&e.v4)
                        : e.v6.sin6_family == AF_INET6 ? reinterpret_cast<sockaddr*>(&e.v6)
                                                       : nullptr;
      e.node.ifa_next = i + 1 < entries_.size() ? &entries_[i + 1].node : nullptr;
    }
    // An empty list is a null pointer, as with getifaddrs.
    return entries_.empty() ? nullptr : &entries_[0].node;
  }

 private:
  struct Entry {
    std::string name;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    ifaddrs node{};
  };
  std::deque<Entry> entries_;
};

TEST(RuvUtilitiesFilesTest, LanAddressChoice) {
  constexpr unsigned kUp = Interfaces::kUp;
  struct Case {
    const char* name;
    Interfaces interfaces;
    int family;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"first usable IPv4",
                   Interfaces()
                       .Add("lo", kUp | IFF_LOOPBACK, "127.0.0.1")
                       .Add("eth0", kUp, "192.168.1.5")
                       .Add("eth1", kUp, "10.0.0.5"),
                   AF_INET, "192.168.1.5"});
  // One interface for each reason to be skipped, with the only usable one last. The VirtualBox
  // entry has ordinary flags and a normal address, so only its name can rule it out.
  cases.push_back({"down, no link, point-to-point and virtual are skipped",
                   Interfaces()
                       .Add("eth0", IFF_RUNNING, "192.168.1.1")
                       .Add("eth1", IFF_UP, "192.168.1.2")
                       .Add("ppp0", kUp | IFF_POINTOPOINT, "192.168.1.3")
                       .Add("VirtualBox Host-Only", kUp, "192.168.1.4")
                       .Add("noaddr", kUp, nullptr)
                       .Add("eth2", kUp, "192.168.1.6"),
                   AF_INET, "192.168.1.6"});
  cases.push_back(
      {"no IPv4 at all", Interfaces().Add("eth0", kUp, "2001:db8::5"), AF_INET, "127.0.0.1"});
  // A link-local IPv6 address is used when nothing better exists, and the first one found wins.
  cases.push_back({"only link-local IPv6",
                   Interfaces().Add("eth0", kUp, "fe80::1").Add("eth1", kUp, "fe80::2"), AF_INET6,
                   "fe80::1"});
  // The search must not stop at the link-local address, since a global one later in the list is
  // preferred.
  cases.push_back({"global IPv6 after a link-local one",
                   Interfaces().Add("eth0", kUp, "fe80::1").Add("eth1", kUp, "2001:db8::7"),
                   AF_INET6, "2001:db8::7"});
  cases.push_back(
      {"no IPv6 at all", Interfaces().Add("eth0", kUp, "192.168.1.5"), AF_INET6, "::1"});
  cases.push_back({"no interfaces", Interfaces(), AF_INET6, "::1"});
  // Not const, because List writes the links into the entries.
  for (Case& c : cases) {
    EXPECT_EQ(RuvUtilities::GetLanIp(c.family, c.interfaces.List()), c.expected) << c.name;
  }
}

TEST(RuvUtilitiesFilesTest, PostRequestGivesTheBodyOfSuccessOnly) {
  std::string base =
      "http://127.0.0.1:" + test_support::TestServer("http-endpoint").Value("HTTP_PORT");
  // Despite its name the call returns the finished reply, not a future.
  std::string reply = RuvUtilities::PostRequestAsync(base + "/echo", R"({"a":1})");
  // The raw literal includes the backslashes: the server returns the posted body as a quoted
  // string inside its own reply.
  EXPECT_NE(reply.find(R"(\"a\":1)"), std::string::npos) << reply;
  EXPECT_NE(reply.find("application/json"), std::string::npos);
  // An error status gives the same empty text as a success with an empty body.
  EXPECT_EQ(RuvUtilities::PostRequestAsync(base + "/status/404", "{}"), "");
}

}  // namespace
}  // namespace host
