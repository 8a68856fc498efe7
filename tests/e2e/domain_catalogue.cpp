/*
 * Reads a domain's catalogue in two passes and gathers what it finds in one DomainCatalogue. The
 * first pass opens the four domain files through their catalogue classes and keeps the backup runs
 * and restore jobs. The second walks the domain's folder and has the document engine read the
 * remaining catalogue files to their last document. A file that does not open becomes an entry in
 * Faults and the pass goes on, so one result can name several bad files; Describe turns those
 * entries into text.
 */
#include "tests/e2e/domain_catalogue.h"

#include <algorithm>
#include <set>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "docdb/client/zolt_database.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Every row on one page.
constexpr int32_t kAllRows = 1 << 20;

// Reads every document of every collection of the file; the error when that fails.
std::string ReadWhole(const fs::path& file, const std::string& password) {
  // The engine's exceptions become the returned text, so an empty string means the whole file was
  // read.
  try {
    docdb::EngineSettings settings;
    settings.Filename = file.string();
    settings.Password = password;
    docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
    std::vector<std::string> names;
    {
      // The names are collected first and this reader is gone at the end of the block, before the
      // collections themselves are queried.
      auto collections = database.Execute("SELECT $ FROM $cols WHERE type = 'user'");
      while (collections->Read())
        names.push_back(collections->Current().AsDocument().Get("name").AsString());
    }
    for (const std::string& name : names) {
      auto documents = database.Execute("SELECT $ FROM " + name);
      // The body is empty because Read alone steps through the documents; a damaged one shows up
      // as an exception.
      while (documents->Read()) {
      }
    }
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The engine's companions of a file (its log, temporary and rebuild files) and the temporary
// folders' copies are no catalogue of their own.
bool IsCatalogueFile(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!name.ends_with(".db9"))
    return false;
  // These names also end in .db9, so "users-log.db9" passes the test above and is dropped here.
  for (const char* suffix : {"-log.db9", "-tmp.db9", "-temp.db9", "-backup.db9"}) {
    if (name.ends_with(suffix))
      return false;
  }
  // Whole folder names are compared: "temp/a.db9" is left out, "template/a.db9" is kept.
  for (const fs::path& part : path.parent_path()) {
    if (part == "temp")
      return false;
  }
  return true;
}

}  // namespace

DomainCatalogue DomainCatalogue::Read(const fs::path& index, const std::string& domain,
                                      const std::string& password) {
  DomainCatalogue out;
  const std::string root = index.string();
  auto fault = [&](const fs::path& file, const std::string& why) {
    out.Faults.push_back({file, why});
  };

  catalogue::DBDomainBackup backup(root, domain, password);
  if (backup.OpenDB()) {
    // Set before the queries, which then ask for page 1 only.
    backup.RowsPerPage = kAllRows;
    for (catalogue::BackupHistoryDomain& row : backup.GetDomainHistory("", {}, 1, "", false)) {
      BackupRun run;
      run.Errors = backup.GetBackupErrors(row.BID, 1).Rows;
      run.Details = backup.GetBackupDetails(row.BID, "", false, 1).Rows;
      // Moved last, since both queries above still need the row's BID.
      run.Row = std::move(row);
      out.Runs.push_back(std::move(run));
    }
    std::sort(out.Runs.begin(), out.Runs.end(),
              [](const BackupRun& a, const BackupRun& b) { return a.Row.BID < b.Row.BID; });
    backup.CloseDB();
  } else {
    fault("backup.db9", backup.LastErrorMsg());
  }

  catalogue::DBDomainRestore restore(root, domain, password);
  if (restore.OpenDB()) {
    restore.RowsPerPage = kAllRows;
    out.RestoreJobs = restore.GetRestoreJobs(false, "", 1).Rows;
    restore.CloseDB();
  } else {
    fault("restore.db9", restore.LastErrorMsg());
  }

  catalogue::DBDomainUsers users(root, domain, password);
  if (users.OpenDB()) {
    users.GetAllUsers();
    users.CloseDB();
  } else {
    fault("users.db9", users.LastErrorMsg());
  }

  catalogue::DBDomainTeamdrive shared_drives(root, domain, password);
  if (shared_drives.OpenDB()) {
    shared_drives.CloseDB();
  } else {
    fault("shareddrive.db9", shared_drives.LastErrorMsg());
  }
  // Counts the four domain files whether or not they opened.
  out.CheckedFiles = 4;

  const fs::path folder = index / domain;
  const std::set<std::string> domain_files = {"backup.db9", "restore.db9", "users.db9",
                                              "shareddrive.db9"};
  // Throws when the domain's folder does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Relative to the domain's folder, so a "temp" folder higher up excludes nothing, and only a
    // top-level "users.db9" matches domain_files.
    const fs::path relative = fs::relative(entry.path(), folder);
    if (!entry.is_regular_file() || !IsCatalogueFile(relative) ||
        domain_files.contains(relative.string()))
      continue;
    ++out.CheckedFiles;
    std::string why = ReadWhole(entry.path(), password);
    if (!why.empty())
      fault(relative, why);
  }
  return out;
}

std::string Describe(const std::vector<CatalogueFault>& faults) {
  std::string text;
  for (const CatalogueFault& fault : faults)
    text += fault.File.string() + ": " + fault.Why + "\n";
  return text;
}

}  // namespace e2e
