#include <cstdio>

#include <nlohmann/json.hpp>

#include "bench/backup_bench/bench_report.h"
#include "bench/backup_bench/bench_servers.h"
#include "bench/restore_bench/admin_delete.h"
#include "bench/restore_bench/bench_domain.h"
#include "bench/restore_bench/mail_seed.h"
#include "bench/restore_bench/restore_ceiling.h"
#include "bench/restore_bench/restore_rows.h"

namespace restore_bench {

namespace {

constexpr int32_t kMessages = 600;
constexpr int32_t kUnitsPerMinute = 15000;
constexpr int32_t kUnitsPerInsert = 25;
constexpr double kQuotaMessagesPerSecond =
    static_cast<double>(kUnitsPerMinute) / kUnitsPerInsert / 60.0;
constexpr double kCpuBudgetMicros = 500;
constexpr size_t kInsertBatch = 5;  // the Gmail restorer's batch

std::vector<CeilingMessage> CeilingMessages(const nlohmann::json& seeded) {
  std::vector<CeilingMessage> messages;
  for (const nlohmann::json& message : seeded["gmail"]["messages"])
    messages.push_back({message["threadId"], message["raw"]});
  return messages;
}

}  // namespace

void RunGmailRows(const BenchContext& bench) {
  backup_bench::FakeAdmin& admin = *bench.admin;
  const nlohmann::json customer =
      admin.Post("customers", nlohmann::json{{"domain", "restore-gmail.example"}}.dump());
  const std::string domain = customer["domain"];
  const std::string source = "mail-source@" + domain;
  const std::string target = "mail-target@" + domain;
  const std::string ceiling_user = "mail-ceiling@" + domain;
  MailboxFigures mailbox;
  nlohmann::json seeded = MailboxSeed(source, kMessages, 7, mailbox);
  const std::vector<CeilingMessage> ceiling_messages = CeilingMessages(seeded);
  nlohmann::json users = nlohmann::json::array(
      {std::move(seeded),
       {{"primaryEmail", target}, {"name", {{"fullName", "Mail Target"}}}},
       {{"primaryEmail", ceiling_user}, {"name", {{"fullName", "Mail Ceiling"}}}}});
  admin.Post("seed", nlohmann::json{{"users", std::move(users)}}.dump());
  std::printf("seeded %s: %d messages in %d threads of 1 to %d, %.1f MiB\n", source.c_str(),
              mailbox.messages, mailbox.threads, mailbox.longest_thread,
              static_cast<double>(mailbox.bytes) / (1024.0 * 1024.0));

  BenchDomain installation({bench.folder / "gmail",
                            domain,
                            customer["adminEmail"],
                            bench.key_json,
                            {google::GOOGLE_APP::GMAIL},
                            1});
  std::printf("Gmail backup: %.2f s\n", installation.BackUp({source}));
  std::fflush(stdout);

  admin.Post("latency", nlohmann::json{{"ms", bench.latency_ms}}.dump());
  admin.Post("quota", nlohmann::json{{"unitsPerMinute", kUnitsPerMinute},
                                     {"costs", {{"gmail.messages.insert", kUnitsPerInsert}}}}
                          .dump());
  RestoreFigures restored =
      installation.Restore(google::GOOGLE_APP::GMAIL, source, target, 1, "Restored mail");
  const nlohmann::json quota = admin.Get("quota");
  AdminDelete(bench.base_url, "quota");
  // The same inserts at the same latency, without the quota: what the fake serves at most.
  const backup_bench::CeilingFigures ceiling = GmailInsertCeiling(
      bench.base_url, bench.key_json, ceiling_user, ceiling_messages, kInsertBatch);
  admin.Post("latency", nlohmann::json{{"ms", 0}}.dump());
  std::printf("the fake's ceiling: %lld messages inserted in %.2f s\n",
              static_cast<long long>(ceiling.items), ceiling.wall_seconds);
  const nlohmann::json spent = quota["users"].value(target, nlohmann::json::object());
  std::printf(
      "Gmail restore: %.2f s, %.2f s CPU, %d messages done, quota units %lld, %lld "
      "call(s) refused\n",
      restored.wall_seconds, restored.cpu_seconds, restored.stored.DoneFiles,
      spent.value("total", 0LL), spent.value("refused", 0LL));

  const double messages = restored.stored.DoneFiles;
  backup_bench::PrintPeer("gmail_restore_msgs_per_s", messages / restored.wall_seconds,
                          kQuotaMessagesPerSecond, "messages/s", 0);
  backup_bench::PrintCeiling("gmail_restore_fake_ceiling", messages / restored.wall_seconds,
                             ceiling, false, kQuotaMessagesPerSecond, "messages/s");
  backup_bench::PrintPeer("gmail_restore_cpu_us_per_msg", restored.cpu_seconds * 1e6 / messages,
                          kCpuBudgetMicros, "us", 1);
}

}  // namespace restore_bench
