// The storage providers beside rclone on the same servers, in one run: one large object and many
// small ones, up to and down from a local folder, an SMB share (Samba), S3 (s3rver) and Azure
// Blob (azurite). The servers are the test rig's own (tests/servers/run), started and stopped
// here. Every case runs as a child process, ours (this program again) and rclone alike, timed
// from start to exit; its peak RSS comes from wait4. Downloads are compared byte for byte with
// the sources. Everything lives in one temporary folder that is removed at the end. However the
// run ends, also by a signal, a watcher stops the servers and removes that folder, and the
// children die with this process.
//
// Environment: STORAGE_BENCH_MIB (size of the large object, 1024), STORAGE_BENCH_OBJECTS (count
// of 100 KiB objects, 10000), STORAGE_BENCH_THREADS (parallel transfers, ours and rclone's, 8),
// STORAGE_BENCH_REPEAT (runs of every case, the best one counts, 3), STORAGE_BENCH_BACKENDS
// (comma-separated subset of local,smb,s3,azure). Each run writes names of its own, as rclone
// skips a copy whose target already matches.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/exit_guard.h"
#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/SMB/smb_storage_provider.h"

namespace {
namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

constexpr const char* kContainer = "rarozurid";
constexpr int64_t kObjectBytes = 100 * 1024;
// The test server of each back end that needs one.
const std::map<std::string, std::string> kServers = {
    {"smb", "samba"}, {"s3", "s3rver"}, {"azure", "azurite"}};

// An unset or empty variable gives the fallback. Otherwise the whole text must be a number above
// zero: "8" passes, "8x" and "0" throw.
int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0')
    return fallback;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value <= 0)
    throw std::runtime_error(std::string(name) + " must be a positive number");
  return value;
}

// Splits at the first '=' only, so values that contain '=' themselves, such as base64 keys and
// connection strings, stay whole. Lines without '=' are skipped, and a file that cannot be opened
// gives an empty map, which Server notices by the missing READY.
Values ReadEnvFile(const fs::path& path) {
  Values values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Index 7 gives "o00007.bin". The parent names the sources and checks the downloads with this
// function and the child builds its paths with it, so both sides must keep the same format.
std::string ObjectName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "o%05d.bin", index);
  return name;
}

// ---- ours, in the child process -------------------------------------------------------------

// The provider the way the product makes it, from what the server published.
std::unique_ptr<storage::IStorageProvider> MakeProvider(const std::string& backend,
                                                        const Values& v) {
  if (backend == "local") {
    host::LocalProviderOptions options;
    options.BasePath = v.at("BASE");
    return std::make_unique<storage::LocalStorageProvider>(&options);
  }
  if (backend == "smb") {
    // The provider keeps a pointer to its options, so it owns them here.
    struct Owned : storage::SMBStorageProvider {
      // The base is constructed first, from o.get(), and only then does the pointer move into the
      // member. The move leaves the options object at the same address, so the base's pointer
      // stays valid.
      explicit Owned(std::unique_ptr<host::SMBProviderOptions> o)
          : storage::SMBStorageProvider(o.get()), options(std::move(o)) {}
      std::unique_ptr<host::SMBProviderOptions> options;
    };
    auto options = std::make_unique<host::SMBProviderOptions>();
    // Node takes the form host:port\share.
    options->Node = v.at("HOST") + ":" + v.at("PORT") + "\\" + v.at("SHARE");
    options->User = v.at("USER");
    options->Password = v.at("PASSWORD");
    return std::make_unique<Owned>(std::move(options));
  }
  if (backend == "s3") {
    host::AmazonProviderOptions options;
    options.ServiceUrl = v.at("URL");
    options.Bucket = v.at("BUCKET");
    options.AccessKey = v.at("ACCESS_KEY");
    options.SecretKey = v.at("SECRET_KEY");
    return std::make_unique<storage::AmazonStorageProvider>(options);
  }
  if (backend == "azure") {
    host::AzureProviderOptions options;
    options.ConnectionString = v.at("CONNECTION_STRING");
    return std::make_unique<storage::AzureStorageProvider>(options);
  }
  throw std::runtime_error("unknown backend " + backend);
}

