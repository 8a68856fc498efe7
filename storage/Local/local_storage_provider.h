#pragma once
// The backup storage as plain files under one base folder: base / container / blob name, and
// beside a blob uploaded with properties a side file named blob + "-meta.json". Writes go to
// a temporary file in the target folder that is flushed to disk and then renamed over the
// target, so a reader never sees half a blob and a failed or killed write keeps the old one.
// Every name is checked before any I/O: a container stays under the base folder, a blob under
// its container, compared case-sensitively and after resolving symbolic links. A folder found
// inside the base is remembered with its identity and not resolved again: one lstat tells that
// it is still that folder, so a folder removed, or replaced by a link or another folder (also
// through a folder above it), is judged anew. A blob's missing folders are made with its first
// write, each made durable in its parent. No locks: the last rename over a blob wins. Cheap to
// make; made per use or per run.
// A deferred save of a new name writes and names the blob without a sync, and makes folders
// without syncing their parents; SyncDeferredSavesAsync makes them durable with one syncfs of the
// base's file system. A deferred save over a blob that is there, or with properties, is durable
// on return like any other save.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "host/storage_options.h"
#include "storage/Local/known_folders.h"
#include "storage/Local/save_barrier.h"
#include "storage/file_stream.h"
#include "storage/i_storage_provider.h"

namespace storage {

class LocalStorageProvider : public IStorageProvider {
 public:
  // Throws StorageException InvalidName without options or without a base path; creates the
  // base folder when it can.
  explicit LocalStorageProvider(const host::LocalProviderOptions* options);

  bool SaveBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                         const std::string& file_path, std::stop_token stop = {}) override;
  bool GetBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                        const std::string& file_path, std::stop_token stop = {}) override;
  void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                           Stream* source, const BlobProperties* properties, bool close_source,
                           std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override;
  bool SaveBlobFileDeferredAsync(const std::string& container_name, const std::string& blob_name,
                                 const std::string& file_path, std::stop_token stop = {}) override;
  void SaveBlobStreamDeferredAsync(const std::string& container_name, const std::string& blob_name,
                                   Stream* source, const BlobProperties* properties,
                                   bool close_source, std::optional<int64_t> length = std::nullopt,
                                   std::stop_token stop = {}) override;
  // StorageException when the file system reports a failed write back since this provider's
  // first deferred save; then every later call fails too.
  void SyncDeferredSavesAsync() override;
  StreamPtr GetBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                               std::stop_token stop = {}) override;
  BlobDescriptor GetBlobDescriptorAsync(const std::string& container_name,
                                        const std::string& blob_name) override;
  bool DoesBlobExistAsync(const std::string& container_name, const std::string& blob_name) override;
  void DeleteBlobAsync(const std::string& container_name, const std::string& blob_name) override;
  // Size and space available at the base folder's file system.
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(
      const std::string& container_name) override;
  // The temporary upload and side files (UploadTemporaryName) below the prefix's folder,
  // aged by their last write; links are not followed.
  int64_t DeleteUploadLeftoversAsync(const std::string& container_name, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override;
  void Dispose() override {}

  // Writes the side file (atomically, like a blob).
  void UpdateBlobPropertiesAsync(const std::string& container_name, const std::string& blob_name,
                                 const BlobProperties& properties);

  // The container folder: StorageException InvalidName for a blank name, GenericException
  // "Path traversal detected." when it leaves the base folder.
  std::string ResolveSafeContainerPath(const std::string& container_name) const;
  // The blob file: InvalidAccess with provider message "Detected path traversal attempt." when
  // it leaves the container folder.
  std::string ExtractFullPathAndProtectAgainstPathTraversal(const std::string& container_name,
                                                            const std::string& blob_name) const;
  // Both made absolute and normalised; equal or below, compared case-sensitively.
  static bool IsPathUnderScope(const std::string& path, const std::string& scope);
  static std::string GetRuntimeDirectory(const std::optional<std::string>& name);
  static std::optional<BlobDescriptor> GetFileMetaIfExists(const std::string& full_blob_path);
  static void MergeDescriptorWithCustomMetaIfExists(const std::string& full_blob_path,
                                                    BlobDescriptor& descriptor);

 private:
  // Whether the folder is remembered and is still the folder it was then; forgets it if not.
  bool StillKnown(const std::string& folder) const;
  // Whether the folder, its links resolved, lies in the base folder.
  bool FolderStaysInBase(const std::string& folder) const;
  struct Located {
    std::string path;
    bool is_file;  // a regular file is there, links followed
  };
  // The blob path of ExtractFullPathAndProtectAgainstPathTraversal, and what lies there.
  Located Locate(const std::string& container_name, const std::string& blob_name) const;
  // Whether the path's folder stays in the base and the path is no link that leads out of it;
  // `seen` is what lstat found there (st_mode 0 for nothing).
  bool PathStaysInBase(const std::string& path, struct stat& seen) const;
  // A new temporary file in the folder, which is made first when it is missing.
  std::unique_ptr<FileStream> CreateTemporary(const std::string& temporary,
                                              const std::string& folder, bool deferred) const;
  void SaveStream(const std::string& container_name, const std::string& blob_name, Stream* source,
                  const BlobProperties* properties, bool close_source, bool deferred,
                  std::stop_token stop);
  bool SaveFile(const std::string& container_name, const std::string& blob_name,
                const std::string& file_path, bool deferred, std::stop_token stop);

  std::string base_path_;
  std::string base_;           // absolute and normal
  std::string resolved_base_;  // its links resolved, once: the base is where the provider was set
  mutable KnownFolders known_folders_;
  SaveBarrier barrier_;
};

}  // namespace storage
