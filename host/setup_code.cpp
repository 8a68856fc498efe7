/*
 * Creates, compares and stores the set-up code, and holds the current one for the whole process.
 * Generating, writing the file and installing are separate steps: Install only records the path,
 * which Retire later uses to delete the file. One mutex guards the current code and its path
 * together.
 */
#include "host/setup_code.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace host {
namespace {

// No 0/O or 1/I: the code is read off a console and typed.
constexpr std::string_view kDigits = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr size_t kGroup = 4;

std::mutex current_lock;
std::shared_ptr<const SetupCode> current_code;
std::string current_path;

// Applied to both sides of a comparison, so separators and ASCII case do not matter. Other
// characters stay and make the match fail.
std::string Normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t')
      continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

}  // namespace

SetupCode SetupCode::Generate() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes available");
  // 128 bits in 5-bit digits: 26 digits, the last holding the 3 bits left over.
  std::string digits;
  uint32_t buffer = 0;
  int bits = 0;
  // Older bits may fall off the top of the buffer; at most the lowest 12 are still needed, four
  // left over plus eight new.
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      digits += kDigits[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // 25 digits use 125 bits. The last 3 are shifted up by two places to fill a digit.
  if (bits > 0)
    digits += kDigits[(buffer << (5 - bits)) & 31];
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % kGroup == 0)
      text += '-';
    text += digits[i];
  }
  return SetupCode(text);
}

bool SetupCode::Matches(std::string_view typed) const {
  const std::string expected = Normalised(text_);
  const std::string given = Normalised(typed);
  // CRYPTO_memcmp needs equal lengths. Leaving early reveals only the length, which is the same
  // for every generated code.
  if (given.size() != expected.size())
    return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string SetupCode::FilePathBeside(const std::string& settings_path) {
  return (std::filesystem::path(settings_path).parent_path() / "setup-code.txt").string();
}

void SetupCode::WriteFile(const std::string& path) const {
  std::error_code ec;
  // An error here is ignored because O_EXCL makes the open below fail if anything is still at the
  // path.
  std::filesystem::remove(path, ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot create '" + path + "': " + std::strerror(errno));
  const std::string line = text_ + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // fsync stands first so that it runs even after a short write; either failure makes the call
  // throw.
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  if (!written)
    throw std::runtime_error("Cannot write '" + path + "'");
}

void SetupCode::Install(std::shared_ptr<const SetupCode> code, std::string path) {
  std::lock_guard hold(current_lock);
  current_code = std::move(code);
  current_path = std::move(path);
}

std::shared_ptr<const SetupCode> SetupCode::Current() {
  std::lock_guard hold(current_lock);
  // The caller shares ownership, so the code it holds stays valid after Retire.
  return current_code;
}

void SetupCode::Retire() {
  std::lock_guard hold(current_lock);
  current_code.reset();
  if (!current_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(current_path, ec);
  }
  // With the path cleared, a second Retire deletes nothing.
  current_path.clear();
}

}  // namespace host