// count items over `threads` workers, each with a provider of its own, as the backup jobs that
// run side by side each make theirs.
void Parallel(const std::string& backend, const Values& values, int count, int threads,
              const std::function<void(storage::IStorageProvider&, int)>& work) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_lock;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      try {
        auto provider = MakeProvider(backend, values);
        // Claiming an index by next++ gives each item to exactly one worker, and fast workers
        // simply take more. After a failure the others finish the item in hand and stop at the
        // next check.
        for (int i = next++; i < count && !failed; i = next++)
          work(*provider, i);
        provider->Dispose();
      } catch (...) {
        // An exception that leaves a thread function would end the process, so it is carried to
        // the caller instead. Only the first one is kept; later ones are often just its
        // consequences.
        std::lock_guard lock(failure_lock);
        if (!failure)
          failure = std::current_exception();
        failed = true;
      }
    });
  }
  // All workers are joined before failure is read, so that read needs no lock, and the locals the
  // threads captured by reference outlive them.
  for (auto& worker : workers)
    worker.join();
  if (failure)
    std::rethrow_exception(failure);
}

// storage_bench --ours BACKEND OP ENV_FILE LOCAL_PATH COUNT THREADS PREFIX
int RunOurs(char** argv) {
  // The indexes rely on main having checked for exactly nine arguments, and their order must match
  // the command that RunBackend's ours builds.
  std::string backend = argv[2], op = argv[3];
  Values values = ReadEnvFile(argv[4]);
  std::string local = argv[5];
  int count = std::atoi(argv[6]), threads = std::atoi(argv[7]);
  std::string prefix = argv[8], big = prefix + "/big.bin";
  if (op == "put1" || op == "get1") {
    auto provider = MakeProvider(backend, values);
    // A false result becomes exit code 1, which RunChild in the parent turns into an exception, so
    // a failed transfer never yields a time.
    bool done = op == "put1" ? provider->SaveBlobFileAsync(kContainer, big, local)
                             : provider->GetBlobFileAsync(kContainer, big, local);
    provider->Dispose();
    return done ? 0 : 1;
  }
  if (op == "putN" || op == "getN") {
    // Here local is a folder with one file per object, while for put1 and get1 it is the file
    // itself.
    Parallel(backend, values, count, threads, [&](storage::IStorageProvider& provider, int i) {
      std::string blob = prefix + "/many/" + ObjectName(i), file = local + "/" + ObjectName(i);
      bool done = op == "putN" ? provider.SaveBlobFileAsync(kContainer, blob, file)
                               : provider.GetBlobFileAsync(kContainer, blob, file);
      // Parallel sees only exceptions as failures, so a false result has to be thrown to stop the
      // other workers and fail the child.
      if (!done)
        throw std::runtime_error("transfer of " + blob + " reported failure");
    });
    return 0;
  }
  throw std::runtime_error("unknown operation " + op);
}

// ---- the parent: servers, sources, children, results ---------------------------------------

