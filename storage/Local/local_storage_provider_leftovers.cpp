// The local provider's leftovers: temporary upload and side files of killed writes, found by
// their names below the prefix's folder and removed one by one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>

#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/exception_mapping.h"
#include "storage/platform_errors.h"
#include "storage/upload_temporary_name.h"

namespace storage {
namespace fs = std::filesystem;

int64_t LocalStorageProvider::DeleteUploadLeftoversAsync(
    const std::string& container_name, const std::string& prefix,
    std::optional<std::chrono::seconds> older_than, std::stop_token stop) {
  // The prefix is treated as a blob name and gets the same checks, so the walk starts inside the
  // container.
  std::string folder = prefix.empty()
                           ? ResolveSafeContainerPath(container_name)
                           : ExtractFullPathAndProtectAgainstPathTraversal(container_name, prefix);
  // Taken once, so all files are aged against the start of the run, however long the walk lasts.
  const auto now = std::chrono::system_clock::now();
  int64_t removed = 0;
  std::exception_ptr first_failure;
  try {
    std::error_code error;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        return 0;  // never written
      ThrowSystemError(errno, "Cannot list", folder);
    }
    if (!S_ISDIR(st.st_mode))
      return 0;  // a blob or a link: nothing of ours lies below it
    // Without the option to follow directory links, the iterator lists a link but does not descend
    // into it.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      const std::string path = it->path().string();
      if (!UploadTemporaryName::Matches(it->path().filename().string()))
        continue;
      // lstat sees a link as a link, so one with a matching name is skipped. A file that vanished
      // since it was listed is skipped too.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;
      if (older_than) {
        auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // The limit itself is kept: with 3600 seconds, a file written exactly 3600 seconds ago
        // stays and one of 3601 goes. This spares uploads still being written; without a limit,
        // age is ignored.
        if (now - modified <= *older_than)
          continue;
      }
      // ENOENT means that the file was renamed or removed meanwhile; it counts neither as removed
      // nor as a failure.
      if (::unlink(path.c_str()) == 0) {
        ++removed;
      } else if (errno != ENOENT) {
        // The others are still worth removing; the first failure is reported at the end.
        try {
          ThrowSystemError(errno, "Cannot delete", path);
        } catch (...) {
          if (!first_failure)
            first_failure = std::current_exception();
        }
      }
    }
    // A broken listing ends the walk; it is reported only if no delete failed earlier.
    if (error && !first_failure)
      ThrowSystemError(error.value(), "Cannot list", folder);
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (...) {
    throw Extensions::ToStorageException(std::current_exception());
  }
  // Thrown after the walk, so the count is lost to the caller although the other files are gone.
  if (first_failure)
    throw Extensions::ToStorageException(first_failure);
  return removed;
}

}  // namespace storage
