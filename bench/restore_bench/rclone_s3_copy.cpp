#include "bench/restore_bench/rclone_s3_copy.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace restore_bench {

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

double RcloneCopyToS3(const std::filesystem::path& work, const backup_bench::S3Target& s3,
                      const std::filesystem::path& source, const std::string& prefix,
                      int transfers) {
  if (std::system("rclone version >/dev/null 2>&1") != 0)
    throw std::runtime_error("rclone is not installed (Debian package rclone)");
  std::filesystem::create_directories(work);
  const std::filesystem::path config = work / "rclone.conf";
  const std::filesystem::path log = work / "rclone.log";
  std::ofstream(config) << "[bench-s3]\n"
                           "type = s3\n"
                           "provider = Other\n"
                           "env_auth = false\n"
                        << "access_key_id = " << s3.access_key << "\n"
                        << "secret_access_key = " << s3.secret_key << "\n"
                        << "endpoint = " << s3.url << "\n"
                        << "region = us-east-1\n"
                           "force_path_style = true\n"
                           "no_check_bucket = true\n";
  const std::string destination = "bench-s3:" + s3.bucket + "/" + prefix;
  // A CA bundle named for the AWS SDKs makes rclone's S3 remote refuse to start; s3rver is plain
  // HTTP anyway.
  const std::string command = "env -u AWS_CA_BUNDLE rclone --config " +
                              ShellQuoted(config.string()) + " copy --transfers " +
                              std::to_string(transfers) + " " + ShellQuoted(source.string()) + " " +
                              ShellQuoted(destination) + " >" + ShellQuoted(log.string()) + " 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 1500)
      text = text.substr(text.size() - 1500);
    throw std::runtime_error("rclone copy to " + destination + " failed:\n" + text);
  }
  return seconds;
}

}  // namespace restore_bench
