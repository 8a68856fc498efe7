// The domain's catalogues for the length of a run, and the service-account key it backs up with.
#include <filesystem>
#include <stdexcept>

#include "backup/catalogue_file_recovery.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "globals/ruv_globals_storage.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "jobs/credential_file_path.h"
#include "jobs/credential_file_reader.h"
#include "jobs/ruv_backup_job.h"
#include "jobs/write_groups.h"
#include "storage/i_storage_provider.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// Throws rather than returning null, so callers dereference the result unchecked; within OpenAllDB
// the exception ends up as last_error_.
std::shared_ptr<host::StorageOptions> BackupJobStorageSettings() {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (!storage)
    throw std::logic_error("The settings are not loaded.");
  return storage;
}

}  // namespace

// Fills domain_info_ and, only for a domain that was found, filters_. InitJwtFileAsync
// dereferences domain_info_ unchecked, so this must have succeeded first.
bool RuvBackupJob::ReadDomainInfo() {
  std::shared_ptr<host::StorageOptions> storage = BackupJobStorageSettings();
  LogTrace("OpenAllDB -> DBDomains ");
  catalogue::DBDomains domains(storage->IndexDBPath, storage->EncryptPassword);
  if (!domains.OpenDB()) {
    last_error_ = domains.LastErrorMsg();
    return false;
  }
  domain_info_ = domains.GetDomainInfo(domain_);
  if (domain_info_)
    filters_ = domains.GetFilters(domain_);
  // Closed before the check for a missing domain, so that both outcomes leave the root catalogue
  // closed.
  domains.CloseDB();
  if (!domain_info_) {
    last_error_ = "Domain not found!";
    return false;
  }
  return true;
}

// Stops at the first file that fails, with the reason in last_error_; exceptions are turned into
// the same result. Files opened before the failure stay open in their members until CloseAllDB.
bool RuvBackupJob::OpenAllDB() {
  try {
    if (!ReadDomainInfo())
      return false;
    std::shared_ptr<host::StorageOptions> storage = BackupJobStorageSettings();
    const std::string& root = storage->IndexDBPath;
    const std::string& password = storage->EncryptPassword;
    // First, as the run's row and its error rows live there: a failure of the other files is
    // then recorded.
    LogTrace("OpenAllDB -> DBDomainBackup");
    db_backup_ = std::make_shared<WriteGroups<catalogue::DBDomainBackup>>(root, domain_, password);
    if (!OpenDomainFile(*db_backup_, *storage)) {
      // Extends the reason OpenDomainFile has just stored, so this must stay an append.
      last_error_ += ". No backup run of " + domain_ + " can be recorded until " +
                     db_backup_->DBFilePath() +
                     " opens: restore it from a copy, or move it aside to start a new run history";
      return false;
    }
    // Set between the first file and the other two: a failure from here on still finds the backup
    // catalogue open to take its record, an earlier one does not.
    backup_db_reached_ = true;
    LogTrace("OpenAllDB -> DBDomainTeamdrive");
    db_teamdrive_ = std::make_shared<catalogue::DBDomainTeamdrive>(root, domain_, password);
    if (!OpenDomainFile(*db_teamdrive_, *storage))
      return false;
    LogTrace("OpenAllDB -> DBDomainUsers");
    db_users_ = std::make_shared<WriteGroups<catalogue::DBDomainUsers>>(root, domain_, password);
    if (!OpenDomainFile(*db_users_, *storage))
      return false;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return false;
  }
  LogDebug("Init. databases for backup successfully");
  return true;
}

// Preparation comes before OpenDB because it may have to put the file in place first. The
// recovery's messages go through the job's log methods and so carry the run's prefix.
bool RuvBackupJob::OpenDomainFile(catalogue::DBObjectBase& file,
                                  const host::StorageOptions& storage) {
  std::shared_ptr<storage::IStorageProvider> provider;
  // With automatic restore off, the provider stays null and the recovery is told so by the flag as
  // well.
  if (storage.IsAutoRestoreDBFromStore)
    provider = host::RuvGlobalsStorage::GetStorageProvider();
  backup::CatalogueFileRecovery recovery(
      provider, storage.EncryptPassword, storage.IsAutoRestoreDBFromStore, stop_,
      [this](spdlog::level::level_enum level, const std::string& text) {
        if (level >= spdlog::level::err)
          LogError(text);
        else if (level == spdlog::level::warn)
          LogWarn(text);
        else
          LogInfo(text);
      });
  backup::CatalogueFileRecovery::Result prepared =
      recovery.Prepare(file.DBFilePath(), file.DBFileNameBase());
  // Released before the outcome is looked at, so a failed preparation gives the provider back too.
  if (provider)
    provider->Dispose();
  if (prepared.Status == backup::CatalogueFileRecovery::Outcome::Failed) {
    last_error_ = prepared.Message;
    return false;
  }
  if (!file.OpenDB()) {
    last_error_ = "Cannot open the catalogue file " + file.DBFileNameBase() + ": " +
                  (file.LastErrorMsg().empty() ? std::string("the engine gave no reason")
                                               : file.LastErrorMsg());
    return false;
  }
  return true;
}

// Copes with a partly finished OpenAllDB, where later pointers are still null, and with a second
// call, as the first leaves all three null. The resets drop only this job's references.
void RuvBackupJob::CloseAllDB() {
  if (db_users_)
    db_users_->CloseDB();
  if (db_backup_)
    db_backup_->CloseDB();
  if (db_teamdrive_)
    db_teamdrive_->CloseDB();
  db_users_.reset();
  db_backup_.reset();
  db_teamdrive_.reset();
  LogDebug("All databases closed");
}

// Loads the key into jwt_json_, fetching the file from storage when the local copy is missing.
// Failures are thrown, not put in last_error_ as OpenAllDB does.
void RuvBackupJob::InitJwtFileAsync() {
  std::shared_ptr<host::StorageOptions> storage = BackupJobStorageSettings();
  const std::string name = domain_info_->JwtJsonFile.value_or("");
  std::optional<fs::path> local = CredentialFilePath(storage->IndexDBPath, name);
  if (!local)
    throw std::runtime_error("Invalid Google credential file");
  // With an error code, a failing file check counts as a missing file instead of throwing a
  // filesystem error.
  std::error_code ec;
  if (!fs::is_regular_file(*local, ec)) {
    LogWarn("Restore JWT file");
    std::unique_ptr<storage::IStorageProvider> provider =
        host::RuvGlobalsStorage::GetStorageProvider();
    if (provider) {
      // A blob that does not exist is no error yet: the file check after the download reports it,
      // as it does when there is no provider.
      if (provider->DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, name)) {
        fs::create_directories(local->parent_path(), ec);
        provider->GetBlobFileAsync(host::RuvGlobals::StorageContainerName, name, local->string(),
                                   stop_);
      }
      provider->Dispose();
    }
    // Tested before the file, so that a download cut short by a stop is reported as a cancellation
    // and not as a lost credential file.
    if (stop_.stop_requested())
      throw host::OperationCanceledException();
    if (!fs::is_regular_file(*local, ec))
      throw std::runtime_error("Google credential file lost");
  }
  // A restored file passes the same check as one that was already there; an unreadable or empty
  // one ends here, leaving jwt_json_ unchanged.
  std::optional<std::string> key = ReadCredentialFile(*local);
  if (!key || key->empty())
    throw std::runtime_error("Invalid Google credential file");
  jwt_json_ = std::move(*key);
}

}  // namespace jobs
