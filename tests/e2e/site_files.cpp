/*
 * Supplies whole-server tests with a port number picked by the kernel, a logging configuration
 * derived from the embedded one, and file contents as text. The functions share no state and can
 * be called in any order.
 */
#include "tests/e2e/site_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/embedded_resources.h"

namespace e2e {

// Binding to port 0 lets the kernel choose. The socket is closed before returning, so the number
// is not reserved; 0 means that binding failed.
int SiteFiles::FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string SiteFiles::LoggingConfiguration() {
  std::string_view text =
      host::EmbeddedResources::Find("RarOzurid.Resources.ConfigFiles.logging.json").value_or("");
  // The parser gets the text without its three-byte UTF-8 mark. A missing resource leaves empty
  // text, on which the parse throws.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  nlohmann::json configuration = nlohmann::json::parse(text);
  for (nlohmann::json& rule : configuration["spdlog"]["rules"]) {
    if (rule["logger"] == "SysLogger")
      rule["minLevel"] = "Debug";
  }
  return configuration.dump(2);
}

std::string SiteFiles::ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace e2e
