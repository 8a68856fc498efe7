// Opening a Drive local index, rebuilt from the storage's metadata objects when its file is
// missing or damaged. The rebuild writes a temporary file that takes the index's name only once
// complete.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "backup/backuper_base.h"
#include "catalogue/catalogue_file_check.h"
#include "catalogue/db_local_index.h"
#include "docdb/document/string_extensions.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// A root-type index placed at another file of the same catalogue root.
class RebuildTemporaryIndex : public catalogue::DBLocalIndex {
 public:
  RebuildTemporaryIndex(const std::string& root, const std::string& password,
                        const std::string& file_name_base)
      : DBLocalIndex(root, password, catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "") {
    SetFile(file_name_base);
  }
};

// 32 lower-case hexadecimal digits of a new random identifier.
std::string RebuildRandomHex() {
  // Each thread has its own generator, seeded on first use, so no lock is needed. Two 64-bit
  // numbers padded to 16 digits each make up the 32.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", generator(), generator());
}

// Renames without replacing an existing destination; an I/O error when it exists.
void RebuildMoveNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks for the destination and renames in one step, so an index that appeared in
  // the meantime is not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return;
  // Saved at once, before another call can change errno.
  int error = errno;
  if (error != EINVAL && error != ENOSYS)
    throw std::system_error(error, std::generic_category(), "Move restored local index failed");
  // A file system without the flag: link and unlink refuse an existing destination too.
  std::error_code code;
  fs::create_hard_link(from, to, code);
  if (code)
    throw std::system_error(code, "Move restored local index failed");
  // By now the index has its final name, so a failure to remove the old one is not an error here;
  // the caller's clean-up tries again.
  fs::remove(from, code);
}

void RebuildThrowIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
}

// Keeps the first occurrence of each path, in order, and drops absent and blank ones: "a", null, "
// ", "b", "a" gives "a", "b". Paths are compared exactly, so a difference in letter case makes two
// entries.
std::vector<std::string> RebuildDistinctPaths(
    const std::vector<catalogue::OptionalText>& stored_paths) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const catalogue::OptionalText& path : stored_paths) {
    if (!path || docdb::StringExtensions::IsNullOrWhiteSpace(*path))
      continue;
    if (seen.insert(*path).second)
      distinct.push_back(*path);
  }
  return distinct;
}

}  // namespace

// Checks the index file before opening it and works through to the end before returning. A wrong
// password, a busy file, or damage while automatic restore is off gives false with an entry in the
// error history. A rebuild that fails or is stopped leaves by exception instead.
bool BackuperBase::OpenDriveLocalIndexAsync(
    catalogue::DBLocalIndex& index, const std::vector<catalogue::OptionalText>& stored_paths) {
  const std::string& name = index.DBFileNameBase();
  const catalogue::CatalogueFileCheck check =
      catalogue::CatalogueFileCheck::Of(index.DBFilePath(), DBPassword);
  // Handled apart from damage, so that a mistyped password never leads to a rebuild.
  if (check.Result == catalogue::CatalogueFileCheck::State::WrongPassword) {
    PushErrorHistoryItem("The catalogue password does not open " + name + " (" + check.Reason +
                             "): every file is left as it is; set the catalogue password the "
                             "catalogue was made with",
                         ErrorLevel::Task);
    return false;
  }
  if (check.Result == catalogue::CatalogueFileCheck::State::Busy) {
    PushErrorHistoryItem("The catalogue file " + name + " is in use and could not be checked (" +
                             check.Reason + "): it is left as it is",
                         ErrorLevel::Task);
    return false;
  }
  if (check.Result == catalogue::CatalogueFileCheck::State::Damaged) {
    LogError("The catalogue file " + name + " is damaged: " + check.Reason);
    if (!IsAutoRestoreDBFromStore) {
      PushErrorHistoryItem("The catalogue file " + name + " is damaged (" + check.Reason +
                               ") and automatic restore from storage is off: turn it on, "
                               "or replace the file from a copy",
                           ErrorLevel::Task);
      return false;
    }
    // The index only mirrors the storage: it is made again from there.
    const std::string kept = CatalogueFileRecovery::KeepDamaged(index.DBFilePath());
    LogWarn("Rebuilding the damaged local index " + name +
            " from storage; the damaged file is kept as " + kept);
  }
  // A query that fails counts as missing too; the move at the end of the rebuild still refuses to
  // replace a file that is there.
  std::error_code error;
  if (IsAutoRestoreDBFromStore && !fs::exists(index.DBFilePath(), error))
    RebuildDriveLocalIndex(index, stored_paths);
  return index.OpenDB();
}

// Fills a temporary index with one record for each distinct path, closes it and then moves it to
// the index's path. Any failure or stop request on the way deletes the temporary file and passes
// the exception on, so a partial index never gets the real name.
void BackuperBase::RebuildDriveLocalIndex(
    catalogue::DBLocalIndex& index, const std::vector<catalogue::OptionalText>& stored_paths) {
  // The random part keeps the names of separate rebuilds apart.
  std::string suffix = ".rebuild-" + RebuildRandomHex();
  RebuildTemporaryIndex rebuilt(index.RootPath(), DBPassword, index.DBFileNameBase() + suffix);
  const std::string temporary_path = rebuilt.DBFilePath();
  // Closes the index before deleting its file. File system errors are only logged, so that they do
  // not take the place of the exception being passed on.
  auto clean_up = [&] {
    rebuilt.CloseDB();
    try {
      if (fs::exists(temporary_path))
        fs::remove(temporary_path);
    } catch (const fs::filesystem_error& e) {
      LogWarn("Failed to delete temporary local index: " + temporary_path + " | " + e.what());
    }
  };
  try {
    if (!rebuilt.OpenDB())
      throw std::runtime_error("Open temporary local index failed: " + rebuilt.LastErrorMsg());
    int32_t count = 0;
    for (const std::string& path : RebuildDistinctPaths(stored_paths)) {
      RebuildThrowIfStopped(CancelToken);
      // The index lists the metadata objects, not the data files: the path "docs/a" is recorded as
      // "docs/a.json", with that object's size.
      std::string blob_name = path + ".json";
      if (!Storage)
        throw std::runtime_error("No storage provider");
      int64_t length =
          Storage->GetBlobDescriptorAsync(host::RuvGlobals::StorageContainerName, blob_name).Length;
      // One empty metadata object ends the whole rebuild, rather than leaving an index that lacks
      // a record.
      if (length < 1)
        throw std::runtime_error("Invalid metadata file size: " + blob_name);
      catalogue::LocalIndexFile record;
      record.FilePath = blob_name;
      record.Size = length;
      record.Status = 0;
      if (!rebuilt.ReplaceLocalFile(record))
        throw std::runtime_error("Restore local index record failed: " + blob_name);
      ++count;
    }
    // The file must be closed before it is moved, and a failed close counts as a failed rebuild
    // because the contents may be incomplete.
    if (!rebuilt.CloseDB())
      throw std::runtime_error("Close restored local index failed: " + rebuilt.LastErrorMsg());
    // The last chance to stop; after this the index takes its final name.
    RebuildThrowIfStopped(CancelToken);
    RebuildMoveNoReplace(temporary_path, index.DBFilePath());
    LogInfo(fmt::format("Restored {} local metadata index record(s)", count));
  } catch (...) {
    clean_up();
    throw;
  }
  // After a plain rename nothing is left to delete; after the hard-link route this removes a
  // temporary name that could not be removed before.
  clean_up();
}

}  // namespace backup
