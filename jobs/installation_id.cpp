#include "jobs/installation_id.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "host/ruv_utilities.h"

namespace jobs {
namespace {

namespace fs = std::filesystem;

bool IsIdentifier(const std::string& text) {
  if (text.size() != 32)
    return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c))
      return false;
  return true;
}

std::string NewIdentifier() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The random generator gave no bytes for the installation id.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::optional<std::string> ReadIdentifier(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string id = text.str();
  if (!IsIdentifier(id))
    return std::nullopt;
  return id;
}

[[noreturn]] void ThrowErrno(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// The whole identifier in a file of its own, so that no reader ever sees half of it.
fs::path WriteTemporary(const fs::path& folder, const std::string& id) {
  std::string pattern = (folder / ".hwid.conf.XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd < 0)
    ThrowErrno("Cannot create", pattern);
  bool written = write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
  bool closed = close(fd) == 0;
  if (!written || !closed) {
    unlink(pattern.c_str());
    ThrowErrno("Cannot write", pattern);
  }
  return pattern;
}

}  // namespace

InstallationId::InstallationId()
    : InstallationId(fs::path(host::RuvUtilities::GetCurrentFolder())) {}

InstallationId::InstallationId(fs::path base_folder)
    : conf_folder_(std::move(base_folder) / "conf") {}

std::string InstallationId::Get() const {
  if (std::optional<std::string> id = ReadIdentifier(Path()))
    return *id;
  fs::create_directories(conf_folder_);
  const std::string id = NewIdentifier();
  const fs::path temporary = WriteTemporary(conf_folder_, id);
  // link() never replaces: of two first uses the earlier file wins and both read it.
  if (link(temporary.c_str(), Path().c_str()) == 0) {
    unlink(temporary.c_str());
    return id;
  }
  const int link_error = errno;
  if (link_error == EEXIST) {
    if (std::optional<std::string> kept = ReadIdentifier(Path())) {
      unlink(temporary.c_str());
      return *kept;
    }
    // What is there holds no identifier: replace it.
    if (rename(temporary.c_str(), Path().c_str()) == 0)
      return id;
  }
  unlink(temporary.c_str());
  errno = link_error;
  ThrowErrno("Cannot create", Path());
}

}  // namespace jobs
