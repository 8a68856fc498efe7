#include "bench/backup_bench/rclone_peer.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace backup_bench {

namespace {

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

RclonePeer::RclonePeer(const std::filesystem::path& folder, const S3Target& s3, int transfers)
    : config_(folder / "rclone.conf"), bucket_(s3.bucket), transfers_(transfers) {
  if (std::system("rclone version >/dev/null 2>&1") != 0)
    throw std::runtime_error("rclone is not installed (Debian package rclone)");
  std::filesystem::create_directories(folder);
  std::ofstream(config_) << "[bench-local]\n"
                            "type = local\n"
                            "\n"
                            "[bench-s3]\n"
                            "type = s3\n"
                            "provider = Other\n"
                            "env_auth = false\n"
                         << "access_key_id = " << s3.access_key << "\n"
                         << "secret_access_key = " << s3.secret_key << "\n"
                         << "endpoint = " << s3.url << "\n"
                         << "region = us-east-1\n"
                            "force_path_style = true\n"
                            "no_check_bucket = true\n";
}

double RclonePeer::CopyToLocal(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
  std::filesystem::create_directories(target);
  return Copy(source, "bench-local:" + target.string());
}

double RclonePeer::CopyToS3(const std::filesystem::path& source, const std::string& prefix) {
  return Copy(source, "bench-s3:" + bucket_ + "/" + prefix);
}

double RclonePeer::Copy(const std::filesystem::path& source, const std::string& destination) {
  // A CA bundle named for the AWS SDKs makes rclone's S3 remote refuse to start; s3rver is plain
  // HTTP anyway.
  std::string command = "env -u AWS_CA_BUNDLE rclone --config " + ShellQuoted(config_.string()) +
                        " copy --transfers " + std::to_string(transfers_) + " " +
                        ShellQuoted(source.string()) + " " + ShellQuoted(destination) + " >" +
                        ShellQuoted(config_.string() + ".log") + " 2>&1";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::ifstream log(config_.string() + ".log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.size() > 1500)
      text = text.substr(text.size() - 1500);
    throw std::runtime_error("rclone copy to " + destination + " failed:\n" + text);
  }
  return seconds;
}

}  // namespace backup_bench
