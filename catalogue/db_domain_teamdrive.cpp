/*
 * Keeps a domain's shared drives, and the links from users to them, in one database file and
 * answers paged, counted and summed reads over the drives. InitDatabase sets the two collection
 * handles and DisposeCollections clears them; Drives() and Links() throw while they are empty,
 * which the calling methods turn into their failure value. Filtered reads and the page count both
 * build their query in Matching, so the same filter selects the same rows for each. The two bulk
 * writes run in one transaction each.
 */
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/catalogue_page.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

#include "docdb/document/bson_expression.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;

// Gives 0 when the query returned no document, or when the field is missing or not a number, so
// the caller can use the sums without checks of its own.
int64_t DrivesSumField(const std::optional<docdb::BsonDocument>& sums, const char* name) {
  if (!sums)
    return 0;
  const BsonValue* value = sums->Find(name);
  return value != nullptr && value->IsNumber() ? value->AsInt64() : 0;
}

}  // namespace

DBDomainTeamdrive::DBDomainTeamdrive(std::string root_path, const std::string& domain,
                                     std::string password)
    : DBObjectBase(std::move(root_path), std::move(password),
                   RarOzurid_DB_TYPE::DOMAIN_SHARED_DRIVES) {
  // Set before a query can run; the paged reads and UIGetPages share it, so page numbers and page
  // count agree.
  RowsPerPage = kRowsPerPage;
  GetDomainDBFile(RootPath(), domain);
  SetFile(DBFileNameBase());
}

