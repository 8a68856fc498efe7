#include "restore/restore_base.h"

#include <fmt/format.h>
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "globals/ruv_globals_storage.h"
#include "host/logging.h"
#include "host/proxy_helper.h"
#include "host/proxy_http_client_factory.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/credential_file_path.h"
#include "jobs/credential_file_reader.h"
#include "restore/restore_texts.h"
#include "storage/i_storage_provider.h"

namespace restore {
namespace {

std::mutex clock_mutex;
std::shared_ptr<google::Clock> retry_clock;

catalogue::DateTime Now() {
  return catalogue::DateTime::Now();
}

}  // namespace

RestoreBase::RestoreBase(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                         catalogue::RestoreJobDomain& task)
    : Logger(host::GetLogger("SysLogger")), db_(db), domain_(std::move(domain)), task_(task) {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (storage) {
    DBPassword = storage->EncryptPassword;
    IndexDBPath = storage->IndexDBPath;
    WorkThreads = storage->WorkThreads();
  }
  std::shared_ptr<host::AppConfigs> app = options ? options->AppOption() : nullptr;
  if (app) {
    Proxy = app->Proxy;
    NetworkTimeout = app->NetworkTimeout();
  }
  journal_.TID = task_.TID;
}

RestoreBase::~RestoreBase() {
  Dispose();
}

void RestoreBase::StartRestoreAsync(std::stop_token stop) {
  CancelToken = stop;
}

std::vector<catalogue::RestoreLog> RestoreBase::SettleInFlight(
    const std::vector<catalogue::RestoreLog>&, const RestoreJournal&, std::stop_token) {
  return {};
}

void RestoreBase::Dispose() {
  if (!Storage)
    return;
  try {
    Storage->Dispose();
  } catch (const std::exception& e) {
    Logger->warn("Dispose storage provider failed: {}", e.what());
  }
  Storage.reset();
}

std::string RestoreBase::GetCredentialJsonAsync() {
  std::optional<std::filesystem::path> path =
      jobs::CredentialFilePath(IndexDBPath, domain_.JwtJsonFile.value_or(""));
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec))
    throw std::runtime_error("Google credential file lost");
  const std::optional<std::string> key = jobs::ReadCredentialFile(*path);
  if (!key || key->empty())
    throw std::runtime_error("Invalid Google credential file");
  return *key;
}

bool RestoreBase::PersistRestoreLog(const catalogue::RestoreLog& row) {
  std::unique_lock lock(write_lock_);
  if (db_.UpdateRestoreLog(row) > 0)
    return true;
  LogError(kPersistResultFailed + row.ItemDesc.value_or(""));
  return false;
}

int32_t RestoreBase::PersistRestoreLogs(const std::vector<catalogue::RestoreLog>& rows) {
  std::unique_lock lock(write_lock_);
  return db_.UpdateRestoreLogs(rows);
}

void RestoreBase::MarkInFlight(std::vector<catalogue::RestoreLog*> rows) {
  if (rows.empty())
    return;
  const catalogue::DateTime now = Now();
  std::unique_lock lock(write_lock_);
  std::vector<catalogue::RestoreLog> marked = deferred_.Take();
  const size_t outcomes = marked.size();
  marked.reserve(outcomes + rows.size());
  for (catalogue::RestoreLog* row : rows) {
    row->ErrorMsg = std::string(kInFlightText);
    row->RestoreAt = now;
    marked.push_back(*row);
  }
  if (db_.UpdateRestoreLogs(marked) == static_cast<int32_t>(marked.size()))
    return;
  marked.resize(outcomes);
  const auto clock_now = RetryClock()->Now();
  for (catalogue::RestoreLog& row : marked)
    deferred_.Add(std::move(row), clock_now);
  throw std::runtime_error("Failed to record restore rows as sent");
}

void RestoreBase::DeferRestoreLogs(const std::vector<catalogue::RestoreLog>& rows) {
  const auto now = RetryClock()->Now();
  std::unique_lock lock(write_lock_);
  for (const catalogue::RestoreLog& row : rows)
    deferred_.Add(row, now);
  // A failed write keeps them for the next one; the run's end reports what is still missing.
  if (deferred_.Due(now))
    WriteDeferred();
}

bool RestoreBase::FlushRestoreLogs() {
  std::unique_lock lock(write_lock_);
  return WriteDeferred();
}