// One test server for the length of one backend's cases, its state under the work folder.
class Server {
 public:
  Server(std::string name, fs::path state) : name_(std::move(name)), state_(std::move(state)) {
    fs::create_directories(state_);
    Run("start");
    // The start action leaves the server's address and credentials in this file; the child later
    // reads the same file to make its provider.
    values_ = ReadEnvFile(EnvFile());
    if (values_.count("READY") == 0)
      throw std::runtime_error("test server " + name_ + " did not start");
  }
  ~Server() {
    try {
      Run("stop");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  // For S3 this is <work>/s3/servers/s3rver/env. The child gets this path on its command line.
  fs::path EnvFile() const { return state_ / name_ / "env"; }
  const std::string& Value(const std::string& key) const { return values_.at(key); }

 private:
  // std::system waits for the script to return, so the constructor can read the env file right
  // after "start". Only stdout is dropped; the script's error messages still appear.
  void Run(const std::string& action) {
    std::string command = std::string(RAROZURID_SOURCE_DIR) + "/tests/servers/run " + name_ + " " +
                          action + " " + state_.string() + " >/dev/null";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("test server " + name_ + " " + action + " failed");
  }
  std::string name_;
  fs::path state_;
  Values values_;
};

// Wall time from just before the fork until the child is reaped, so process start, connecting and
// shutdown count for both sides alike.
struct Measured {
  double seconds;
  double peak_rss_mib;
};

// Runs the command to its end; its output goes to log and is shown when it fails.
Measured RunChild(const std::vector<std::string>& command, const fs::path& log) {
  std::vector<char*> argv;
  // The pointers lead into command's own strings, which outlive the exec. execvp wants non-const
  // pointers, hence the cast.
  for (const auto& arg : command)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Truncated for each child, so the log shown after a failure holds that child's output alone.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    // The S3 SDK of rclone refuses a custom CA bundle with its own transport; loopback is plain
    // HTTP.
    ::unsetenv("AWS_CA_BUNDLE");
    ::execvp(argv[0], argv.data());
    // stderr already points to the log here, so a program that cannot be started shows its reason
    // in the parent's error. _exit then skips the parent's exit handlers and stdio buffers, which
    // the fork duplicated.
    std::perror("exec");
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child. getrusage with RUSAGE_CHILDREN would give the highest
  // peak of all children so far, and a large early one would hide the later ones.
  if (::wait4(pid, &status, 0, &usage) != pid)
    throw std::runtime_error("wait for " + command[0] + " failed");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Death by a signal counts as a failure too, not only a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string output = text.str();
    // Keeps the last 4,000 bytes, where the final error usually stands.
    if (output.size() > 4000)
      output = output.substr(output.size() - 4000);
    // Reads three elements, so a command must have at least two arguments; both callers pass more.
    throw std::runtime_error(command[0] + " " + command[1] + " " + command[2] + " failed:\n" +
                             output);
  }
  // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB.
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The content depends only on the seed and the length, so the same sources come out in each run.
// Being incompressible, they give no advantage to a side that compresses.
void FillFile(const fs::path& path, int64_t bytes, uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (bytes > 0) {
    for (auto& word : block) {  // splitmix64: incompressible, cheap
      uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
    // The last piece may be shorter than the block: a 100 KiB object generates 1 MiB of words and
    // writes the first 102,400 bytes.
    auto piece = std::min<int64_t>(bytes, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), piece);
    bytes -= piece;
  }
  // Stream errors stick, so this one check also catches a write that failed earlier in the loop,
  // for instance on a full disk.
  if (!out.flush())
    throw std::runtime_error("cannot write " + path.string());
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // On an error file_size returns the largest value, so one missing file already makes the sizes
  // differ. With both missing the sizes agree, and error decides.
  if (fs::file_size(a, error) != fs::file_size(b, error) || error)
    return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), p.size());
    y.read(q.data(), q.size());
    // The final read comes up short and ends the loop, so only gcount bytes are compared: a 100
    // KiB file takes one round of 102,400 bytes. A file of exactly 1 MiB takes a full round and
    // then an empty one.
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), x.gcount()) != 0)
      return false;
  }
  return true;
}

void ExpectSame(const fs::path& source, const fs::path& copy) {
  if (!SameContent(source, copy))
    throw std::runtime_error(copy.string() + " differs from " + source.string());
}

