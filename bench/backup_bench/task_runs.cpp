#include "bench/backup_bench/task_runs.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/task4_calendar.h"
#include "backup/task4_contact.h"
#include "backup/task4_drive.h"
#include "backup/task4_gmail.h"
#include "backup/task4_shared_drive.h"
#include "backup/task4_tasks.h"
#include "catalogue/catalogue_enums.h"
#include "catalogue/db_domain_backup.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"

namespace backup_bench {

namespace {

constexpr const char* kPassword = "bench-catalogue-password";

std::unique_ptr<backup::BackuperBase> MakeTask(
    const PlannedTask& planned_task, const std::shared_ptr<catalogue::DBDomainBackup>& domain_db,
    backup::BackupTask task) {
  const std::string& email = planned_task.user.email;
  switch (planned_task.app) {
    case google::GOOGLE_APP::GMAIL:
      return std::make_unique<backup::Task4Gmail>(domain_db, std::move(task), email);
    case google::GOOGLE_APP::CALENDARS:
      return std::make_unique<backup::Task4Calendar>(domain_db, std::move(task), email);
    case google::GOOGLE_APP::TASKS:
      return std::make_unique<backup::Task4Tasks>(domain_db, std::move(task), email);
    case google::GOOGLE_APP::CONTACTS:
      return std::make_unique<backup::Task4Contact>(domain_db, std::move(task), email);
    case google::GOOGLE_APP::DRIVES:
      return std::make_unique<backup::Task4Drive>(domain_db, std::move(task),
                                                  std::vector<std::string>{}, false, email);
    case google::GOOGLE_APP::SHAREDDRIVES:
      return std::make_unique<backup::Task4SharedDrive>(
          domain_db, planned_task.account, std::move(task), std::vector<std::string>{});
    default:
      throw std::invalid_argument("no task for " + google::GoogleAppName(planned_task.app));
  }
}

void CloseLocalIndex() {
  if (host::RuvGlobalsCatalogue::LocalFileDB)
    host::RuvGlobalsCatalogue::LocalFileDB->CloseDB();
  host::RuvGlobalsCatalogue::LocalFileDB.reset();
}

}  // namespace

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

BenchInstallation::BenchInstallation(std::filesystem::path folder, const std::string& domain,
                                     const S3Target* s3)
    : folder_(std::move(folder)), domain_(domain) {
  std::filesystem::create_directories(folder_ / "index");
  nlohmann::json storage = {{"IndexDBPath", (folder_ / "index").string()},
                            {"IsCompress", true},
                            {"EncryptPassword", kPassword}};
  if (s3 != nullptr) {
    storage["Method"] = "AmazonS3";
    storage["AWSStorageOption"] = {{"AccessKey", s3->access_key},
                                   {"SecretKey", s3->secret_key},
                                   {"Bucket", s3->bucket},
                                   {"ServiceUrl", s3->url},
                                   {"ForcePathStyle", true}};
  } else {
    std::filesystem::create_directories(folder_ / "data");
    storage["Method"] = "Local";
    storage["LocalStorageOption"] = {{"BasePath", (folder_ / "data").string()}};
  }
  nlohmann::json settings = {{"Setting", {{"IsInit", true}, {"BackupThreads", 8}, {"Proxy", ""}}},
                             {"Storage", storage}};
  std::ofstream(folder_ / "appsettings.json") << settings.dump(2);
}

BenchInstallation::~BenchInstallation() {
  if (domain_db_)
    domain_db_->CloseDB();
  if (host::RuvGlobals::Options &&
      host::RuvGlobals::Options->SettingsPath() == (folder_ / "appsettings.json").string()) {
    CloseLocalIndex();
    host::RuvGlobals::Options.reset();
  }
}

void BenchInstallation::Activate() {
  CloseLocalIndex();
  auto options = std::make_shared<host::OptionHelper>((folder_ / "appsettings.json").string());
  options->LoadSettings();
  host::RuvGlobals::Options = options;
  if (!host::RuvGlobalsCatalogue::InitLocalFileDB())
    throw std::runtime_error("the local file index did not open");
  if (!domain_db_) {
    domain_db_ = std::make_shared<catalogue::DBDomainBackup>((folder_ / "index").string(), domain_,
                                                             kPassword);
    if (!domain_db_->OpenDB())
      throw std::runtime_error("the domain catalogue did not open: " + domain_db_->LastErrorMsg());
  }
}

RunFigures RunTasks(const std::vector<PlannedTask>& planned, int threads,
                    const std::shared_ptr<catalogue::DBDomainBackup>& domain_db,
                    const std::string& key_json, const std::string& domain, int32_t backup_id) {
  RunFigures figures;
  std::atomic<size_t> next{0};
  std::atomic<int64_t> items{0};
  std::mutex failures_mutex;
  auto fail = [&](std::string line) {
    std::lock_guard lock(failures_mutex);
    figures.failures.push_back(std::move(line));
  };
  double cpu_start = ProcessCpuSeconds();
  auto wall_start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < planned.size(); i = next++) {
        const PlannedTask& planned_task = planned[i];
        std::string name = google::GoogleAppName(planned_task.app) + "/" + planned_task.user.email;
        try {
          backup::BackupTask task;
          task.ServiceAccountJson = key_json;
          task.DomainName = domain;
          task.Email = planned_task.user.email;
          task.UserId = planned_task.user.id;
          task.BackupId = backup_id;
          task.App = planned_task.app;
          auto runner = MakeTask(planned_task, domain_db, std::move(task));
          runner->StartBackupAsync({});
          items += runner->ItemCount.load();
          if (runner->Status() != static_cast<int32_t>(catalogue::BackupRestoreStatus::Success)) {
            auto rows = runner->ErrorHistory.ToVector();
            fail(name + ": status " + std::to_string(runner->Status()) + ", " +
                 std::to_string(rows.size()) + " error(s)" +
                 (rows.empty() ? "" : ", first: " + rows.front().Message.value_or("")));
          }
        } catch (const std::exception& e) {
          fail(name + ": " + e.what());
        }
      }
    });
  }
  for (auto& w : workers)
    w.join();
  figures.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  figures.cpu_seconds = ProcessCpuSeconds() - cpu_start;
  figures.items = items.load();
  return figures;
}

}  // namespace backup_bench
