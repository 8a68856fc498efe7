/*
 * Writes the backup history of one domain: its runs, their detail rows and their errors.
 * InitDatabase opens three collections and their indexes, and every operation here reaches them
 * through accessors that throw while they are closed, so a closed object is handled like any other
 * failure. Writes touching several rows go through InTransaction, with the error rows inserted by
 * a helper that leaves the transaction to its caller. Most operations turn an exception into a
 * default result, while the deletes log it and throw it on.
 */
#include "catalogue/db_domain_backup.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

// FixBackupHistory asks this twice, of the caller's copy and of the stored run, so both must use
// one rule.
bool DdbIsUnfinished(BackupRestoreStatus status) {
  return status == BackupRestoreStatus::Pending || status == BackupRestoreStatus::Processing;
}

// Guards against use before InitDatabase or after DisposeCollections: dereferencing an empty
// optional would be undefined, whereas this throws an error that names the file.
template <class T>
T& DdbOpen(std::optional<T>& collection, const std::string& path) {
  if (!collection)
    throw std::logic_error("The backup history catalogue is not open: " + path);
  return *collection;
}

}  // namespace

DBDomainBackup::DBDomainBackup(std::string root_path, const std::string& domain,
                               std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::DOMAIN_BACKUP) {
  GetDomainDBFile(RootPath(), domain);
  // SetFile takes DBFileNameBase() as it stands after the call above, so keep the two in this
  // order.
  SetFile(DBFileNameBase());
}

