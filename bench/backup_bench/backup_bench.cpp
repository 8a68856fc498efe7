// First backups and an unchanged rerun of a domain of 8 users against the fake Google server
// (started here, answering in Google's framing), with BackupThreads 8: eight tasks at a time.
// Rows, against the Gmail quota of the project (1,200,000 units a minute, 5 per message
// fetched: 4,000 messages a second, of which one user alone gets 50):
//   gmail_first_local_msgs_per_s  the first Gmail backup of every user to local storage,
//                                 messages a second; budget the whole quota
//   gmail_first_s3_msgs_per_s     the same to S3 (s3rver); budget half the quota
//   gmail_cpu_us_per_msg          this process's CPU per message of the local run (fetched,
//                                 parsed, compressed, stored, recorded); budget 500 us, the
//                                 quota on two cores
//   gmail_first_fake_ceiling      the messages (and MB) a second the fake serves for the same
//                                 lists and batches to a client that reads and discards, with
//                                 the tasks' concurrency, beside the local run's rate
//   rerun_user_apps_s             the unchanged rerun of Gmail, Calendar, Tasks and Contacts for
//                                 every user while the fake answers after 100 ms, beside the
//                                 same HTTP calls replayed with the same parallelism
// The domain is the fake's generated one: mail in threads of 2 to 64 KiB, a tenth with an
// attachment, events, contacts and task lists. Then the Drive rows (drive_rows.h), beside rclone.
// Usage: backup_bench [MESSAGES_PER_USER [DRIVE_SCALE]]: 2,500 messages and the full Drive size
// (1) by default; 0 leaves that part out, and e.g. "200 0.05" is a quick run. The servers run on
// the same machine and share its cores.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/backup_bench/bench_report.h"
#include "bench/backup_bench/bench_rig.h"
#include "bench/backup_bench/call_replay.h"
#include "bench/backup_bench/drive_rows.h"
#include "bench/backup_bench/fake_ceiling.h"
#include "bench/backup_bench/task_runs.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"

