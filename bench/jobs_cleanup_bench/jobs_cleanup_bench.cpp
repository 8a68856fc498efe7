// The nightly retention clean-up of one domain through RuvBackupDataCleaner: 1,000 users with
// 1,000 Drive versions each (a year of daily runs, a snapshot every third day, one new version
// in ten reusing an earlier version's object, shortcuts), the tiered rule dropping about half,
// the catalogue encrypted and the objects in a local storage folder. Rows:
//   versions_per_s  catalogue versions over the wall time of the whole clean-up; budget 10,000
//   vs_unlink       that wall time beside find -delete of as many objects as it deleted, made
//                   again the same way (same folders, same sizes) in this run; goal 3.0
// The catalogue is written first (not timed) by the job engine tests' fixture, in a child whose
// file syncs are no-ops, its objects (and the peer's files) as plain files; both are written
// back to disk before their timed part, which syncs as the product does.
// Usage: jobs_cleanup_bench [--users N] [--dir FOLDER] (1,000 users by default; the folder, by
// default under the system's temporary folder, holds about 35 MB a user and is removed at the
// end, also when the run fails or is killed).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_child.h"
#include "bench/exit_guard.h"
#include "bench/jobs_cleanup_bench/syncs_off.h"
#include "bench/jobs_cleanup_bench/unsynced_local_storage.h"
#include "catalogue/db_domains.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/ruv_backup_data_cleaner.h"
#include "storage/memory_stream.h"
#include "tests/jobs/cleanup_catalogue_fixture.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr char kPassword[] = "cleanup-bench-password";
constexpr char kDomain[] = "cleanup-bench.example";
constexpr double kVersionsBudget = 10000;
constexpr int32_t kTiered = 0;

void PrintRow(const char* row, double ours, double peer, const char* unit, bool lower_is_better) {
  std::printf("RESULT %s ours=%.3f peer=%.3f ratio=%.3f unit=%s lower_is_better=%d\n", row, ours,
              peer, ours / peer, unit, lower_is_better ? 1 : 0);
  std::fflush(stdout);
}

// Regular files below the folder and their bytes.
std::pair<int64_t, int64_t> CountFiles(const fs::path& folder) {
  int64_t files = 0, bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      ++files;
      bytes += static_cast<int64_t>(entry.file_size());
    }
  }
  return {files, bytes};
}

double Seconds(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

// Untimed set-up and tear-down wait mostly on the file system: they run on several threads.
constexpr size_t kHelperThreads = 8;

void OnHelperThreads(size_t count, const std::function<void(size_t)>& each) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> threads;
  for (size_t t = 0; t < std::min(kHelperThreads, count); ++t)
    threads.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++)
        each(i);
    });
}

