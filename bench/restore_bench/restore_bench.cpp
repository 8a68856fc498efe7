// Restores of backups made by the real backup run, against the fake Google server answering
// after 100 ms (started here with s3rver, the rclone peer's target): Gmail under the per-user
// quota, then Drive, one large and one of many small files (the rows: restore_rows.h). Each
// restore is timed alone, wall and this process's CPU.
// Usage: restore_bench [gmail|drive]: both parts by default, or one of them.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/backup_bench/bench_rig.h"
#include "bench/restore_bench/restore_rows.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"

namespace {

constexpr int kLatencyMs = 100;

int Run(bool gmail, bool drive) {
  const auto start = std::chrono::steady_clock::now();
  backup_bench::BenchRig rig("restore_bench");
  const backup_bench::TestServer& fake = rig.Fake();
  const backup_bench::TestServer& s3rver = rig.S3();
  backup_bench::FakeAdmin admin(fake.Value("BASE_URL"));

  restore_bench::BenchContext bench{rig.Folder(),
                                    &admin,
                                    fake.Value("BASE_URL"),
                                    rig.KeyJson(),
                                    {s3rver.Value("URL"), s3rver.Value("BUCKET"),
                                     s3rver.Value("ACCESS_KEY"), s3rver.Value("SECRET_KEY")},
                                    kLatencyMs};
  if (gmail)
    restore_bench::RunGmailRows(bench);
  if (drive)
    restore_bench::RunDriveRows(bench);
  std::printf("benchmark: %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  if (argc > 2 || (!part.empty() && part != "gmail" && part != "drive")) {
    std::fprintf(stderr, "usage: restore_bench [gmail|drive]\n");
    return 2;
  }
  // As start-up does before any catalogue file is opened.
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
  try {
    return Run(part != "drive", part != "gmail");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