bool RestoreBase::WriteDeferred() {
  if (deferred_.Empty())
    return true;
  std::vector<catalogue::RestoreLog> rows = deferred_.Take();
  if (db_.UpdateRestoreLogs(rows) == static_cast<int32_t>(rows.size()))
    return true;
  LogError(kPersistResultFailed + std::to_string(rows.size()) + " restore result(s)");
  const auto now = RetryClock()->Now();
  for (catalogue::RestoreLog& row : rows)
    deferred_.Add(std::move(row), now);
  return false;
}

const catalogue::RestoreTask& RestoreBase::TaskJson() const {
  if (!task_.TaskJson)
    throw std::runtime_error(kMissingParameters);
  return *task_.TaskJson;
}

bool RestoreBase::HasParameters() const {
  return task_.TaskJson && task_.TaskJson->From && task_.TaskJson->To && task_.TaskJson->Selection;
}

void RestoreBase::PrepareGoogleApi(google::GoogleApiBase& api, google::GOOGLE_APP app,
                                   const std::string& account, const std::string& display) {
  api.Logger = Logger;
  api.GoogleApp = app;
  api.ServiceAccountJson = GetCredentialJson();
  api.ImpersonatedUser = account;
  api.Owner = display;
  api.LogPrefix = google::GoogleApiBase::JobTag('R', task_.TID);
  api.HttpClientFactory = host::ProxyHttpClientFactory::Create(
      host::ProxyHelper::CreateWebProxy(Proxy.value_or("")), true);
  api.NetworkTimeout = NetworkTimeout;
  api.RetryClock = RetryClock();
}

void RestoreBase::AddDone() {
  std::atomic_ref<int32_t>(task_.DoneFiles).fetch_add(1);
}
void RestoreBase::AddError() {
  task_.IncrementTotalError();
}
void RestoreBase::AddUploadSize(int64_t bytes) {
  task_.AddUploadSize(bytes);
}

void RestoreBase::Succeed(catalogue::RestoreLog& row, const std::string& text, int64_t size) {
  row.Status = catalogue::RestoreStatus::Suceeded;
  row.ErrorMsg = text;
  row.RestoreAt = Now();
  AddDone();
  AddUploadSize(size);
}

void RestoreBase::Fail(catalogue::RestoreLog& row, const std::string& text) {
  row.Status = catalogue::RestoreStatus::Failed;
  row.ErrorMsg = text;
  row.RestoreAt = Now();
  AddError();
}

std::string RestoreBase::TempFileName(const std::string& folder,
                                      const std::string& extension) const {
  std::filesystem::path random(host::RuvUtilities::GetTempFile(folder, extension));
  return (random.parent_path() /
          (google::GoogleApiBase::JobTag('R', task_.TID) + "-" + random.filename().string()))
      .string();
}

void RestoreBase::RecordContainer(const std::string& container_id, const std::string& temp_folder) {
  journal_.ContainerId = container_id;
  journal_.TempFolder = temp_folder;
  journal_.Write(IndexDBPath, db_.Domain());
}

std::string RestoreBase::Prefix() const {
  return fmt::format("#R{:04d}/{:<10}: ", task_.TID, google::GoogleAppName(task_.App));
}

void RestoreBase::Log(spdlog::level::level_enum level, const std::string& text) const {
  if (Logger->should_log(level))
    Logger->log(level, "{}{}", Prefix(), text);
}

void RestoreBase::LogTrace(const std::string& text) const {
  Log(spdlog::level::trace, text);
}
void RestoreBase::LogDebug(const std::string& text) const {
  Log(spdlog::level::debug, text);
}
void RestoreBase::LogInfo(const std::string& text) const {
  Log(spdlog::level::info, text);
}
void RestoreBase::LogWarn(const std::string& text) const {
  Log(spdlog::level::warn, text);
}
void RestoreBase::LogError(const std::string& text) const {
  Log(spdlog::level::err, text);
}

void RestoreBase::SetRetryClockForTests(std::shared_ptr<google::Clock> clock) {
  std::lock_guard lock(clock_mutex);
  retry_clock = std::move(clock);
}

std::shared_ptr<google::Clock> RestoreBase::RetryClock() {
  std::lock_guard lock(clock_mutex);
  return retry_clock ? retry_clock : google::Clock::System();
}

}  // namespace restore