// Removes the folders one level below each of `parents` on several threads; what is left (the
// parents' own files) goes with the exit guard.
void RemoveBelow(const std::vector<fs::path>& parents) {
  std::vector<fs::path> folders;
  for (const fs::path& parent : parents) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      if (entry.is_directory())
        folders.push_back(entry.path());
    }
  }
  OnHelperThreads(folders.size(), [&](size_t i) {
    std::error_code ignored;
    fs::remove_all(folders[i], ignored);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int32_t users = 1000;
  fs::path base = fs::temp_directory_path() / ("jobs_cleanup_bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--users") == 0)
      users = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--dir") == 0)
      base = argv[i + 1];
  }
  try {
    // As start-up does before any catalogue file is opened.
    docdb::BsonMapper::Global().EnumsAsIntegers = true;
    catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
    fs::remove_all(base);
    bench_exit::ExitGuard remove_base("rm -rf '" + base.string() + "'");
    const fs::path index = base / "index", data = base / "data";
    fs::create_directories(index);
    fs::create_directories(data);
    nlohmann::json settings = {{"Setting", {{"Proxy", ""}}},
                               {"Storage",
                                {{"IndexDBPath", index.string()},
                                 {"EncryptPassword", kPassword},
                                 {"LocalStorageOption", {{"BasePath", data.string()}}}}}};
    std::ofstream(base / "appsettings.json") << settings.dump();
    host::RuvGlobals::Options =
        std::make_shared<host::OptionHelper>((base / "appsettings.json").string());
    host::RuvGlobals::Options->LoadSettings();

    // 1 folder + 21 cold files + 8 hot files x 122 snapshots + 2 shortcuts = 1,000 versions.
    jobs_test::CleanupCatalogueShape shape;
    shape.Users = users;
    shape.Days = 365;
    shape.ChangeEvery = 3;
    shape.ColdFiles = 21;
    shape.HotFiles = 8;
    shape.ShareEvery = 10;
    shape.Shortcuts = 2;
    shape.Tasks = false;
    shape.SharedDrive = false;
    shape.DetailsPerRun = 1;
    shape.Threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    host::LocalProviderOptions plain;
    plain.BasePath = data.string();
    auto unsynced = [&plain] {
      return std::make_unique<jobs_cleanup_bench::UnsyncedLocalStorage>(&plain);
    };
    // Written by a child whose syncs are no-ops, then written back once: the clean-up starts
    // from files on disk, as after any night's backups.
    struct Built {
      int64_t versions, deleted_objects;
      int32_t records_deleted;
      double seconds, peak_megabytes;
    };
    Steady::time_point built_at = Steady::now();
    const Built built = bench_child::InChild<Built>([&] {
      // A writer left behind would fill the folder that the parent's watcher removes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      jobs_cleanup_bench::TurnSyncsOff();
      jobs_test::CleanupCatalogueFixture fixture(index.string(), kPassword, unsynced);
      fixture.Build(kDomain, shape, std::chrono::system_clock::now(), kTiered);
      const jobs_test::ExpectedCleanup expected = fixture.Expect(kTiered);
      return Built{fixture.DriveVersionCount(), expected.DeletedObjects, expected.RecordsDeleted,
                   Seconds(built_at), 0};
    });
    ::sync();
    const int64_t versions = built.versions;
    const auto [files_before, bytes_before] = CountFiles(data);
    std::fprintf(stderr,
                 "catalogue of %lld versions, %lld stored files written in %.1f s, on disk after "
                 "%.1f s\n",
                 static_cast<long long>(versions), static_cast<long long>(files_before),
                 built.seconds, Seconds(built_at));
    catalogue::DBDomains domains(index.string(), kPassword);
    const std::optional<catalogue::DomainInfo> info =
        domains.OpenDB() ? domains.GetDomainInfo(kDomain) : std::nullopt;
    domains.CloseDB();
    if (!info)
      throw std::runtime_error("the fixture stored no domain record");

    Steady::time_point start = Steady::now();
    jobs::RuvBackupDataCleaner cleaner(kDomain, *info);
    const bool ok = cleaner.ExecuteCleanupAsync();
    const double ours = Seconds(start);
    cleaner.Dispose();
    const auto [files_after, bytes_after] = CountFiles(data);
    const int64_t deleted = files_before - files_after;
    std::fprintf(stderr,
                 "clean-up %s in %.2f s: %d records (plan: %d), %d snapshot files, %lld objects "
                 "deleted (plan: %lld)\n",
                 ok ? "succeeded" : "FAILED", ours, cleaner.RecordsDeleted(), built.records_deleted,
                 cleaner.SnapshotFilesDeleted(), static_cast<long long>(deleted),
                 static_cast<long long>(built.deleted_objects));
    if (!ok || deleted != built.deleted_objects ||
        cleaner.RecordsDeleted() != built.records_deleted)
      throw std::runtime_error("the clean-up did not delete what the plan says");

    // The peer: as many objects, of the deleted ones' mean size, in the same two-level layout.
    Steady::time_point peer_made = Steady::now();
    {
      const int64_t mean = deleted > 0 ? (bytes_before - bytes_after) / deleted : 0;
      const std::string body(static_cast<size_t>(mean), 'x');
      std::vector<std::unique_ptr<storage::IStorageProvider>> storages(kHelperThreads);
      for (auto& storage : storages)
        storage = unsynced();
      std::atomic<size_t> writer{0};
      std::atomic<int64_t> next_peer{0};
      OnHelperThreads(kHelperThreads, [&](size_t) {
        storage::IStorageProvider& storage = *storages[writer++];
        for (int64_t i = next_peer++; i < deleted; i = next_peer++) {
          char name[96];
          std::snprintf(name, sizeof name, "peer/%02lld/%02lld/object_%lld",
                        static_cast<long long>(i % 100), static_cast<long long>(i / 100 % 100),
                        static_cast<long long>(i));
          storage::MemoryStream content(body);
          storage.SaveBlobStreamAsync("peer", name, &content, nullptr, false);
        }
      });
    }
    ::sync();
    std::fprintf(stderr, "peer's %lld files written and on disk in %.1f s\n",
                 static_cast<long long>(deleted), Seconds(peer_made));
    const std::string command = "find '" + (data / "peer").string() + "' -type f -delete";
    Steady::time_point peer_start = Steady::now();
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("find -delete failed");
    const double unlink = Seconds(peer_start);
    std::fprintf(stderr, "find -delete of %lld files in %.2f s\n", static_cast<long long>(deleted),
                 unlink);

    PrintRow("versions_per_s", static_cast<double>(versions) / ours, kVersionsBudget, "versions/s",
             false);
    PrintRow("vs_unlink", ours, unlink, "s", true);
    Steady::time_point removal = Steady::now();
    RemoveBelow({data / host::RuvGlobals::StorageContainerName / kDomain, index / kDomain});
    std::fprintf(stderr, "folders removed in %.1f s\n", Seconds(removal));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jobs_cleanup_bench failed: %s\n", e.what());
    return 1;
  }
}
