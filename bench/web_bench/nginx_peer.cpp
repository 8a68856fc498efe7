/*
 * Runs nginx as a comparison server for as long as an NginxPeer object lives. The constructor
 * takes a free loopback port, writes a complete configuration for it under the given folder,
 * starts the child and then polls the port until a connection succeeds. A caller that gets an
 * object back can therefore send requests at once. If nginx exits early or stays silent, the
 * exception carries what it wrote to its output and error log.
 */
#include "bench/web_bench/nginx_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace web_bench {
namespace {

// A completed TCP connect is enough to count as started, because the kernel completes it once
// nginx is listening. No request is sent.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The port field stays 0 from the zeroed address, which makes bind choose an unused port;
// getsockname then writes the chosen number back into the same structure. The socket is closed
// before the return so that the caller's own server can bind the port.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

NginxPeer::NginxPeer(const std::filesystem::path& folder, const std::filesystem::path& root,
                     const std::vector<int>& cpus)
    : port_(FreeLoopbackPort()) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const std::string dir = folder.string();
  std::ofstream conf(folder / "nginx.conf");
  // As root its workers would run as nobody, who cannot enter the private scratch folder.
  if (::geteuid() == 0)
    conf << "user root;\n";
  conf << "worker_processes " << cpus.size() << ";\n"
       << "daemon off;\n"
       << "pid " << dir << "/nginx.pid;\n"
       << "error_log " << dir << "/error.log warn;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  types { application/javascript js; }\n"
       << "  default_type application/octet-stream;\n"
       // Stock settings but for the access log, which our server does not keep either.
       << "  access_log off;\n"
       << "  sendfile on;\n"
       << "  client_body_temp_path " << dir << "/client_body;\n"
       << "  proxy_temp_path " << dir << "/proxy;\n"
       << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
       << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
       << "  scgi_temp_path " << dir << "/scgi;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << ";\n"
       << "    root " << root.string() << ";\n"
       << "    gzip_static on;\n"
       << "    gzip_vary on;\n"
       << "    add_header Cache-Control no-cache;\n"
       << "  }\n"
       << "}\n";
  // Closing flushes the stream. Without it nginx could start on an empty or cut-off configuration.
  conf.close();
  // The -e option names the error log for messages written before the configuration has been read,
  // so a mistake in the configuration also ends up in the text thrown below.
  child_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{"nginx", "-e", dir + "/error.log",
                                                              "-p", dir, "-c", dir + "/nginx.conf"},
                                     folder / "nginx.out", cpus);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Checking the child as well as the clock ends the wait soon after nginx exits, instead of using
  // up the full 10 s.
  while (!Accepts(port_)) {
    if (!child_->Running() || std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("nginx did not start:\n" + ReadText(folder / "nginx.out") +
                               ReadText(folder / "error.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace web_bench