// rclone expects the password in its configuration in its own obscured form. The quoted 'EOF'
// keeps the shell from expanding characters such as $ in the password.
std::string Obscured(const std::string& password) {
  std::string command = "rclone obscure - <<'EOF'\n" + password + "\nEOF";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("rclone obscure failed");
  char line[512] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  // pclose stands first in the condition so that it runs in any case; it closes the pipe and gives
  // the command's exit status.
  if (::pclose(pipe) != 0 || !read)
    throw std::runtime_error("rclone obscure failed");
  std::string text = line;
  // fgets keeps the line end, which would otherwise end up in the configuration value.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  // unsigned char matters twice: isalnum is undefined for negative values, and a negative char
  // would print as more than two hex digits. '+' becomes "%2B", which base64 signatures need
  // because a plain '+' in a query can be read as a space.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// rclone's Azure back end reaches a custom endpoint only through a SAS URL, so the bench signs
// a container SAS with the emulator's account key.
std::string ContainerSasUrl(const Server& azurite) {
  const std::string account = azurite.Value("ACCOUNT"), version = "2019-12-12",
                    permissions = "racwdl", expiry = "2099-01-01T00:00:00Z";
  // The service rebuilds this text from the URL and compares signatures, so version, permissions,
  // expiry and the resource type "c" must equal the query values below. The empty lines stand for
  // fields left out, and each one counts. The expiry is signed in plain form and encoded only in
  // the URL.
  std::string to_sign = permissions + "\n\n" + expiry + "\n/blob/" + account + "/" + kContainer +
                        "\n\n\n\n" + version + "\nc\n\n\n\n\n\n";
  // The account key is published as base64, while the HMAC takes the raw bytes.
  std::string key = storage::Base64Decode(azurite.Value("KEY"));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), mac, &mac_length);
  std::string signature =
      storage::Base64Encode(std::string(reinterpret_cast<char*>(mac), mac_length));
  return "http://127.0.0.1:" + azurite.Value("PORT") + "/" + account + "/" + kContainer +
         "?sv=" + version + "&sr=c&sp=" + permissions + "&se=" + UrlEncode(expiry) +
         "&sig=" + UrlEncode(signature);
}

// How rclone names the same place: a remote section of its configuration and the root of
// our container there.
struct Peer {
  std::string section;
  std::string root;
};

// server is null for the local backend, and only the other branches use it. Each branch names its
// section "bench", and the returned root starts with that name, so rclone paths are formed by
// appending to it.
Peer WritePeerConfig(const std::string& backend, const Server* server, const fs::path& local_base,
                     const fs::path& config) {
  std::ofstream out(config, std::ios::trunc);
  // Access is narrowed to the owner before any credentials are written.
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  Peer peer;
  if (backend == "local") {
    out << "[bench]\ntype = local\n";
    peer.root = "bench:" + (local_base / kContainer).string();
  } else if (backend == "smb") {
    out << "[bench]\ntype = smb\nhost = " << server->Value("HOST")
        << "\nport = " << server->Value("PORT") << "\nuser = " << server->Value("USER")
        << "\npass = " << Obscured(server->Value("PASSWORD")) << "\n";
    peer.root = "bench:" + server->Value("SHARE") + "/" + kContainer;
  } else if (backend == "s3") {
    out << "[bench]\ntype = s3\nprovider = Other\nenv_auth = false\naccess_key_id = "
        << server->Value("ACCESS_KEY") << "\nsecret_access_key = " << server->Value("SECRET_KEY")
        << "\nendpoint = " << server->Value("URL")
        << "\nregion = us-east-1\nforce_path_style = true\n";
    // The S3 bucket comes from the server, so the container is a key prefix inside it, as it is a
    // folder inside the SMB share.
    peer.root = "bench:" + server->Value("BUCKET") + "/" + kContainer;
  } else {
    // Reached only for azure, since RunBackend looks the name up in kServers first and throws for
    // an unknown one. The SAS URL carries the address and the authorization in one value.
    out << "[bench]\ntype = azureblob\nsas_url = " << ContainerSasUrl(*server) << "\n";
    peer.root = std::string("bench:") + kContainer;
  }
  if (!out.flush())
    throw std::runtime_error("cannot write " + config.string());
  return peer;
}

// 1024 gives "1gib" and 1536 gives "1536mib". The label becomes part of the row name, so rows of
// different sizes never share a name.
std::string SizeLabel(int64_t mib) {
  if (mib % 1024 == 0)
    return std::to_string(mib / 1024) + "gib";
  return std::to_string(mib) + "mib";
}

