#include "backup/catalogue_file_recovery.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "catalogue/catalogue_file_check.h"
#include "docdb/engine/engine_settings.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/i_storage_provider.h"
#include "storage/provider_commons.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using catalogue::CatalogueFileCheck;
using spdlog::level::level_enum;

std::string EngineLog(const std::string& path) {
  return docdb::EngineSettings::SuffixFile(path, "-log");
}

std::string UtcStamp() {
  return fmt::format(
      "{:%Y%m%dT%H%M%SZ}",
      fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

void RemoveQuietly(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
  fs::remove(EngineLog(path), error);
}

}  // namespace

CatalogueFileRecovery::CatalogueFileRecovery(std::shared_ptr<storage::IStorageProvider> storage,
                                             std::string password, bool auto_restore,
                                             std::stop_token stop, LogSink log)
    : storage_(std::move(storage)),
      password_(std::move(password)),
      auto_restore_(auto_restore),
      stop_(std::move(stop)),
      log_(std::move(log)) {}

std::string CatalogueFileRecovery::DamagedName(const std::string& path,
                                               const std::string& utc_stamp) {
  return path + ".damaged-" + utc_stamp;
}

std::string CatalogueFileRecovery::KeepDamaged(const std::string& path) {
  const std::string stamp = UtcStamp();
  const std::string kept = DamagedName(path, stamp);
  fs::rename(path, kept);
  std::error_code error;
  if (fs::exists(EngineLog(path), error))
    fs::rename(EngineLog(path), DamagedName(EngineLog(path), stamp));
  return fs::path(kept).filename().string();
}

bool CatalogueFileRecovery::IsStored(const std::string& blob_name) {
  return storage_ &&
         storage_->DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, blob_name);
}

std::string CatalogueFileRecovery::FetchChecked(const std::string& path,
                                                const std::string& blob_name,
                                                std::string& failure) {
  // Named as a download of the file, so that a run cut short here leaves what the task's own
  // clean-up removes.
  const std::string temporary = path + ".download-" + storage::NewGuidHex();
  bool fetched = false;
  try {
    fetched = storage_->GetBlobFileAsync(host::RuvGlobals::StorageContainerName, blob_name,
                                         temporary, stop_);
  } catch (...) {
    RemoveQuietly(temporary);
    throw;
  }
  if (!fetched) {
    RemoveQuietly(temporary);
    failure = "the copy in storage could not be fetched";
    return "";
  }
  CatalogueFileCheck check = CatalogueFileCheck::Of(temporary, password_);
  if (check.Result != CatalogueFileCheck::State::Sound) {
    RemoveQuietly(temporary);
    failure = "the copy in storage is damaged: " +
              (check.Reason.empty() ? std::string("it is empty") : check.Reason);
    return "";
  }
  std::error_code error;
  fs::remove(EngineLog(temporary), error);
  return temporary;
}

CatalogueFileRecovery::Result CatalogueFileRecovery::Prepare(const std::string& path,
                                                             const std::string& blob_name) {
  CatalogueFileCheck check = CatalogueFileCheck::OfUnlessKnownSound(path, password_);
  switch (check.Result) {
    case CatalogueFileCheck::State::Sound:
      return {};
    case CatalogueFileCheck::State::WrongPassword:
      return {Outcome::Failed, "The catalogue password does not open " + blob_name + " (" +
                                   check.Reason +
                                   "): every file is left as it is; set the catalogue password the "
                                   "catalogue was made with"};
    case CatalogueFileCheck::State::Busy:
      return {Outcome::Failed, "The catalogue file " + blob_name +
                                   " is in use and could not be checked (" + check.Reason +
                                   "): it is left as it is"};
    case CatalogueFileCheck::State::Missing: {
      if (!auto_restore_ || !IsStored(blob_name))
        return {};
      std::string failure;
      std::string fetched = FetchChecked(path, blob_name, failure);
      if (fetched.empty())
        return {Outcome::Failed,
                "Cannot restore the missing catalogue file " + blob_name + ": " + failure};
      std::error_code error;
      // A log without its file would be replayed into the copy.
      const std::string stale_log = EngineLog(path);
      if (fs::exists(stale_log, error)) {
        const std::string kept = DamagedName(stale_log, UtcStamp());
        fs::rename(stale_log, kept);
        log_(level_enum::warn, "Kept the log of the missing " + blob_name + " as " +
                                   fs::path(kept).filename().string());
      }
      fs::rename(fetched, path);
      log_(level_enum::info, "Restored the missing catalogue file " + blob_name + " from storage");
      return {Outcome::Restored, ""};
    }
    case CatalogueFileCheck::State::Damaged:
      break;
  }
  log_(level_enum::err, "The catalogue file " + blob_name + " is damaged: " + check.Reason);
  if (!auto_restore_)
    return {Outcome::Failed, "The catalogue file " + blob_name + " is damaged (" + check.Reason +
                                 ") and automatic restore from storage is off: turn it on, "
                                 "or replace the file from a copy"};
  if (!IsStored(blob_name))
    return {Outcome::Failed, "The catalogue file " + blob_name + " is damaged (" + check.Reason +
                                 ") and storage holds no copy of it"};
  std::string failure;
  std::string fetched = FetchChecked(path, blob_name, failure);
  if (fetched.empty())
    return {Outcome::Failed, "The catalogue file " + blob_name + " is damaged (" + check.Reason +
                                 ") and " + failure};
  const std::string kept = KeepDamaged(path);
  fs::rename(fetched, path);
  log_(level_enum::warn, "Replaced the damaged catalogue file " + blob_name +
                             " with its copy from storage; the damaged file is kept as " + kept);
  return {Outcome::Replaced, ""};
}

}  // namespace backup