bool DBDomainTeamdrive::InitDatabase() {
  try {
    drives_.emplace(Database->GetCollection<BackupSharedDrive>());
    links_.emplace(Database->GetCollection<BackupUserSharedDrive>());
    drives_->EnsureIndex("teamdrive_index", BsonExpression::Create("$.TeamDriveId"), true);
    links_->EnsureIndex("userdrive_index", BsonExpression::Create("$.UserID + $.TeamDriveId"),
                        true);
    // The index above starts with UserID, so it does not help a lookup by drive alone; this one
    // does.
    links_->EnsureIndex("userteamid_index", BsonExpression::Create("$.TeamDriveId"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<BackupSharedDrive>& DBDomainTeamdrive::Drives() {
  if (!drives_)
    throw std::logic_error("The shared-drive catalogue is not open: " + DBFilePath());
  return *drives_;
}

docdb::ZoltCollection<BackupUserSharedDrive>& DBDomainTeamdrive::Links() {
  if (!links_)
    throw std::logic_error("The shared-drive catalogue is not open: " + DBFilePath());
  return *links_;
}

void DBDomainTeamdrive::DisposeCollections() {
  drives_.reset();
  links_.reset();
}

docdb::ZoltQueryable<BackupSharedDrive> DBDomainTeamdrive::Matching(
    ConstantText filter, const std::vector<BsonValue>& parameters) {
  docdb::ZoltQueryable<BackupSharedDrive> query = Drives().Query();
  // An empty filter adds no condition and selects all drives. Otherwise "UTID > @0" becomes "_id >
  // @0", because the number is stored as the document id, while a longer word that merely contains
  // UTID is left as it is.
  if (!filter.Empty()) {
    // The replacement works on the code's own text: a caller's values stay parameters.
    std::string text = *host::RuvUtilities::ReplaceFullWords(filter.Str(), "UTID", "_id");
    query.Where(BsonExpression::Create(text, parameters));
  }
  return query;
}

std::vector<BackupSharedDrive> DBDomainTeamdrive::GetAllTeamDrives(int32_t backup_filter,
                                                                   int32_t deleted_filter) {
  try {
    docdb::ZoltQueryable<BackupSharedDrive> query = Drives().Query();
    // Negative means no condition, 0 asks for false and above 0 for true: (1, 0) gives drives
    // marked for backup and not deleted, (-1, -1) gives all.
    if (backup_filter >= 0)
      query.Where(BsonExpression::Create("$.IsBackup = @0", {BsonValue(backup_filter > 0)}));
    if (deleted_filter >= 0)
      query.Where(BsonExpression::Create("$.IsDeleted = @0", {BsonValue(deleted_filter > 0)}));
    return query.ToList();
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetTeamDrives isBackup = {} isDeleted = {};", backup_filter, deleted_filter);
    return {};
  }
}

std::vector<BackupSharedDrive> DBDomainTeamdrive::ReadTeamDrives(
    ConstantText filter, int32_t page, const std::vector<BsonValue>& parameters) {
  docdb::ZoltQueryable<BackupSharedDrive> query = Matching(filter, parameters);
  // A page below 1 reads all matching rows. Exceptions pass through, since the two callers report
  // failure differently.
  if (page >= 1)
    query.Skip(RowsBeforePage(page, RowsPerPage)).Limit(RowsPerPage);
  return query.ToList();
}

std::vector<BackupSharedDrive> DBDomainTeamdrive::GetTeamDrives(
    ConstantText filter, int32_t page, const std::vector<BsonValue>& parameters) {
  try {
    return ReadTeamDrives(filter, page, parameters);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetTeamDrives wherestr = {} ;", filter.View());
    // An empty list here can mean no match or a failed read; TryGetTeamDrives tells the two apart.
    return {};
  }
}

std::optional<std::vector<BackupSharedDrive>> DBDomainTeamdrive::TryGetTeamDrives(
    ConstantText filter, int32_t page, const std::vector<BsonValue>& parameters) {
  try {
    return ReadTeamDrives(filter, page, parameters);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetTeamDrives wherestr = {} ;", filter.View());
    return std::nullopt;
  }
}

int32_t DBDomainTeamdrive::InsertBackupTeamdrives(const std::vector<BackupSharedDrive>& drives) {
  try {
    Drives();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      // Taken by value because UTID is overwritten below; the caller's rows keep theirs.
      for (BackupSharedDrive drive : drives) {
        const std::string id = drive.TeamDriveId.value_or(std::string());
        std::optional<int32_t> stored_id;
        // The engine's comparison ignores case; drive ids match exactly.
        for (const BackupSharedDrive& stored :
             Drives().Find(BsonExpression::Create("$.TeamDriveId = @0", {BsonValue(id)}))) {
          if (stored.TeamDriveId.value_or(std::string()) == id)
            stored_id = stored.UTID;
        }
        if (stored_id) {
          // The drive takes the number of its stored document, so the update replaces that one. In
          // the other branch a number passed in by the caller is cleared, so it cannot name
          // another drive's document.
          drive.UTID = *stored_id;
          Drives().Update(drive);
        } else {
          drive.UTID = 0;
          Drives().Insert(drive);
        }
      }
      return static_cast<int32_t>(drives.size());
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertBackupTeamdrives: items = {}", host::RuvUtilities::ToLogSummary(drives));
    return -1;
  }
}

int32_t DBDomainTeamdrive::ReplaceAllBackupUserTeamdrives(
    const std::vector<BackupUserSharedDrive>& links) {
  try {
    std::vector<BackupUserSharedDrive> rows = links;
    Links();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      // Deleting and refilling in one transaction means a failed insert brings the old links back.
      // An empty list clears the collection and returns 0.
      Links().DeleteAll();
      int32_t inserted = 0;
      // The last batch may be short: with a kLinkBatch of 100, 250 rows would go in as 100, 100
      // and 50.
      for (size_t at = 0; at < rows.size(); at += kLinkBatch) {
        std::span<BackupUserSharedDrive> batch(rows.data() + at,
                                               std::min(kLinkBatch, rows.size() - at));
        inserted += Links().InsertBulk(batch);
      }
      return inserted;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("ReplaceAllBackupUserTeamdrives: items = {}",
                  host::RuvUtilities::ToLogSummary(links));
    return -1;
  }
}

DBDomainTeamdrive::UserStorage DBDomainTeamdrive::GetUserStorage() {
  try {
    std::optional<docdb::BsonDocument> sums =
        Drives()
            .Query()
            .Select(BsonExpression::Create(
                "{TotalFileUsed: SUM(*.FileUsed),TotalDBUsed: SUM(*.DBUsed) }"))
            .FirstOrDefault();
    return {DrivesSumField(sums, "TotalFileUsed"), DrivesSumField(sums, "TotalDBUsed")};
  } catch (const std::exception& e) {
    Logger->error("Shared Drives GetUserStorage failed: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
    return {};
  }
}

DBDomainTeamdrive::SharedDriveCount DBDomainTeamdrive::UIGetSharedDriveCount() {
  try {
    SharedDriveCount counts;
    counts.Total = Drives().Count();
    // Total includes deleted drives while this count leaves them out, so Total minus Backup is
    // more than the drives without backup once a backed-up drive is deleted.
    counts.Backup =
        Drives().Count(BsonExpression::Create("$.IsBackup = true AND $.IsDeleted = false"));
    return counts;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

int32_t DBDomainTeamdrive::UIGetPages(ConstantText filter,
                                      const std::vector<BsonValue>& parameters) {
  try {
    return host::RuvUtilities::CalculateTotalPages(Matching(filter, parameters).Count(),
                                                   RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    return 0;
  }
}

std::vector<BackupSharedDrive> DBDomainTeamdrive::UIGetTeamDrives(int32_t page) {
  try {
    // Pages over the whole collection without a filter; the limit applies whatever the page, so a
    // page below 1 does not mean everything as it does in GetTeamDrives.
    return Drives().Query().Skip(RowsBeforePage(page, RowsPerPage)).Limit(RowsPerPage).ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("UIGetTeamDrives pageIndex = {} ;", page);
    return {};
  }
}

std::optional<BackupSharedDrive> DBDomainTeamdrive::GetDriveById(const std::string& drive_id) {
  try {
    for (BackupSharedDrive& drive :
         Drives().Find(BsonExpression::Create("$.TeamDriveId = @0", {BsonValue(drive_id)}))) {
      // The lookup can also return ids that differ just in case, so a request for "0aBc" must not
      // be answered with "0ABC".
      if (drive.TeamDriveId.value_or(std::string()) == drive_id)
        return std::move(drive);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    // A failed read returns an empty drive, whereas an unknown id returns none, so a present
    // result is no proof that the drive is stored.
    return BackupSharedDrive();
  }
}

}  // namespace catalogue