// 10000 gives "10k" and 2500 stays "2500".
std::string CountLabel(int count) {
  if (count % 1000 == 0)
    return std::to_string(count / 1000) + "k";
  return std::to_string(count);
}

// The ratio is ours divided by peer. For rates a value above 1 favours ours: 300 against 200 MB/s
// gives 1.5000. For memory, where lower_is_better is 1, a value below 1 does.
void Result(const std::string& row, double ours, double peer, const char* unit,
            int lower_is_better) {
  std::printf("RESULT %s ours=%.2f peer=%.2f ratio=%.4f unit=%s lower_is_better=%d\n", row.c_str(),
              ours, peer, ours / peer, unit, lower_is_better);
  std::fflush(stdout);
}

// RunBench fills this once; the methods are const and only read it. The sources under work are
// made once and serve all backends and runs.
struct Bench {
  fs::path self;
  fs::path work;
  int64_t big_bytes;
  int objects;
  int threads;
  int repeat;
  std::string big_label, many_label;

  fs::path BigSource() const { return work / "source" / "big.bin"; }
  fs::path ManySource() const { return work / "source" / "many"; }

  void MakeSources() const {
    // Creating source/many also creates source, which the large file needs.
    fs::create_directories(ManySource());
    FillFile(BigSource(), big_bytes, 1);
    for (int i = 0; i < objects; ++i)
      FillFile(ManySource() / ObjectName(i), kObjectBytes, 1000 + i);
  }

  void ExpectSameMany(const fs::path& copy) const {
    for (int i = 0; i < objects; ++i)
      ExpectSame(ManySource() / ObjectName(i), copy / ObjectName(i));
    // The loop above finds missing or changed files; the count finds extra ones.
    auto entries = std::distance(fs::directory_iterator(copy), fs::directory_iterator());
    if (entries != objects)
      throw std::runtime_error(copy.string() + " holds " + std::to_string(entries) + " files");
  }