// The collections are opened first because the index calls use them. Any failure is logged and
// reported as false.
bool DBDomainBackup::InitDatabase() {
  try {
    runs_.emplace(Database->GetCollection<BackupHistoryDomain>());
    details_.emplace(Database->GetCollection<BackupHistoryDetail>());
    errors_.emplace(Database->GetCollection<BackupHistoryError>());
    runs_->EnsureIndex("domaintime_index", docdb::BsonExpression::Create("$.StartAt"), false);
    runs_->EnsureIndex("domainstatus_index", docdb::BsonExpression::Create("$.Status"), false);
    // The true makes this index unique, and it is what refuses a second detail row for the same
    // run and RelatedID. The other indexes allow duplicates.
    details_->EnsureIndex("userhistory_index", docdb::BsonExpression::Create("$.BID + $.RelatedID"),
                          true);
    details_->EnsureIndex("userhistory_bid_index", docdb::BsonExpression::Create("$.BID"), false);
    errors_->EnsureIndex("errhistory_index2", docdb::BsonExpression::Create("$.BID + $.UserID"),
                         false);
    errors_->EnsureIndex("errhistory_bid_index", docdb::BsonExpression::Create("$.BID"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

// After this the accessors throw until InitDatabase fills the optionals again.
void DBDomainBackup::DisposeCollections() {
  runs_.reset();
  details_.reset();
  errors_.reset();
}

docdb::ZoltCollection<BackupHistoryDomain>& DBDomainBackup::Runs() {
  return DdbOpen(runs_, DBFilePath());
}
docdb::ZoltCollection<BackupHistoryDetail>& DBDomainBackup::Details() {
  return DdbOpen(details_, DBFilePath());
}
docdb::ZoltCollection<BackupHistoryError>& DBDomainBackup::Errors() {
  return DdbOpen(errors_, DBFilePath());
}

std::optional<BackupHistoryDomain> DBDomainBackup::AddNewBackupHistory() {
  BackupHistoryDomain row;
  row.StartAt = DateTime::Now();
  row.UserCount = 0;
  row.TeamDriveCount = 0;
  row.Status = BackupRestoreStatus::Pending;
  row.StatusMsg = "Pending";
  try {
    // The accessor is called inside the try, so a closed object also ends as "no run" and not as
    // an exception.
    Runs().Insert(row);
    return row;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("{}", host::RuvUtilities::ToLogSummary(row));
    return std::nullopt;
  }
}

bool DBDomainBackup::FixBackupHistory(const std::string& admin_email, BackupHistoryDomain* row) {
  if (row == nullptr)
    return false;
  // A cheap way out on the caller's copy, which may be stale; the stored run is checked again
  // inside the transaction.
  if (!DdbIsUnfinished(row->Status))
    return true;
  try {
    docdb::ZoltCollection<BackupHistoryDomain>& runs = Runs();
    // The lambda returns the run instead of writing to `row`, which is assigned only after
    // InTransaction has returned. A repair that fails thus leaves the caller's row as it was.
    BackupHistoryDomain fixed = InTransaction([&] {
      // The stored run decides: a repair that ran to its commit already closed it, and a second
      // one must not add a second error row.
      BackupHistoryDomain run = runs.FindById(docdb::BsonValue(row->BID)).value_or(*row);
      if (!DdbIsUnfinished(run.Status))
        return run;
      std::vector<BackupHistoryError> errors(1);
      BackupHistoryError& error = errors.front();
      error.Message = "Unknown exception";
      error.CreatedAt = DateTime::Now();
      error.AppName = "SYSTEM";
      error.BID = run.BID;
      error.UserEmail = admin_email;
      error.UserID = "";
      error.UserType = "system";
      // Called directly because InsertErrorHistory would start its own transaction and swallow a
      // failure; here an exception must get out of the lambda to undo the repair.
      InsertErrorRows(errors);
      run.ErrorCount += 1;
      run.Status = BackupRestoreStatus::Failed;
      run.StatusMsg = "Unknown Exception";
      runs.Update(run);
      // Run here rather than through Update, which keeps its failures to itself: a failed
      // statement must undo the whole repair. Every open detail row of the file is meant.
      Database->Execute("UPDATE BackupHistoryDetail SET Status= 20 WHERE Status = 0 OR Status = 5");
      return run;
    });
    *row = std::move(fixed);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("FixBackupHistory id = {}", row->BID);
    return false;
  }
}

int32_t DBDomainBackup::InsertDetailHistory(BackupHistoryDetail& detail) {
  try {
    docdb::BsonValue id = Details().Insert(detail);
    // An id that is not a 32-bit integer or is below 1 is reported as 0, so callers need to test
    // for that one value only.
    int32_t uid = id.IsInt32() ? id.AsInt32() : 0;
    return uid >= 1 ? uid : 0;
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    Logger->trace("InsertUserHistory: {}", host::RuvUtilities::ToLogSummary(detail));
    return 0;
  }
}

bool DBDomainBackup::UpdateDetailHistory(const BackupHistoryDetail& detail) {
  try {
    return Details().Update(detail);
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    Logger->trace("UpdateDetailHistory: {}", host::RuvUtilities::ToLogSummary(detail));
    return false;
  }
}

// Needs a transaction around it when the rows must go in together, since each batch is an insert
// of its own. With 12000 errors the batches hold 5000, 5000 and 2000 rows.
void DBDomainBackup::InsertErrorRows(std::vector<BackupHistoryError>& errors) {
  docdb::ZoltCollection<BackupHistoryError>& collection = Errors();
  std::span<BackupHistoryError> all(errors);
  for (size_t at = 0; at < all.size(); at += kErrorBatchSize) {
    std::span<BackupHistoryError> batch =
        all.subspan(at, std::min<size_t>(kErrorBatchSize, all.size() - at));
    collection.InsertBulk(batch);
  }
}

int32_t DBDomainBackup::InsertErrorHistory(std::vector<BackupHistoryError>& errors) {
  if (errors.empty())
    return 0;
  try {
    Errors();  // refuses a closed object before a transaction is asked of it
    // One transaction spans all batches, so a failure in the last one also takes back the earlier
    // ones and the 0 returned below is true.
    InTransaction([&] { InsertErrorRows(errors); });
    return static_cast<int32_t>(errors.size());
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("{}", host::RuvUtilities::ToLogSummary(errors));
    return 0;
  }
}

int32_t DBDomainBackup::UpdateBackupHistory(int32_t bid, const UpdateFields& fields) {
  // The run's BID is stored as "_id", so that is the key field to match.
  return UpdateEx("BackupHistoryDomain", bid, fields, "_id");
}

// Writes the whole row, so a change made through the field-wise overload after `row` was read is
// overwritten.
bool DBDomainBackup::UpdateBackupHistory(const BackupHistoryDomain& row) {
  try {
    return Runs().Update(row);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("{}", host::RuvUtilities::ToLogSummary(row));
    return false;
  }
}

// Removes the run's own row only; its detail and error rows have their own deletes, which the
// caller must call as well.
bool DBDomainBackup::DeleteBackupHistory(int32_t bid) {
  try {
    return Runs().Delete(docdb::BsonValue(bid));
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->error("DeleteBackupHistory failed: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
    // A bare throw passes on the original exception with its type intact.
    throw;
  }
}

// Returns nothing, so a run that had no detail rows looks the same to the caller as one whose rows
// were removed.
void DBDomainBackup::DeleteDetailHistory(int32_t bid) {
  try {
    Details().DeleteMany(docdb::Query::EQ("BID", docdb::BsonValue(bid)));
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->error("DeleteDetailHistory failed: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
    throw;
  }
}

void DBDomainBackup::DeleteErrorHistory(int32_t bid) {
  try {
    Errors().DeleteMany(docdb::Query::EQ("BID", docdb::BsonValue(bid)));
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->error("DeleteErrorHistory failed: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
    throw;
  }
}

}  // namespace catalogue
