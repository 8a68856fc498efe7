#include "backup/snapshot_files.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "backup/backuper_base.h"
#include "docdb/client/zolt_database.h"
#include "docdb/engine/engine_settings.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/i_storage_provider.h"

namespace backup {

int32_t SnapshotFileNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "snapshot_";
  constexpr std::string_view kSuffix = ".db9";
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return 0;
  std::string_view digits(name.data() + kPrefix.size(),
                          name.size() - kPrefix.size() - kSuffix.size());
  int32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

void DeleteUnloggedSnapshotFiles(BackuperBase& task, const std::string& folder,
                                 const std::set<int32_t>& logged, int32_t oldest_run) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // A run killed between two writes leaves the file's log beside it: it goes with the file,
    // and alone once the file is gone.
    constexpr std::string_view kLogSuffix = "-log.db9";
    if (name.ends_with(kLogSuffix))
      name = name.substr(0, name.size() - kLogSuffix.size()) + ".db9";
    int32_t number = SnapshotFileNumber(name);
    if (number > oldest_run && !logged.contains(number)) {
      name = it->path().filename().string();
      task.LogTrace("Deleting snapshot database: " + name);
      task.DeleteFileAsync(it->path().string());
    }
  }
}

namespace {

bool IsSnapshotStored(BackuperBase& task, const std::string& blob_name) {
  try {
    return task.Storage &&
           task.Storage->DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, blob_name);
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    task.LogWarn("Cannot tell whether " + blob_name + " is stored: " + e.what());
    return false;
  }
}

// A run killed inside a window leaves commits in the file's log alone; the stored copy must hold
// them, so the log is folded into the file before the file is uploaded.
bool FoldLeftoverLog(BackuperBase& task, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(docdb::EngineSettings::SuffixFile(path, "-log"), error))
    return true;
  try {
    docdb::EngineSettings settings;
    settings.Filename = path;
    if (!task.DBPassword.empty())
      settings.Password = task.DBPassword;
    docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
    database.Checkpoint();
    return true;
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    task.LogWarn("Cannot fold the log of " + path + " into it: " + e.what());
    return false;
  }
}

}  // namespace

bool UploadLoggedSnapshotFiles(
    BackuperBase& task, const std::set<int32_t>& logged,
    const std::function<std::pair<std::string, std::string>(int32_t)>& locate,
    const std::string& label) {
  bool all = true;
  for (int32_t number : logged) {
    auto [blob_name, path] = locate(number);
    if (!FoldLeftoverLog(task, path)) {
      all = false;
      continue;
    }
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || IsSnapshotStored(task, blob_name))
      continue;
    all = task.UploadIndexedFileAsync(blob_name, path, static_cast<int64_t>(size), label,
                                      static_cast<int64_t>(size)) &&
          all;
  }
  return all;
}

void RecordCatalogueUploads(BackuperBase& task, const std::string& marker_path) {
  if (auto index = host::RuvGlobalsCatalogue::LocalFileDB)
    index->ReplaceLocalFiles(task.UploadedFiles.ToVector());
  std::error_code error;
  std::filesystem::remove(marker_path, error);
}

}  // namespace backup