  // Measures one backend from server start to removal of its area. The rows are printed only after
  // the last run, so a failure on the way prints none for this backend.
  void RunBackend(const std::string& backend) const {
    fs::path area = work / backend;
    fs::create_directories(area);
    std::unique_ptr<Server> server;
    fs::path env_file = area / "local.env", local_base = area / "store";
    if (backend == "local") {
      // Stands in for a server's env file, so the child reads its settings the same way for every
      // backend. The temporary stream closes at the end of the statement, so the file is complete
      // before a child opens it.
      std::ofstream(env_file) << "BASE=" << local_base.string() << "\n";
    } else {
      server = std::make_unique<Server>(kServers.at(backend), area / "servers");
      env_file = server->EnvFile();
    }
    Peer peer = WritePeerConfig(backend, server.get(), local_base, area / "rclone.conf");
    fs::path log = area / "child.log", received = area / "received";
    auto ours = [&](const std::string& op, const fs::path& local, const std::string& prefix) {
      return RunChild({self.string(), "--ours", backend, op, env_file.string(), local.string(),
                       std::to_string(objects), std::to_string(threads), prefix},
                      log);
    };
    // Gets the same number of parallel transfers as ours. Configuration and cache lie under area,
    // so the user's own rclone setup is neither read nor changed.
    auto rclone = [&](const std::string& op, const std::string& from, const std::string& to) {
      return RunChild({"rclone", "--config", (area / "rclone.conf").string(), "--cache-dir",
                       (area / "rclone-cache").string(), "-q", "--transfers",
                       std::to_string(threads), op, from, to},
                      log);
    };
    // The best of the runs of each side: the machine may be busy with other work meanwhile.
    struct Best {
      // Larger than any real time, so the first run replaces it. Time keeps the fastest run, while
      // memory keeps the highest peak.
      double seconds = 1e300;
      double peak_rss_mib = 0;
      void Add(const Measured& m) {
        seconds = std::min(seconds, m.seconds);
        peak_rss_mib = std::max(peak_rss_mib, m.peak_rss_mib);
      }
    };
    Best ours_put, peer_put, ours_get, peer_get, ours_put_many, peer_put_many, ours_get_many,
        peer_get_many;
    for (int run = 0; run < repeat; ++run) {
      // Run 0 writes ours/r0 and peer/r0 below the container, so the two sides never touch each
      // other's objects. The downloads read what the uploads of the same run stored, so this order
      // must stay.
      std::string mine = "ours/r" + std::to_string(run),
                  theirs = peer.root + "/peer/r" + std::to_string(run);
      ours_put.Add(ours("put1", BigSource(), mine));
      peer_put.Add(rclone("copyto", BigSource().string(), theirs + "/big.bin"));
      ours_get.Add(ours("get1", received, mine));
      // The comparison runs here in the parent, after the child was timed, so it does not count in
      // the result.
      ExpectSame(BigSource(), received);
      // Left in place, the file would match rclone's source, and rclone would skip the copy that
      // is to be timed.
      fs::remove(received);
      peer_get.Add(rclone("copyto", theirs + "/big.bin", received.string()));
      ExpectSame(BigSource(), received);
      fs::remove(received);

      ours_put_many.Add(ours("putN", ManySource(), mine));
      peer_put_many.Add(rclone("copy", ManySource().string(), theirs + "/many"));
      // The same path served as a file above and is now a folder, with one file per object written
      // into it.
      fs::create_directories(received);
      ours_get_many.Add(ours("getN", received, mine));
      ExpectSameMany(received);
      fs::remove_all(received);
      peer_get_many.Add(rclone("copy", theirs + "/many", received.string()));
      ExpectSameMany(received);
      fs::remove_all(received);
    }
    // Sizes are set in MiB but rates are in units of a million bytes: 1024 MiB are 1073.74 MB,
    // which in 2 s make 536.87 MB/s.
    const double big_mb = static_cast<double>(big_bytes) / 1e6;
    const std::string row = backend + "_";
    Result(row + "upload_" + big_label, big_mb / ours_put.seconds, big_mb / peer_put.seconds,
           "MB/s", 0);
    Result(row + "download_" + big_label, big_mb / ours_get.seconds, big_mb / peer_get.seconds,
           "MB/s", 0);
    // The worse of the upload and download peaks, for the large object only.
    Result(row + "peak_rss_" + big_label, std::max(ours_put.peak_rss_mib, ours_get.peak_rss_mib),
           std::max(peer_put.peak_rss_mib, peer_get.peak_rss_mib), "MiB", 1);
    Result(row + "upload_" + many_label, objects / ours_put_many.seconds,
           objects / peer_put_many.seconds, "objects/s", 0);
    Result(row + "download_" + many_label, objects / ours_get_many.seconds,
           objects / peer_get_many.seconds, "objects/s", 0);

    // The server must stop before its folder goes, since its state and the env file live under
    // area.
    server.reset();
    fs::remove_all(area);
  }
};

// Removes the work folder however the run ends.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(path, error);
  }
};

