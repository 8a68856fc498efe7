#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/backup_bench/bench_report.h"
#include "bench/backup_bench/bench_servers.h"
#include "bench/backup_bench/drive_source.h"
#include "bench/backup_bench/rclone_peer.h"
#include "bench/restore_bench/bench_domain.h"
#include "bench/restore_bench/restore_ceiling.h"
#include "bench/restore_bench/restore_rows.h"
#include "host/storage_options.h"

namespace restore_bench {

namespace {

namespace fs = std::filesystem;
using google::GOOGLE_APP;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMB = 1e6;
constexpr int32_t kUploadsInFlight = 12;  // the Drive restorer's most parallel uploads
constexpr int32_t kLargeFiles = 200;
constexpr int64_t kLargeBytes = int64_t{1} << 30;
constexpr int32_t kSmallFiles = 2000;
constexpr int32_t kSmallFolders = 20;
constexpr int32_t kSmallestSmall = 1024;
constexpr int32_t kLargestSmall = 4096;
constexpr int32_t kCallsPerUpload = 2;  // a resumable upload: the session, then the content
constexpr double kCpuBudgetMsPerMiB = 10;
constexpr double kCpuBudgetMicrosPerSmallFile = 1000;

// The most uploads in flight, up to kUploadsInFlight, that the Storage section's WorkThreads
// takes.
int32_t WorkThreadsTaken() {
  host::StorageOptions options;
  for (int32_t n = kUploadsInFlight; n > 1; --n) {
    options.SetWorkThreads(n);
    if (options.WorkThreads() == n)
      return n;
  }
  return 1;
}

// A user whose My Drive holds kSmallFiles files of 1 to 4 KiB spread over kSmallFolders folders
// at its top.
nlohmann::json SmallFilesUser(const std::string& email) {
  static const char* kKinds[][2] = {
      {"txt", "text/plain"}, {"pdf", "application/pdf"}, {"png", "image/png"}, {"csv", "text/csv"}};
  std::mt19937 random(17);
  std::uniform_int_distribution<int32_t> size(kSmallestSmall, kLargestSmall);
  nlohmann::json files = nlohmann::json::array();
  for (int32_t f = 0; f < kSmallFolders; ++f) {
    files.push_back({{"id", "1RestoreBenchFolder" + std::to_string(100 + f)},
                     {"name", "Folder " + std::to_string(f + 1)},
                     {"mimeType", "application/vnd.google-apps.folder"}});
  }
  for (int32_t i = 0; i < kSmallFiles; ++i) {
    const auto& kind = kKinds[i % 4];
    files.push_back({{"name", "note-" + std::to_string(i + 1) + "." + kind[0]},
                     {"mimeType", kind[1]},
                     {"parents", {"1RestoreBenchFolder" + std::to_string(100 + i % kSmallFolders)}},
                     {"contentSize", size(random)},
                     {"contentSeed", "small|" + std::to_string(i)}});
  }
  return {{"primaryEmail", email},
          {"name", {{"fullName", "Small Files"}}},
          {"drive", {{"files", std::move(files)}}}};
}

nlohmann::json PlainUser(const std::string& email, const std::string& name) {
  return {{"primaryEmail", email}, {"name", {{"fullName", name}}}};
}

// The sizes of the files of `user`'s My Drive.
std::vector<int64_t> FileSizes(const std::string& key_json, const std::string& user) {
  std::vector<int64_t> sizes;
  for (const records::DriveFile& file : backup_bench::ListDrive(key_json, user, "")) {
    if (file.MimeType.value_or("") != "application/vnd.google-apps.folder")
      sizes.push_back(file.Size.value_or(0));
  }
  return sizes;
}

void PrintCeilingFigures(const char* name, const backup_bench::CeilingFigures& ceiling) {
  std::printf("the fake's ceiling, %s: %lld files, %.1f MB in %.2f s\n", name,
              static_cast<long long>(ceiling.items), static_cast<double>(ceiling.bytes) / kMB,
              ceiling.wall_seconds);
  std::fflush(stdout);
}

void PrintRestore(const char* name, const RestoreFigures& figures) {
  std::printf("%s: %.2f s, %.2f s CPU, %d of %d items done, %.1f MiB uploaded\n", name,
              figures.wall_seconds, figures.cpu_seconds, figures.stored.DoneFiles,
              figures.stored.TotalFiles, static_cast<double>(figures.stored.UploadSize()) / kMiB);
  std::fflush(stdout);
}

}  // namespace

void RunDriveRows(const BenchContext& bench) {
  backup_bench::FakeAdmin& admin = *bench.admin;
  const nlohmann::json customer =
      admin.Post("customers", nlohmann::json{{"domain", "restore-drive.example"}}.dump());
  const std::string domain = customer["domain"];
  const nlohmann::json made =
      admin.Post("generate", nlohmann::json{{"seed", 21},
                                            {"users", 1},
                                            {"prefix", "large"},
                                            {"domain", domain},
                                            {"messagesPerUser", 0},
                                            {"eventsPerUser", 0},
                                            {"contactsPerUser", 0},
                                            {"tasksPerUser", 0},
                                            {"filesPerUser", kLargeFiles},
                                            {"documentsPerUser", 0},
                                            {"shortcutsPerUser", 0},
                                            {"fileSizeMin", 1024 * 1024},
                                            {"fileSizeMax", 16 * 1024 * 1024},
                                            {"driveBytesPerUser", kLargeBytes}}
                                 .dump());
  const std::string large = made["users"].at(0)["primaryEmail"];
  const std::string small = "small-files@" + domain;
  const std::string large_target = "large-target@" + domain;
  const std::string small_target = "small-target@" + domain;
  const std::string ceiling_user = "drive-ceiling@" + domain;
  admin.Post("seed",
             nlohmann::json{{"users",
                             {SmallFilesUser(small), PlainUser(large_target, "Large Target"),
                              PlainUser(small_target, "Small Target"),
                              PlainUser(ceiling_user, "Drive Ceiling")}}}
                 .dump());

  // The peer's input: the large Drive's files as plain files.
  const fs::path source = bench.folder / "rclone_source";
  const backup_bench::DriveSourceFigures bytes =
      backup_bench::WriteDriveSource(admin, bench.key_json, large, "", source, 8);
  std::printf("generated %s: %lld files, %.1f MiB; %s: %d files in %d folders\n", large.c_str(),
              static_cast<long long>(bytes.files), static_cast<double>(bytes.bytes) / kMiB,
              small.c_str(), kSmallFiles, kSmallFolders);
  const double rclone_seconds =
      backup_bench::RclonePeer(bench.folder / "rclone", bench.s3, kUploadsInFlight)
          .CopyToS3(source, "restore");
  std::printf("rclone copy --transfers %d to s3rver: %.2f s\n", kUploadsInFlight, rclone_seconds);
  std::error_code ec;
  fs::remove_all(source, ec);

  BenchDomain installation({bench.folder / "drive",
                            domain,
                            customer["adminEmail"],
                            bench.key_json,
                            {GOOGLE_APP::DRIVES},
                            WorkThreadsTaken()});
  std::printf("WorkThreads %d (uploads the restorer runs at most: %d)\n",
              installation.WorkThreads(), kUploadsInFlight);
  std::printf("Drive backups: %.2f s\n", installation.BackUp({large, small}));
  std::fflush(stdout);
  const int32_t large_snapshot = installation.LatestDriveSnapshot(installation.UserId(large));
  const int32_t small_snapshot = installation.LatestDriveSnapshot(installation.UserId(small));

  admin.Post("latency", nlohmann::json{{"ms", bench.latency_ms}}.dump());
  admin.Post("upload-sink", nlohmann::json{{"enabled", true}}.dump());
  const RestoreFigures large_run = installation.Restore(GOOGLE_APP::DRIVES, large, large_target,
                                                        large_snapshot, "Restored large");
  PrintRestore("Drive restore, 1 GiB", large_run);
  const RestoreFigures small_run = installation.Restore(GOOGLE_APP::DRIVES, small, small_target,
                                                        small_snapshot, "Restored small");
  PrintRestore("Drive restore, small files", small_run);
  // The same uploads at the same latency and parallelism, into the sink.
  const int32_t parallel = std::min(installation.WorkThreads(), kUploadsInFlight);
  const backup_bench::CeilingFigures large_ceiling = DriveUploadCeiling(
      bench.base_url, bench.key_json, ceiling_user, FileSizes(bench.key_json, large), parallel);
  PrintCeilingFigures("1 GiB", large_ceiling);
  const backup_bench::CeilingFigures small_ceiling = DriveUploadCeiling(
      bench.base_url, bench.key_json, ceiling_user, FileSizes(bench.key_json, small), parallel);
  PrintCeilingFigures("small files", small_ceiling);
  admin.Post("upload-sink", nlohmann::json{{"enabled", false}}.dump());
  admin.Post("latency", nlohmann::json{{"ms", 0}}.dump());

  // The schedule the small restore keeps at best: the top folder and each folder, one call
  // after another, then every upload's two calls with kUploadsInFlight uploads at a time.
  const double latency = bench.latency_ms / 1000.0;
  const double schedule_seconds = (kSmallFolders + 1) * latency +
                                  kSmallFiles / (kUploadsInFlight / (kCallsPerUpload * latency));
  const double megabytes = static_cast<double>(bytes.bytes) / kMB;
  backup_bench::PrintPeer("drive_restore_mb_per_s", megabytes / large_run.wall_seconds,
                          megabytes / rclone_seconds, "MB/s", 0);
  backup_bench::PrintPeer("drive_restore_files_per_s", kSmallFiles / small_run.wall_seconds,
                          kSmallFiles / schedule_seconds, "files/s", 0);
  backup_bench::PrintCeiling("drive_restore_fake_ceiling", megabytes / large_run.wall_seconds,
                             large_ceiling, true, megabytes / rclone_seconds, "MB/s");
  backup_bench::PrintCeiling("drive_restore_small_fake_ceiling",
                             kSmallFiles / small_run.wall_seconds, small_ceiling, false,
                             kSmallFiles / schedule_seconds, "files/s");
  backup_bench::PrintPeer("drive_restore_cpu_ms_per_mib",
                          large_run.cpu_seconds * 1e3 / (static_cast<double>(bytes.bytes) / kMiB),
                          kCpuBudgetMsPerMiB, "ms", 1);
  backup_bench::PrintPeer("drive_restore_cpu_us_per_small_file",
                          small_run.cpu_seconds * 1e6 / kSmallFiles, kCpuBudgetMicrosPerSmallFile,
                          "us", 1);
}

}  // namespace restore_bench
