/*
 * Gathers the operating-system side of the utilities: paths and temporary names, whole-stream
 * reading, free space, listening ports, the LAN address and a JSON POST. The methods keep no state
 * between calls, and most report failure through an empty string, false or 0 rather than an
 * exception. Text decoding and random name generation are the parts that throw on their own
 * account. The address lookup is split in two, so that the choice of address works on an interface
 * list handed in, while the outer overload obtains and frees that list.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/statvfs.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "host/http_client.h"
#include "host/proxy_helper.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// True when /proc lists a TCP socket in LISTEN state (0A) on the port, for IPv4 or IPv6.
bool ListedAsListening(const char* table, int32_t port) {
  // A table that cannot be opened yields no lines, so the port counts as not listed there.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The local field is the address and port in hexadecimal, such as 0100007F:1F90. The part
    // after the last colon is the port: 1F90 is 8080.
    auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A")
      continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

// Bytes of a Unicode encoding as UTF-8; what does not decode becomes U+FFFD.
std::string ToUtf8(const std::string& bytes, const char* encoding) {
  if (bytes.empty())
    return {};
  UErrorCode status = U_ZERO_ERROR;
  // The first call has no target buffer and only measures. ICU then reports a buffer overflow
  // together with the needed size, so that one error is the expected result here.
  int32_t size = ucnv_convert("UTF-8", encoding, nullptr, 0, bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    throw std::runtime_error(std::string("Cannot read the text as ") + encoding);
  std::string text(static_cast<size_t>(size), '\0');
  status = U_ZERO_ERROR;
  // The buffer holds exactly the measured size, with no room for a terminating NUL. ICU reports
  // that as a warning, which U_FAILURE does not count.
  ucnv_convert("UTF-8", encoding, text.data(), size, bytes.data(),
               static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("Cannot read the text as ") + encoding);
  return text;
}

}  // namespace

std::string RuvUtilities::GetCurrentFolder() {
  std::error_code ec;
  // The link names the running executable, so the result does not depend on the working directory.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return "";
  return exe.parent_path().string();
}

std::vector<uint8_t> RuvUtilities::ReadAllBytes(std::istream* stream) {
  if (stream == nullptr)
    return {};
  // An in-memory stream gives all it holds, whatever has been read from it already.
  if (auto* memory = dynamic_cast<std::stringbuf*>(stream->rdbuf())) {
    std::string content = memory->str();
    return std::vector<uint8_t>(content.begin(), content.end());
  }
  // Other streams are read from their current position to the end, which consumes them.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(*stream),
                              std::istreambuf_iterator<char>());
}

std::string RuvUtilities::ReadAllString(std::istream* stream) {
  if (stream == nullptr)
    return "";
  std::string text(std::istreambuf_iterator<char>(*stream), {});
  // The mark names the encoding; without one the text is UTF-8. UTF-32 LE before UTF-16 LE:
  // its mark begins with the other's.
  static const std::pair<std::string_view, const char*> marks[] = {
      {std::string_view("\xFF\xFE\0\0", 4), "UTF-32LE"},
      {std::string_view("\0\0\xFE\xFF", 4), "UTF-32BE"},
      {"\xEF\xBB\xBF", nullptr},
      {"\xFF\xFE", "UTF-16LE"},
      {"\xFE\xFF", "UTF-16BE"},
  };
  for (const auto& [mark, encoding] : marks) {
    if (!text.starts_with(mark))
      continue;
    // The mark is dropped before conversion, so it does not reach the result as a U+FEFF
    // character.
    text.erase(0, mark.size());
    return encoding == nullptr ? text : ToUtf8(text, encoding);
  }
  return text;
}

bool RuvUtilities::CreateDirectoryEx(const std::string& path) {
  if (path.empty())
    return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories returns false for a folder that already exists, so success is judged by the
  // error code and by what is at the path afterwards.
  return !ec && fs::is_directory(path, ec);
}

std::string RuvUtilities::GetTempFolder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec) / "RarOzurid";
  fs::create_directories(folder, ec);
  return folder.string();
}

// Only builds a path and creates no file. The extension is appended as given, so it must bring its
// own dot; an empty folder selects the shared temporary one.
std::string RuvUtilities::GetTempFile(const std::string& folder, const std::string& extension) {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes available for a temporary file name");
  // Four bytes give eight hex digits, and the ninth place is for the NUL that snprintf writes.
  char name[9];
  std::snprintf(name, sizeof name, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return (fs::path(folder.empty() ? GetTempFolder() : folder) / (name + extension)).string();
}

std::string RuvUtilities::GetRuntimeDirectory(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A result of 0 can mean a full disk, an empty path or a failed query; callers cannot tell these
// apart.
int64_t RuvUtilities::GetHardDiskFreeSpace(const std::string& path) {
  // Measured where the data goes: a drive-letter lookup would always give 0 here.
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0)
    return 0;
  return static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
}

bool RuvUtilities::IsPortInUse(int32_t port) {
  return ListedAsListening("/proc/net/tcp", port) || ListedAsListening("/proc/net/tcp6", port);
}

std::string RuvUtilities::GetLanIp(int address_family) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    list = nullptr;
  // The address is copied into a string before the list is freed, so nothing returned points into
  // the list.
  std::string address = GetLanIp(address_family, list);
  if (list != nullptr)
    freeifaddrs(list);
  return address;
}

// The first usable IPv4 address wins at once. For IPv6 a link-local address is only remembered,
// and is returned when no interface offers a wider one. With no match, or a null list, the
// loopback address of the family is the answer.
std::string RuvUtilities::GetLanIp(int address_family, const ifaddrs* interfaces) {
  std::string link_local;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != address_family)
      continue;
    std::string name = i->ifa_name != nullptr ? i->ifa_name : "";
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // Up means operationally up: configured up and with a working link.
    bool up = (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_RUNNING) != 0;
    if ((i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0 || !up ||
        name.find("virtual") != std::string::npos) {
      continue;
    }
    char text[INET6_ADDRSTRLEN] = {0};
    if (address_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                sizeof text);
      return text;
    }
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    if (!IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr))
      return text;
    // Keeps the first link-local address; later ones do not replace it.
    if (link_local.empty())
      link_local = text;
  }
  if (!link_local.empty())
    return link_local;
  return address_family == AF_INET6 ? "::1" : "127.0.0.1";
}

// Sends on the calling thread and returns once the response is there. Any status outside 200 to
// 299 gives an empty string, the same as a successful response without a body.
std::string RuvUtilities::PostRequestAsync(const std::string& url, const std::string& json_body) {
  std::string proxy;
  // Options may not be set yet; the request then goes to the handler with an empty proxy string.
  if (RuvGlobals::Options && RuvGlobals::Options->AppOption()) {
    proxy = RuvGlobals::Options->AppOption()->Proxy.value_or("");
  }
  auto client = ProxyHelper::CreateHttpClientHandler(proxy);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = json_body;
  HttpResponse response = client->Send(request);
  return response.status >= 200 && response.status <= 299 ? response.body : "";
}

}  // namespace host
