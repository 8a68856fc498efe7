#include "bench/backup_bench/drive_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "backup/task4_drive.h"

#include "bench/backup_bench/bench_report.h"
#include "bench/backup_bench/bench_servers.h"
#include "bench/backup_bench/call_replay.h"
#include "bench/backup_bench/drive_source.h"
#include "bench/backup_bench/fake_ceiling.h"
#include "bench/backup_bench/rclone_peer.h"

namespace backup_bench {

namespace {

namespace fs = std::filesystem;
using google::GOOGLE_APP;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMB = 1e6;
constexpr double kCpuBudgetMsPerMiB = 10;
constexpr double kCpuBudgetMicrosPerSmallFile = 1000;

int64_t Scaled(double full, double scale) {
  return std::max<int64_t>(1, std::llround(full * scale));
}

// Only Drive content: no mail, events, contacts or tasks.
nlohmann::json DriveOnlyUsers(int seed, const std::string& prefix, const std::string& domain) {
  return {{"seed", seed},         {"users", 1},           {"prefix", prefix},
          {"domain", domain},     {"messagesPerUser", 0}, {"eventsPerUser", 0},
          {"contactsPerUser", 0}, {"tasksPerUser", 0}};
}

struct DriveData {
  SeededUser user;
  SeededUser shared_drive;  // its name and id
  SeededUser small_user;
  int64_t user_items = 0, shared_items = 0, small_items = 0;
};

DriveData Generate(FakeAdmin& admin, const std::string& domain, double scale) {
  DriveData data;
  nlohmann::json big = DriveOnlyUsers(11, "drive", domain);
  big.update({{"filesPerUser", Scaled(2000, scale)},
              {"documentsPerUser", Scaled(100, scale)},
              {"shortcutsPerUser", Scaled(50, scale)},
              {"fileSizeMin", 1024},
              {"fileSizeMax", 8 * 1024 * 1024},
              {"driveBytesPerUser", Scaled(1024 * kMiB, scale)},
              {"sharedDrives", 1},
              {"filesPerSharedDrive", Scaled(1000, scale)},
              {"bytesPerSharedDrive", Scaled(512 * kMiB, scale)}});
  nlohmann::json made = admin.Post("generate", big.dump());
  const auto& user = made["users"].at(0);
  data.user = {user["primaryEmail"], user["id"]};
  data.user_items = user["driveFiles"].get<int64_t>();
  data.shared_drive = {"Shared 1", user["sharedDrives"].at(0)};
  data.shared_items = Scaled(1000, scale);

  nlohmann::json small = DriveOnlyUsers(12, "drivesmall", domain);
  small.update(
      {{"filesPerUser", Scaled(10000, scale)}, {"fileSizeMin", 1024}, {"fileSizeMax", 1024}});
  nlohmann::json made_small = admin.Post("generate", small.dump());
  const auto& small_user = made_small["users"].at(0);
  data.small_user = {small_user["primaryEmail"], small_user["id"]};
  data.small_items = Scaled(10000, scale);
  std::printf(
      "generated %s with %lld Drive items, shared drive %s with %lld files, %s with %lld files\n",
      data.user.email.c_str(), static_cast<long long>(data.user_items),
      data.shared_drive.id.c_str(), static_cast<long long>(data.shared_items),
      data.small_user.email.c_str(), static_cast<long long>(data.small_items));
  std::fflush(stdout);
  return data;
}

void SetDriveLatency(FakeAdmin& admin, int ms) {
  admin.Post("latency", nlohmann::json{{"ms", ms}}.dump());
}

// The transfer windows of the tasks of `planned`, as the Drive and shared-drive syncs size them.
std::vector<int> Windows(const std::vector<PlannedTask>& planned, int threads) {
  std::vector<int> windows;
  for (const auto& task : planned)
    windows.push_back(task.app == GOOGLE_APP::SHAREDDRIVES
                          ? 2 * threads + 1
                          : backup::Task4Drive::TransferWindow(threads));
  return windows;
}

void PrintCeilingFigures(const char* name, const CeilingFigures& ceiling) {
  std::printf("the fake's ceiling, %s: %lld files, %.1f MB in %.2f s\n", name,
              static_cast<long long>(ceiling.items), static_cast<double>(ceiling.bytes) / kMB,
              ceiling.wall_seconds);
  std::fflush(stdout);
}

double MegabytesPerSecond(int64_t bytes, double seconds) {
  return static_cast<double>(bytes) / kMB / seconds;
}

}  // namespace

void RunDriveRows(const DriveBench& bench, double scale) {
  FakeAdmin& admin = *bench.admin;
  DriveData data = Generate(admin, bench.domain, scale);

  // The peer's input: the same bytes, one folder per Drive.
  const fs::path source = bench.folder / "rclone_source";
  DriveSourceFigures user_bytes =
      WriteDriveSource(admin, bench.key_json, data.user.email, "", source / "drive", 8);
  DriveSourceFigures shared_bytes = WriteDriveSource(admin, bench.key_json, data.user.email,
                                                     data.shared_drive.id, source / "shared", 8);
  const int64_t bytes = user_bytes.bytes + shared_bytes.bytes;
  std::printf("peer source: %lld files, %.1f MiB\n",
              static_cast<long long>(user_bytes.files + shared_bytes.files),
              static_cast<double>(bytes) / kMiB);
  std::fflush(stdout);
  RclonePeer rclone(bench.folder / "rclone", bench.s3);

  const std::vector<PlannedTask> first = {
      {GOOGLE_APP::DRIVES, data.user, ""},
      {GOOGLE_APP::SHAREDDRIVES, data.shared_drive, data.user.email}};

  RunFigures first_local, first_s3;
  CeilingFigures first_ceiling;
  double rclone_local = 0, rclone_s3 = 0;
  {
    BenchInstallation local(bench.folder / "drive_local", bench.domain, nullptr);
    local.Activate();
    first_local =
        RunTasks(first, bench.threads, local.DomainCatalogue(), bench.key_json, bench.domain, 11);
    CheckRun("first Drive and shared-drive backups, local", first_local);
    first_ceiling =
        DriveCeiling(bench.base_url, bench.key_json, first, Windows(first, bench.threads));
    PrintCeilingFigures("Drive and shared drive", first_ceiling);
    rclone_local = rclone.CopyToLocal(source, bench.folder / "rclone_local");
    std::printf("rclone copy, local: %.2f s\n", rclone_local);
  }
  std::error_code ec;
  fs::remove_all(bench.folder / "rclone_local", ec);
  fs::remove_all(bench.folder / "drive_local", ec);
  {
    BenchInstallation s3(bench.folder / "drive_s3", bench.domain, &bench.s3);
    s3.Activate();
    first_s3 =
        RunTasks(first, bench.threads, s3.DomainCatalogue(), bench.key_json, bench.domain, 11);
    CheckRun("first Drive and shared-drive backups, s3rver", first_s3);
    rclone_s3 = rclone.CopyToS3(source, "rclone");
    std::printf("rclone copy, s3rver: %.2f s\n", rclone_s3);
  }
  fs::remove_all(source, ec);

  // The second user: many small files, then the unchanged rerun under latency.
  const std::vector<PlannedTask> small = {{GOOGLE_APP::DRIVES, data.small_user, ""}};
  BenchInstallation small_local(bench.folder / "drive_small", bench.domain, nullptr);
  small_local.Activate();
  RunFigures small_first = RunTasks(small, bench.threads, small_local.DomainCatalogue(),
                                    bench.key_json, bench.domain, 21);
  CheckRun("first Drive backup of small files, local", small_first);
  CeilingFigures small_ceiling =
      DriveCeiling(bench.base_url, bench.key_json, small, Windows(small, bench.threads));
  PrintCeilingFigures("small files", small_ceiling);
  SetDriveLatency(admin, bench.latency_ms);
  int64_t since = admin.Get("seq")["seq"].get<int64_t>();
  RunFigures rerun = RunTasks(small, bench.threads, small_local.DomainCatalogue(), bench.key_json,
                              bench.domain, 22);
  CheckRun("unchanged Drive rerun", rerun);
  ReplayFigures replay =
      ReplayCalls(admin, bench.base_url, bench.key_json, since, small, bench.threads);
  SetDriveLatency(admin, 0);
  std::printf("replay: %zu calls (%zu token requests, %zu answered otherwise) in %.2f s\n",
              replay.calls, replay.token_calls, replay.other_status, replay.wall_seconds);

  PrintPeer("drive_first_local_mb_per_s", MegabytesPerSecond(bytes, first_local.wall_seconds),
            MegabytesPerSecond(bytes, rclone_local), "MB/s", 0);
  PrintCeiling("drive_first_fake_ceiling", MegabytesPerSecond(bytes, first_local.wall_seconds),
               first_ceiling, true, MegabytesPerSecond(bytes, rclone_local) / 2, "MB/s");
  PrintPeer("drive_first_s3_mb_per_s", MegabytesPerSecond(bytes, first_s3.wall_seconds),
            MegabytesPerSecond(bytes, rclone_s3), "MB/s", 0);
  PrintBudget("drive_cpu_ms_per_mib",
              first_local.cpu_seconds * 1e3 / (static_cast<double>(bytes) / kMiB),
              kCpuBudgetMsPerMiB, "ms", 1);
  PrintBudget("drive_cpu_us_per_small_file",
              small_first.cpu_seconds * 1e6 / static_cast<double>(data.small_items),
              kCpuBudgetMicrosPerSmallFile, "us", 1);
  PrintCeiling("drive_small_fake_ceiling",
               static_cast<double>(data.small_items) / small_first.wall_seconds, small_ceiling,
               false, 0, "files/s");
  PrintPeer("rerun_drive_s", rerun.wall_seconds, replay.wall_seconds, "s");
}

}  // namespace backup_bench
