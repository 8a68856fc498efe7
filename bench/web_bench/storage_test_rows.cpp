// storage_test_{local,smb,s3,azure}_ms: the p99 of 20 storage tests of the setup wizard's
// storage step (a provider made, a small blob written and deleted) against the test rig's own
// servers, started here under the scratch folder; budget 200 ms each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/web_bench/bench_rows.h"
#include "globals/ruv_globals_storage.h"
#include "host/storage_options.h"

namespace web_bench {
namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 20;
constexpr double kBudgetMs = 200;

// One test server while it lives.
class RigServer {
 public:
  // Starts the server through the rig's script, then reads the settings that the script left in
  // the env file under the state folder. A missing file gives no values, so it ends in the same
  // exception as a missing READY entry.
  RigServer(std::string name, fs::path state) : name_(std::move(name)), state_(std::move(state)) {
    fs::create_directories(state_);
    Run("start");
    std::ifstream in(state_ / name_ / "env");
    for (std::string line; std::getline(in, line);) {
      // Splits at the first equals sign only, so a value may contain more of them, as connection
      // strings do: KEY=a=b gives the value a=b. Lines without one are skipped.
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (values_.count("READY") == 0)
      throw std::runtime_error("test server " + name_ + " did not start");
  }
  ~RigServer() {
    std::string command = std::string(RAROZURID_SOURCE_DIR) + "/tests/servers/run " + name_ +
                          " stop " + state_.string() + " >/dev/null 2>&1";
    // A failed stop is printed rather than thrown, because an exception leaving a destructor would
    // end the program.
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "test server %s did not stop\n", name_.c_str());
  }
  // Throws std::out_of_range when the rig did not supply the key.
  const std::string& Value(const std::string& key) const { return values_.at(key); }

 private:
  // Only standard output is discarded; what the script writes to standard error still reaches the
  // terminal and explains a failed start.
  void Run(const std::string& action) {
    std::string command = std::string(RAROZURID_SOURCE_DIR) + "/tests/servers/run " + name_ + " " +
                          action + " " + state_.string() + " >/dev/null";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("test server " + name_ + " " + action + " failed");
  }

  std::string name_;
  fs::path state_;
  std::map<std::string, std::string> values_;
};

// The options are taken by value because the test wants a pointer to a modifiable object. The
// calls of one row share this copy, and the caller's options stay untouched.
double P99Milliseconds(host::StorageOptions options) {
  std::vector<double> times;
  for (int i = 0; i < kCalls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    host::RuvGlobalsStorage::TestStorageProviderAsync(&options);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // The index below needs ascending order. For 20 times it is 0.99 * 19 + 0.5 = 19.31, cut to 19,
  // the last element.
  std::sort(times.begin(), times.end());
  // The 99th percentile of 20 is the slowest call.
  return times[static_cast<size_t>(0.99 * (times.size() - 1) + 0.5)];
}

void AddRow(BenchRun& run, const std::string& name, const host::StorageOptions& options) {
  const double p99 = P99Milliseconds(options);
  std::printf("storage test %s: p99 %.1f ms of %d calls\n", name.c_str(), p99, kCalls);
  // Output to a pipe or file is buffered, so without the flush a finished row would not show until
  // much later.
  std::fflush(stdout);
  run.rows.push_back({"storage_test_" + name + "_ms", p99, kBudgetMs, "ms", true});
}

// The scratch folder is its creator's alone; smbd serves its share as the rig's own user, who
// must reach it.
class ServersFolder {
 public:
  ServersFolder()
      : path_(fs::temp_directory_path() / ("web_bench-servers-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
    // Sets the mode explicitly, whatever the umask left: full access for the owner, reading and
    // entering for everyone else.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~ServersFolder() {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, so files that can't be removed
    // are left behind without disturbing the shutdown.
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// The folder is declared first and so destroyed last, after the servers that keep their state in
// it. Each server lives in its own block and is stopped before the next one starts, so it doesn't
// slow down the other rows.
void RunStorageTestRows(BenchRun& run) {
  ServersFolder folder;
  const fs::path& servers = folder.Path();
  {
    host::StorageOptions options;
    options.Method = host::StorageMethod::Local;
    options.LocalStorageOption = host::LocalProviderOptions{(run.folder / "local-data").string()};
    // The base path is created up front, so the timed calls find it in place.
    fs::create_directories(options.LocalStorageOption->BasePath);
    AddRow(run, "local", options);
  }
  {
    RigServer samba("samba", servers);
    host::StorageOptions options;
    options.Method = host::StorageMethod::SharedFolder;
    // Builds the address as host, port and share in one string: host h, port 1445 and share data
    // give h:1445\data.
    options.SMBStorageOption = host::SMBProviderOptions{
        samba.Value("HOST") + ":" + samba.Value("PORT") + "\\" + samba.Value("SHARE"),
        samba.Value("USER"), samba.Value("PASSWORD")};
    AddRow(run, "smb", options);
  }
  {
    RigServer s3("s3rver", servers);
    host::StorageOptions options;
    options.Method = host::StorageMethod::AmazonS3;
    host::AmazonProviderOptions amazon;
    amazon.ServiceUrl = s3.Value("URL");
    amazon.Bucket = s3.Value("BUCKET");
    amazon.AccessKey = s3.Value("ACCESS_KEY");
    amazon.SecretKey = s3.Value("SECRET_KEY");
    options.AWSStorageOption = amazon;
    AddRow(run, "s3", options);
  }
  {
    RigServer azurite("azurite", servers);
    host::StorageOptions options;
    options.Method = host::StorageMethod::AzureStorage;
    options.AzureStorageOption = host::AzureProviderOptions{"", azurite.Value("CONNECTION_STRING")};
    AddRow(run, "azure", options);
  }
}

}  // namespace web_bench