int RunBench() {
  Bench bench;
  // The real path of this binary, so the children run the same program whatever argv[0] or the
  // current folder is.
  bench.self = fs::read_symlink("/proc/self/exe");
  int64_t mib = EnvNumber("STORAGE_BENCH_MIB", 1024);
  bench.big_bytes = mib * 1024 * 1024;
  bench.objects = static_cast<int>(EnvNumber("STORAGE_BENCH_OBJECTS", 10000));
  bench.threads = static_cast<int>(EnvNumber("STORAGE_BENCH_THREADS", 8));
  bench.repeat = static_cast<int>(EnvNumber("STORAGE_BENCH_REPEAT", 3));
  bench.big_label = SizeLabel(mib);
  bench.many_label = CountLabel(bench.objects);
  std::vector<std::string> backends = {"local", "smb", "s3", "azure"};
  if (const char* only = std::getenv("STORAGE_BENCH_BACKENDS"); only != nullptr && *only != '\0') {
    // The list replaces the default and sets the order. Names are not checked here; an unknown one
    // fails in RunBackend and counts as a failed backend.
    backends.clear();
    std::stringstream list(only);
    for (std::string name; std::getline(list, name, ',');)
      backends.push_back(name);
  }
  // Checked before any folder, source or server exists, so a missing rclone ends the run at once.
  if (std::system("rclone version >/dev/null 2>&1") != 0)
    throw std::runtime_error("rclone is not installed (scripts/install-deps installs it)");

  // The process id keeps simultaneous runs in separate folders.
  WorkFolder work{fs::temp_directory_path() / ("storage-bench-" + std::to_string(::getpid()))};
  fs::create_directories(work.path);
  bench.work = work.path;
  std::string cleanup;
  // Builds one stop command per server, also for those that may never start. The ';' lets the rest
  // go on when one stop fails, and the state folder must match the one RunBackend gives to Server.
  for (const auto& [backend, server] : kServers) {
    cleanup += std::string("'") + RAROZURID_SOURCE_DIR + "/tests/servers/run' " + server +
               " stop '" + (work.path / backend / "servers").string() + "' >/dev/null 2>&1; ";
  }
  // Set up before the first server starts. The folder is removed last because the stop commands
  // need the state inside it.
  bench_exit::ExitGuard guard(cleanup + "rm -rf '" + work.path.string() + "'");
  // Sources, then per back end both sides' copies of every run on the server and one download
  // at a time.
  int64_t many_bytes = kObjectBytes * bench.objects;
  // With the defaults: 7 times (1024 + 976.56) MiB, plus 1024 for the larger download and 256 to
  // spare, about 15,284 MiB. One backend is enough to count, as each area is removed before the
  // next begins.
  int64_t needed = (1 + 2 * bench.repeat) * (bench.big_bytes + many_bytes) +
                   std::max(bench.big_bytes, many_bytes) + (256LL << 20);
  struct statvfs disk {};
  if (::statvfs(work.path.c_str(), &disk) != 0)
    throw std::runtime_error("cannot read the free space of " + work.path.string());
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize, and leaves out those
  // reserved for root.
  int64_t free_bytes = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
  if (free_bytes < needed) {
    throw std::runtime_error("needs " + std::to_string(needed >> 20) + " MiB free under " +
                             work.path.string() + ", has " + std::to_string(free_bytes >> 20) +
                             " MiB (set STORAGE_BENCH_MIB and STORAGE_BENCH_OBJECTS lower)");
  }
  std::printf(
      "# one object of %lld MiB, %d objects of %lld KiB, %d parallel transfers, best of %d runs; "
      "peer: rclone\n",
      static_cast<long long>(mib), bench.objects, static_cast<long long>(kObjectBytes / 1024),
      bench.threads, bench.repeat);
  std::fflush(stdout);
  bench.MakeSources();

  // A failing backend does not stop the others, but the exit code is 1 if at least one failed.
  int failures = 0;
  for (const auto& backend : backends) {
    try {
      bench.RunBackend(backend);
    } catch (const std::exception& e) {
      ++failures;
      std::printf("# %s: not measured: %s\n", backend.c_str(), e.what());
      std::fflush(stdout);
      // Unwinding has already run the Server destructor, so its stop was attempted before the
      // folder goes. The space is needed for the next backend, because the check above allows for
      // only one at a time.
      std::error_code error;
      fs::remove_all(work.path / backend, error);
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program plus eight arguments, the form in which RunBackend starts this binary again as
    // the measured child.
    if (argc == 9 && std::string(argv[1]) == "--ours")
      return RunOurs(argv);
    if (argc != 1) {
      std::fprintf(stderr, "usage: storage_bench (sizes from STORAGE_BENCH_* variables)\n");
      return 2;
    }
    return RunBench();
  } catch (const std::exception& e) {
    // In a child this goes to the log, from which RunChild puts it into the parent's message.
    std::fprintf(stderr, "storage_bench: %s\n", e.what());
    return 1;
  }
}
