// LZ4 frame compression of a file and decoding of the frame, ours beside the lz4 command on
// the same 1 GiB file, best of three runs each. Usage: lz4_bench [MIB] (1024 by default).
// Throughput is the plain size over the time taken, MB/s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/ruv_utilities.h"

namespace {

namespace fs = std::filesystem;

// Text-like runs mixed with random stretches, about what mail and documents look like.
void WriteSample(const fs::path& path, int64_t size) {
  std::mt19937_64 random(42);
  std::ofstream out(path, std::ios::binary);
  const std::string words[] = {"backup ",   "restore ", "snapshot ", "drive ", "mail ",
                               "calendar ", "contact ", "the ",      "of ",    "\n"};
  std::string block;
  for (int64_t written = 0; written < size;) {
    block.clear();
    while (block.size() < (1 << 20)) {
      if (random() % 5 == 0) {
        for (int i = 0; i < 512; ++i) {
          uint64_t r = random();
          block.append(reinterpret_cast<const char*>(&r), 8);
        }
      } else {
        for (int i = 0; i < 800; ++i)
          block += words[random() % 10];
      }
    }
    auto n = static_cast<int64_t>(std::min<size_t>(block.size(), size - written));
    out.write(block.data(), n);
    written += n;
  }
}

double BestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

void Shell(const std::string& command) {
  Check(std::system((command + " >/dev/null 2>&1").c_str()) == 0, command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  fs::path dir = fs::temp_directory_path() / ("lz4_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path plain = dir / "plain", ours = dir / "ours.lz4", theirs = dir / "theirs.lz4";
  const int64_t size = mib << 20;
  WriteSample(plain, size);

  double ours_compress = BestSeconds([&] {
    std::ofstream out(ours, std::ios::binary | std::ios::trunc);
    Check(host::RuvUtilities::LZ4CompressFileAsync(plain.string(), out), "compression");
  });
  double theirs_compress =
      BestSeconds([&] { Shell("lz4 -f -q " + plain.string() + " " + theirs.string()); });

  double ours_decompress = BestSeconds([&] {
    std::ifstream in(ours, std::ios::binary);
    std::ofstream out(dir / "ours.out", std::ios::binary | std::ios::trunc);
    Check(host::RuvUtilities::LZ4DecompressStream(in, out) == size, "decompression");
  });
  double theirs_decompress = BestSeconds(
      [&] { Shell("lz4 -d -f -q " + theirs.string() + " " + (dir / "theirs.out").string()); });
  Check(fs::file_size(dir / "ours.out") == static_cast<uintmax_t>(size), "decoded size");

  auto report = [&](const char* row, double ours_s, double theirs_s) {
    double o = static_cast<double>(size) / 1e6 / ours_s,
           t = static_cast<double>(size) / 1e6 / theirs_s;
    std::printf("RESULT %s ours=%.1f peer=%.1f ratio=%.3f unit=MB/s lower_is_better=0\n", row, o, t,
                o / t);
  };
  std::printf("compressed: ours %.1f%% of the plain size, lz4 command %.1f%%\n",
              100.0 * static_cast<double>(fs::file_size(ours)) / static_cast<double>(size),
              100.0 * static_cast<double>(fs::file_size(theirs)) / static_cast<double>(size));
  report("lz4_compress_file", ours_compress, theirs_compress);
  report("lz4_decompress", ours_decompress, theirs_decompress);
  fs::remove_all(dir);
  return 0;
}
