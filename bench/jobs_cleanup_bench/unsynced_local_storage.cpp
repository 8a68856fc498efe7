/*
 * Writes fixture blobs straight into their final files, at the paths that the inherited provider
 * works out. Saving a file only opens it as a stream and passes it to the stream save, where all
 * the writing happens.
 */
#include "bench/jobs_cleanup_bench/unsynced_local_storage.h"

#include <filesystem>
#include <stdexcept>

#include "storage/file_stream.h"

namespace jobs_cleanup_bench {

bool UnsyncedLocalStorage::SaveBlobFileAsync(const std::string& container_name,
                                             const std::string& blob_name,
                                             const std::string& file_path, std::stop_token stop) {
  storage::FileStream file(file_path, storage::FileStream::Mode::OpenRead);
  SaveBlobStreamAsync(container_name, blob_name, &file, nullptr, true, std::nullopt, stop);
  return true;
}

void UnsyncedLocalStorage::SaveBlobStreamAsync(const std::string& container_name,
                                               const std::string& blob_name,
                                               storage::Stream* source,
                                               const storage::BlobProperties* properties,
                                               bool close_source, std::optional<int64_t>,
                                               std::stop_token stop) {
  // Thrown before anything is created on disk or read from the source.
  if (properties != nullptr)
    throw std::logic_error("the fixture's storage keeps no properties");
  const std::filesystem::path path =
      ExtractFullPathAndProtectAgainstPathTraversal(container_name, blob_name);
  // Blob names may hold folders of their own, as "a/b/object" does; folders that exist already are
  // no error.
  std::filesystem::create_directories(path.parent_path());
  storage::FileStream file(path.string(), storage::FileStream::Mode::Create);
  storage::CopyStream(*source, file, storage::kDefaultCopyBuffer, stop);
  file.Close();
  if (close_source)
    source->Close();
}

}  // namespace jobs_cleanup_bench