namespace {

namespace fs = std::filesystem;
namespace bb = backup_bench;
using bb::CheckRun;
using bb::PrintBudget;
using bb::PrintPeer;
using google::GOOGLE_APP;

constexpr int kUsers = 8;
constexpr int kThreads = 8;  // BackupThreads
constexpr double kQuotaMessagesPerSecond = 4000;
constexpr double kCpuBudgetMicros = 500;
constexpr int kLatencyMs = 100;
constexpr int kDownloadBatchSize = 15;  // Task4Gmail::DownloadBatchSize

// The task log as the installed server writes it: SysLogger at Info into a file behind a
// background writer; errors also on the console.
std::vector<bb::PlannedTask> Plan(const std::vector<bb::SeededUser>& users,
                                  const std::vector<GOOGLE_APP>& apps) {
  std::vector<bb::PlannedTask> planned;
  for (const auto& user : users)
    for (GOOGLE_APP app : apps)
      planned.push_back({app, user, ""});
  return planned;
}

void SetLatency(bb::FakeAdmin& admin, int ms) {
  admin.Post("latency", nlohmann::json{{"ms", ms}}.dump());
}

void RunGmailRows(bb::FakeAdmin& admin, const std::string& base_url, const std::string& key_json,
                  const std::string& domain, const bb::S3Target& target, const fs::path& folder,
                  int messages) {
  std::vector<bb::SeededUser> users;
  double total = 0;
  nlohmann::json made = admin.Post("generate", nlohmann::json{{"seed", 1},
                                                              {"users", kUsers},
                                                              {"messagesPerUser", messages},
                                                              {"prefix", "bench"},
                                                              {"domain", domain}}
                                                   .dump());
  for (const auto& user : made["users"]) {
    users.push_back({user["primaryEmail"], user["id"]});
    total += user["messages"].get<double>();
  }
  std::printf("generated %zu users with %.0f messages\n", users.size(), total);
  std::fflush(stdout);

  auto gmail = Plan(users, {GOOGLE_APP::GMAIL});
  bb::BenchInstallation local(folder / "local", domain, nullptr);
  local.Activate();
  bb::RunFigures first_local =
      bb::RunTasks(gmail, kThreads, local.DomainCatalogue(), key_json, domain, 1);
  CheckRun("first Gmail backup, local", first_local);
  bb::CeilingFigures ceiling =
      bb::GmailCeiling(base_url, key_json, users, kThreads, kDownloadBatchSize);
  std::printf("the fake's ceiling: %lld messages, %.1f MB in %.2f s\n",
              static_cast<long long>(ceiling.items), static_cast<double>(ceiling.bytes) / 1e6,
              ceiling.wall_seconds);

  bb::BenchInstallation s3(folder / "s3", domain, &target);
  s3.Activate();
  bb::RunFigures first_s3 =
      bb::RunTasks(gmail, kThreads, s3.DomainCatalogue(), key_json, domain, 1);
  CheckRun("first Gmail backup, s3rver", first_s3);

  local.Activate();
  auto snapshot_apps =
      Plan(users, {GOOGLE_APP::CALENDARS, GOOGLE_APP::TASKS, GOOGLE_APP::CONTACTS});
  CheckRun("first Calendar, Tasks and Contacts backups",
           bb::RunTasks(snapshot_apps, kThreads, local.DomainCatalogue(), key_json, domain, 2));

  auto all_apps = Plan(
      users, {GOOGLE_APP::GMAIL, GOOGLE_APP::CALENDARS, GOOGLE_APP::TASKS, GOOGLE_APP::CONTACTS});
  SetLatency(admin, kLatencyMs);
  int64_t since = admin.Get("seq")["seq"].get<int64_t>();
  bb::RunFigures rerun =
      bb::RunTasks(all_apps, kThreads, local.DomainCatalogue(), key_json, domain, 3);
  CheckRun("unchanged rerun", rerun);
  bb::ReplayFigures replay = bb::ReplayCalls(admin, base_url, key_json, since, all_apps, kThreads);
  SetLatency(admin, 0);
  std::printf(
      "replay: %zu calls (%zu token requests, %zu naming no application, %zu without their "
      "body, %zu answered otherwise) in %.2f s\n",
      replay.calls, replay.token_calls, replay.unattributed, replay.without_body,
      replay.other_status, replay.wall_seconds);

  PrintBudget("gmail_first_local_msgs_per_s", total / first_local.wall_seconds,
              kQuotaMessagesPerSecond, "messages/s", 0);
  bb::PrintCeiling("gmail_first_fake_ceiling", total / first_local.wall_seconds, ceiling, false,
                   kQuotaMessagesPerSecond, "messages/s");
  PrintBudget("gmail_first_s3_msgs_per_s", total / first_s3.wall_seconds,
              kQuotaMessagesPerSecond / 2, "messages/s", 0);
  PrintBudget("gmail_cpu_us_per_msg", first_local.cpu_seconds / total * 1e6, kCpuBudgetMicros, "us",
              1);
  PrintPeer("rerun_user_apps_s", rerun.wall_seconds, replay.wall_seconds, "s");
}

int Run(int messages, double drive_scale) {
  const auto start = std::chrono::steady_clock::now();
  bb::BenchRig rig("backup_bench");
  const fs::path& folder = rig.Folder();
  const bb::TestServer& fake = rig.Fake();
  const bb::TestServer& s3rver = rig.S3();
  const std::string key_json = rig.KeyJson();
  const std::string domain = fake.Value("DOMAIN");
  bb::FakeAdmin admin(fake.Value("BASE_URL"));

  bb::S3Target target{s3rver.Value("URL"), s3rver.Value("BUCKET"), s3rver.Value("ACCESS_KEY"),
                      s3rver.Value("SECRET_KEY")};
  if (messages > 0)
    RunGmailRows(admin, fake.Value("BASE_URL"), key_json, domain, target, folder, messages);
  if (drive_scale > 0) {
    bb::DriveBench drive{folder / "drive", &admin,    fake.Value("BASE_URL"),
                         key_json,         domain,    target,
                         kThreads,         kLatencyMs};
    bb::RunDriveRows(drive, drive_scale);
  }
  std::printf("benchmark: %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 2500;
  double drive_scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (argc > 3 || messages < 0 || drive_scale < 0 || drive_scale > 1 ||
      (messages == 0 && drive_scale == 0)) {
    std::fprintf(stderr, "usage: backup_bench [MESSAGES_PER_USER [DRIVE_SCALE (0 to 1)]]\n");
    return 2;
  }
  // As start-up does before any catalogue file is opened.
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
  try {
    return Run(messages, drive_scale);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
