// The check a task runs before it opens a catalogue file, on an encrypted file of 150,000
// documents (about 85 MB, a large user's Gmail catalogue). Rows (microseconds a check, lower is
// better), each beside the full check of the same file (every page and document read), which
// was the cost of every open before files known sound were remembered:
//   check_unchanged_us     a file found sound earlier by this process and unchanged since
//   check_after_close_us   a file this process wrote and closed cleanly since its last check
//   check_changed_us       a file written by another since its last check: read in full again,
//                          beside the full check after the same write
// Usage: catalogue_check_bench [DOCUMENTS] (150,000 by default).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/docdb_bench_support.h"
#include "catalogue/catalogue_file_check.h"
#include "catalogue/known_sound_files.h"
#include "docdb/client/zolt_database.h"

namespace {

namespace fs = std::filesystem;
using catalogue::CatalogueFileCheck;
using catalogue::KnownSoundFiles;
using docdb_bench::Microseconds;
using docdb_bench::PrintResult;

constexpr char kPassword[] = "bench-password";  // docdb_bench::Settings' own
constexpr int kFullChecks = 5;
constexpr int kQuickChecks = 2000;

docdb::EngineSettings Settings(const fs::path& path) {
  return docdb_bench::Settings(path, true);
}

// Messages of a Gmail catalogue's shape: ids, labels, sizes, dates and a snippet.
void Fill(const fs::path& path, int documents) {
  docdb::ZoltDatabase database(Settings(path), docdb::ConnectionType::Shared);
  const std::string snippet(380, 's');
  for (int i = 0; i < documents;) {
    database.BeginTrans();
    for (int end = std::min(documents, i + 5000); i < end; ++i) {
      database.Execute("INSERT INTO messages VALUES {MessageId: '" + std::to_string(1000000 + i) +
                       "', ThreadId: '" + std::to_string(i / 7) + "', Labels: ['INBOX', 'Label_" +
                       std::to_string(i % 40) + "'], Size: " + std::to_string(2048 + i % 60000) +
                       ", Date: " + std::to_string(1700000000 + i) + ", Snippet: '" + snippet +
                       "'}");
    }
    database.Commit();
  }
  database.Checkpoint();
  database.Dispose();
}

void Expect(const CatalogueFileCheck& check, const char* what) {
  if (check.Result != CatalogueFileCheck::State::Sound)
    throw std::runtime_error(std::string(what) + ": not sound: " + check.Reason);
}

// A small write as another holder of the file makes it.
void Touch(const fs::path& path, int n) {
  docdb::ZoltDatabase database(Settings(path), docdb::ConnectionType::Shared);
  database.Execute("UPDATE messages SET Size = " + std::to_string(n) +
                   " WHERE MessageId = '1000000'");
  database.Checkpoint();
  database.Dispose();
}

double FullCheckMicros(const fs::path& path) {
  double total = 0;
  for (int i = 0; i < kFullChecks; ++i)
    total +=
        Microseconds([&] { Expect(CatalogueFileCheck::Of(path.string(), kPassword), "full"); });
  return total / kFullChecks;
}

int Run(int documents) {
  const fs::path folder =
      fs::temp_directory_path() / ("catalogue_check_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder};
  const fs::path path = folder / "gmail.db9";
  const double fill_ms = docdb_bench::Milliseconds([&] { Fill(path, documents); });
  std::printf("file: %d documents, %.1f MB, written in %.0f ms\n", documents,
              static_cast<double>(fs::file_size(path)) / 1e6, fill_ms);
  const double full = FullCheckMicros(path);

  KnownSoundFiles known(KnownSoundFiles::kProcessCapacity);
  Expect(CatalogueFileCheck::OfUnlessKnownSound(path.string(), kPassword, known), "first");
  const double unchanged =
      Microseconds([&] {
        for (int i = 0; i < kQuickChecks; ++i)
          Expect(CatalogueFileCheck::OfUnlessKnownSound(path.string(), kPassword, known),
                 "unchanged");
      }) /
      kQuickChecks;
  PrintResult("check_unchanged_us", unchanged, full, "us");

  // The clean close as CloseDB records it, after this process's own write.
  Touch(path, 1);
  known.Closed(path.string(), kPassword, true, false);
  const double after_close =
      Microseconds([&] {
        for (int i = 0; i < kQuickChecks; ++i)
          Expect(CatalogueFileCheck::OfUnlessKnownSound(path.string(), kPassword, known),
                 "after close");
      }) /
      kQuickChecks;
  PrintResult("check_after_close_us", after_close, full, "us");

  // Each check after a write of its own, the full one alike: the write's cost to the next open
  // (the engine opened anew) is on both sides.
  double changed = 0;
  double changed_full = 0;
  for (int i = 0; i < kFullChecks; ++i) {
    Touch(path, 2 + 2 * i);
    changed += Microseconds([&] {
      Expect(CatalogueFileCheck::OfUnlessKnownSound(path.string(), kPassword, known), "changed");
    });
    Touch(path, 3 + 2 * i);
    changed_full +=
        Microseconds([&] { Expect(CatalogueFileCheck::Of(path.string(), kPassword), "full"); });
  }
  PrintResult("check_changed_us", changed / kFullChecks, changed_full / kFullChecks, "us");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 150000;
  if (argc > 2 || documents <= 0) {
    std::fprintf(stderr, "usage: catalogue_check_bench [DOCUMENTS]\n");
    return 2;
  }
  try {
    return Run(documents);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
