#include "backup/backuper_base.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "backup/backup_status_name.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_object_base.h"
#include "globals/ruv_globals_storage.h"
#include "google/google_api_exception.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

constexpr const char* kBaseHistorySeparator = " | ";
constexpr const char* kBaseMask = "***";

void BaseMaskAll(std::string& text, const std::string& secret) {
  if (secret.empty())
    return;
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + std::char_traits<char>::length(kBaseMask)))
    text.replace(at, secret.size(), kBaseMask);
}

// The pieces of a service-account key that must never be shown: the whole key, its private key
// as written in the JSON and as decoded, and every line of the key's body.
std::vector<std::string> BaseKeySecrets(const std::string& key_json) {
  std::vector<std::string> secrets;
  if (key_json.empty())
    return secrets;
  secrets.push_back(key_json);
  nlohmann::json parsed = nlohmann::json::parse(key_json, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("private_key") || !parsed["private_key"].is_string())
    return secrets;
  std::string key = parsed["private_key"].get<std::string>();
  std::string escaped = nlohmann::json(key).dump();
  secrets.push_back(escaped.substr(1, escaped.size() - 2));
  secrets.push_back(key);
  size_t start = 0;
  while (start < key.size()) {
    size_t end = key.find('\n', start);
    std::string line = key.substr(start, end == std::string::npos ? end : end - start);
    if (line.size() >= 16 && line.find("-----") == std::string::npos)
      secrets.push_back(line);
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  // Longer pieces first, so that a piece inside another is masked as part of the whole.
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

}  // namespace

BackuperBase::BackuperBase()
    : Logger(host::GetLogger("SysLogger")),
      clock_(std::make_shared<FollowingClock>(google::Clock::System())),
      start_instant_(clock_->Now()) {}

BackuperBase::~BackuperBase() = default;

void BackuperBase::SetClock(std::shared_ptr<google::Clock> clock) {
  clock_->Follow(std::move(clock));
}

void BackuperBase::SetStorage(std::shared_ptr<storage::IStorageProvider> provider) {
  Storage = std::move(provider);
}

catalogue::DateTime BackuperBase::LocalNow() const {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  int64_t ticks = catalogue::DateTime::kUnixEpochTicks +
                  std::chrono::duration_cast<Ticks>(clock_->Now().time_since_epoch()).count();
  return catalogue::DateTime(ticks, docdb::DateTimeKind::Utc).ToLocalTime();
}

std::string BackuperBase::JobPrefix() const {
  if (TaskInfo.App == google::GOOGLE_APP::SHAREDDRIVES)
    return fmt::format("#B{:04d} SHAREDDRIVES/#{}: ", TaskInfo.BackupId, TaskInfo.UserId);
  return fmt::format("#B{:04d} {}/{}: ", TaskInfo.BackupId, google::GoogleAppName(TaskInfo.App),
                     TaskInfo.Email);
}

std::string BackuperBase::Masked(std::string text) const {
  {
    std::lock_guard lock(mask_mutex_);
    if (masked_key_ != TaskInfo.ServiceAccountJson) {
      key_secrets_ = BaseKeySecrets(TaskInfo.ServiceAccountJson);
      masked_key_ = TaskInfo.ServiceAccountJson;
    }
    for (const std::string& secret : key_secrets_)
      BaseMaskAll(text, secret);
  }
  BaseMaskAll(text, DBPassword);
  return text;
}

void BackuperBase::Log(spdlog::level::level_enum level, const std::string& text) const {
  if (Logger->should_log(level))
    Logger->log(level, "{}", Masked(JobPrefix() + text));
}

void BackuperBase::LogTrace(const std::string& text) const {
  Log(spdlog::level::trace, text);
}
void BackuperBase::LogDebug(const std::string& text) const {
  Log(spdlog::level::debug, text);
}
void BackuperBase::LogInfo(const std::string& text) const {
  Log(spdlog::level::info, text);
}
void BackuperBase::LogWarn(const std::string& text) const {
  Log(spdlog::level::warn, text);
}
void BackuperBase::LogError(const std::string& text) const {
  Log(spdlog::level::err, text);
}

bool BackuperBase::RecordDailyQuotaSpent(const std::exception& error) {
  if (!google::IsDailyLimitRefusal(error))
    return false;
  if (!daily_quota_spent_.exchange(true))
    PushErrorHistoryItem(error.what(), ErrorLevel::Task);
  return true;
}

void BackuperBase::PushErrorHistoryItem(const std::string& text, ErrorLevel level) {
  LogError(text);
  size_t at = text.rfind(kBaseHistorySeparator);
  std::string kept = at != std::string::npos && at > 1
                         ? text.substr(at + std::char_traits<char>::length(kBaseHistorySeparator))
                         : text;
  catalogue::BackupHistoryError row;
  row.BID = TaskInfo.BackupId;
  row.UserID = TaskInfo.UserId;
  row.UserType = std::string("user");
  row.UserEmail = TaskInfo.Email;
  row.AppName = google::GoogleAppName(TaskInfo.App);
  row.Message = Masked(std::move(kept));
  row.CreatedAt = LocalNow();
  ErrorHistory.Enqueue(std::move(row));
  RaiseMaxErrorLevel(level);
}

void BackuperBase::UpdateHistoryStatus(int32_t code) {
  switch (code) {
    case 0:
    case 5:
      SetStatus(5);
      SetStatusMsg("Processing");
      start_instant_ = clock_->Now();
      StartAt = LocalNow();
      break;
    case 10:
      SetStatus(10);
      SetStatusMsg("Success");
      break;
    case 15:
      SetStatus(15);
      SetStatusMsg("Partial success");
      break;
    case 20:
      SetStatus(20);
      SetStatusMsg("Error");
      break;
    case 25:
      SetStatus(25);
      SetStatusMsg("User cancelled");
      break;
    default:
      SetStatus(code);
      SetStatusMsg("Processing");
      break;
  }
  ErrorCount = static_cast<int32_t>(ErrorHistory.Count());
}

void BackuperBase::SaveErrorHistory() {
  std::vector<catalogue::BackupHistoryError> rows = ErrorHistory.ToVector();
  ErrorCount = static_cast<int32_t>(rows.size());
  if (DbBackup && !rows.empty())
    DbBackup->InsertErrorHistory(rows);
}

bool BackuperBase::CloseDatabases(const std::vector<catalogue::DBObjectBase*>& files) {
  bool closed = true;
  for (catalogue::DBObjectBase* file : files) {
    if (file == nullptr)
      continue;
    if (!file->CloseDB()) {
      PushErrorHistoryItem(std::string("Close database failed (")
                               .append(catalogue::DBTypeName(file->DBType()))
                               .append("): ")
                               .append(file->LastErrorMsg()),
                           ErrorLevel::Task);
      closed = false;
    }
  }
  return closed;
}

void BackuperBase::InitTask(std::shared_ptr<catalogue::DBDomainBackup> db_backup, BackupTask task) {
  DbBackup = std::move(db_backup);
  TaskInfo = std::move(task);
  if (host::RuvGlobals::Options) {
    if (auto storage_options = host::RuvGlobals::Options->StorageOption()) {
      DBPassword = storage_options->EncryptPassword;
      IsCompress = storage_options->IsCompress;
      IndexDBPath = storage_options->IndexDBPath;
      IsAutoRestoreDBFromStore = storage_options->IsAutoRestoreDBFromStore;
    }
    if (auto app_options = host::RuvGlobals::Options->AppOption()) {
      Proxy = app_options->Proxy;
      NetworkTimeout = app_options->NetworkTimeout();
    }
  }
  Storage = host::RuvGlobalsStorage::GetStorageProvider();
}

void BackuperBase::RecordRunError(const std::exception& error) {
  if (dynamic_cast<const host::OperationCanceledException*>(&error) != nullptr) {
    PushErrorHistoryItem("User cancelled", ErrorLevel::Domain);
    UpdateHistoryStatus(catalogue::BackupRestoreStatus::Cancelled);
    return;
  }
  PushErrorHistoryItem(std::string("Unexpected error: ").append(error.what()), ErrorLevel::Task);
  UpdateHistoryStatus(catalogue::BackupRestoreStatus::Failed);
  Logger->error("{}", Masked(fmt::format("{}Unexpected error{}{}", JobPrefix(),
                                         host::kExceptionSeparator, host::ErrorText(error))));
}

void BackuperBase::FinishRun() {
  UploadedFiles.Clear();
  int64_t elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - start_instant_).count();
  Duration = static_cast<int32_t>(std::max<int64_t>(elapsed, 0));
  SaveErrorHistory();
  LogInfo(fmt::format("Completed in {}s: {}", Duration, BackupStatusName(Status())));
}

CatalogueFileRecovery::Outcome BackuperBase::PrepareCatalogueFile(const std::string& path,
                                                                  const std::string& blob_name) {
  CatalogueFileRecovery recovery(
      Storage, DBPassword, IsAutoRestoreDBFromStore, CancelToken,
      [this](spdlog::level::level_enum level, const std::string& text) { Log(level, text); });
  CatalogueFileRecovery::Result result = recovery.Prepare(path, blob_name);
  if (result.Status == CatalogueFileRecovery::Outcome::Failed)
    PushErrorHistoryItem(result.Message, ErrorLevel::Task);
  return result.Status;
}

storage::ConfigFileData BackuperBase::ReadSyncState(const std::string& path, uint8_t kind) {
  try {
    return storage::ConfigUtil::ReadConfigFileAsync(path, kind);
  } catch (const std::exception& e) {
    const std::string kept = CatalogueFileRecovery::KeepDamaged(path);
    LogWarn("The sync state " + path + " is damaged (" + e.what() + "); it is kept as " + kept +
            " and this run lists every item again");
    return {};
  }
}

}  // namespace backup
