/*
 * Stores blobs as files and decides, for each save, how durable it must be on return. Calls that
 * name a blob first pass Locate, which turns container and blob name into one path and checks it
 * against the base folder, remembering judged folders in known_folders_. Saves from a stream or a
 * file meet in SaveStream: it writes a temporary beside the target, gives it the blob's name
 * either deferred or durably, and writes the side file last. Reads open the checked path directly,
 * and descriptors lay the side file over what stat reports. Failures leave mostly as
 * StorageException, cancellation as itself.
 */
#include "storage/Local/local_storage_provider.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/ascii_text.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_utilities.h"
#include "host/sync_folder.h"
#include "storage/Local/unsynced_folders.h"
#include "storage/async_file.h"
#include "storage/exception_mapping.h"
#include "storage/file_stream.h"
#include "storage/mime_info.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"
#include "storage/storage_json_context.h"

namespace storage {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMetaSuffix = "-meta.json";

// Absolute and with "." and ".." resolved, without touching the disk.
fs::path Absolute(const fs::path& path) {
  // Normalising can leave a trailing slash: "/data/c/x/.." becomes "/data/c/". It is trimmed
  // because parent_path() of "/data/c/" is "/data/c" again, and because paths are compared as
  // text. The size test keeps the root "/" whole.
  fs::path normal = fs::absolute(path).lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

// The path with every symbolic link of its existing part resolved.
fs::path Resolved(const fs::path& path) {
  std::error_code error;
  // weakly_canonical accepts a path whose last parts do not exist yet, so a blob can be judged
  // before its first write.
  fs::path real = fs::weakly_canonical(path, error);
  return error ? path : Absolute(real);
}

// Device and inode together identify a folder whatever its name, which is how a replaced folder is
// told from the remembered one.
FolderId IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// Built as an access failure and sent through the usual mapping, so callers see the same error
// code as for a denied file.
[[noreturn]] void ThrowTraversal() {
  throw Extensions::ToStorageException(
      std::make_exception_ptr(AccessDeniedError("Detected path traversal attempt.")));
}

// System calls take the path as a C string and stop at the first NUL: "a\0b" would be checked as
// one name and opened as "a".
void RefuseNul(const std::string& name, const char* what) {
  if (name.find('\0') != std::string::npos) {
    throw StorageException(StorageErrorCode::InvalidName, std::string("Invalid ") + what);
  }
}

// A full disk is named with the file it stopped; every other failure maps as usual.
StorageException SaveFailure(const std::exception_ptr& failure, const std::string& path) {
  // Rethrowing is the way to learn the type held in an exception_ptr; the original failure is
  // passed on with the new one.
  try {
    std::rethrow_exception(failure);
  } catch (const NoSpaceError&) {
    return StorageException(StorageErrorCode::ErrorOpeningBlob,
                            "No space left on the storage device: " + path, failure);
  } catch (...) {
    return Extensions::ToStorageException(failure);
  }
}

void WriteSideFile(const std::string& path, const std::string& text) {
  // The temporary lies beside its target, so the rename stays within one file system, and the new
  // guid keeps parallel writers apart.
  std::string temporary = path + "." + NewGuidHex() + ".tmp";
  try {
    FileStream file(temporary, FileStream::Mode::CreateNew);
    file.Write(text.data(), text.size());
    // The contents must reach the disk before the rename; otherwise a power cut could leave the
    // final name on an empty or partial file.
    file.Sync();
    file.Close();
    MoveIntoPlace(temporary, path, "Cannot move the side file to");
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

// Makes the folder's missing parts below the nearest existing or known folder; each new one is
// synced into its parent, so that a blob reported stored in it survives a power cut with its path.
// For a deferred save each is listed instead, for the next barrier or a save durable on return.
void MakeFolders(const fs::path& folder, const KnownFolders& known, bool deferred) {
  // Filled from the innermost folder outwards and made in reverse. For "/data/c/a/b" with only
  // "/data" there, it holds b, a, c, and the folders are made as c, a, b.
  std::vector<fs::path> missing;
  fs::path at = folder;
  struct stat st {};
  auto not_a_folder = [&] {
    return IoError("Cannot create folder '" + folder.string() + "': a part of it is a file.");
  };
  // A known folder ends the climb without a stat, leaving st_mode at 0; the checks after the loop
  // use that 0 to tell this case from a folder found by stat.
  while (!known.Contains(at.string()) && ::stat(at.c_str(), &st) != 0) {
    if (errno == ENOTDIR)
      throw not_a_folder();
    // Only a missing entry is worth climbing past. At the root there is no parent left to try, so
    // the failure is reported instead of looping.
    if (errno != ENOENT || !at.has_relative_path())
      ThrowSystemError(errno, "Cannot create folder", at.string());
    missing.push_back(at);
    at = at.parent_path();
  }
  if (st.st_mode != 0 && !S_ISDIR(st.st_mode))
    throw not_a_folder();
  // New folders lie on the file system of the folder they are made in.
  const dev_t device =
      st.st_mode != 0 ? st.st_dev : known.Find(at.string()).value_or(FolderId{}).device;
  // Outermost first, since each folder needs its parent to exist.
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (deferred) {
      if (!UnsyncedFolders::Process().Make(made->string(), device))
        ThrowSystemError(errno, "Cannot create folder", made->string());
      continue;
    }
    // Another writer may make it meanwhile; its entry still needs the parent synced.
    if (::mkdir(made->c_str(), 0777) != 0 && errno != EEXIST)
      ThrowSystemError(errno, "Cannot create folder", made->string());
    // Runs for an existing folder too, since the writer that made it may not have synced its entry
    // yet.
    if (!host::SyncFolder(made->parent_path()))
      ThrowSystemError(errno, "Cannot sync the folder", made->parent_path().string());
  }
}

// Gives the written temporary the blob's name when no entry has it: a new name needs no sync
// before the barrier. False when the name is taken or the file system cannot tell: the caller
// then replaces the blob durably.
bool PlaceNew(const std::string& temporary, const std::string& blob_path) {
  // The kernel tests for the name and renames in one step, so a blob that appeared after Locate
  // looked is not overwritten by data that has not been synced.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, blob_path.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // EEXIST means the name is taken; the other three are how a kernel or file system answers when
  // it does not support the flag. The temporary is still in place in each case.
  if (errno == EEXIST || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
    return false;
  ThrowSystemError(errno, "Cannot move the upload to", blob_path);
}

}  // namespace

LocalStorageProvider::LocalStorageProvider(const host::LocalProviderOptions* options) {
  if (options == nullptr) {
    throw StorageException(StorageErrorCode::InvalidName, "Storage options must be provided.");
  }
  if (host::IsBlankOf(options->BasePath, host::kWhitespace)) {
    throw StorageException(StorageErrorCode::InvalidName, "BasePath must be provided.");
  }
  base_path_ = options->BasePath;
  // The folder is created before its links are resolved below, so that resolving works on a folder
  // that exists where creation succeeded.
  host::RuvUtilities::CreateDirectoryEx(base_path_);
  base_ = Absolute(base_path_).string();
  // Kept beside base_ because a resolved path can only be compared with a resolved base: with
  // "/data" a link to "/mnt/d", blobs resolve to paths below "/mnt/d".
  resolved_base_ = Resolved(base_).string();
}

// Backslashes count as separators, so "a\b.txt" is stored as "a/b.txt". Converting before the
// checks means that "..\x" is judged as "../x". No name gives an empty string.
std::string LocalStorageProvider::GetRuntimeDirectory(const std::optional<std::string>& name) {
  if (!name)
    return "";
  std::string out = *name;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool LocalStorageProvider::IsPathUnderScope(const std::string& path, const std::string& scope) {
  std::string p = Absolute(path).string();
  std::string s = Absolute(scope).string();
  if (p == s)
    return true;
  // The root already ends in the slash that the general test looks for after the scope, so "/a"
  // would fail that test.
  if (s == "/")
    return p.starts_with("/");
  // The slash after the prefix matters: "/data/c1" starts with "/data/c", but the next character
  // is "1", so it is not below it.
  return p.size() > s.size() && p.compare(0, s.size(), s) == 0 && p[s.size()] == '/';
}

std::string LocalStorageProvider::ResolveSafeContainerPath(
    const std::string& container_name) const {
  if (host::IsBlankOf(container_name, host::kWhitespace)) {
    throw StorageException(StorageErrorCode::InvalidName, "Invalid containerName");
  }
  RefuseNul(container_name, "containerName");
  // Joining an absolute right-hand path drops the left one: container "/etc" yields "/etc", not a
  // folder below the base, and the scope check then refuses it. A ".." is already resolved in the
  // candidate.
  fs::path candidate = Absolute(fs::path(base_) / GetRuntimeDirectory(container_name));
  if (!IsPathUnderScope(candidate, base_) || !FolderStaysInBase(candidate.string())) {
    throw StorageException(StorageErrorCode::GenericException, "Path traversal detected.");
  }
  return candidate.string();
}

std::string LocalStorageProvider::ExtractFullPathAndProtectAgainstPathTraversal(
    const std::string& container_name, const std::string& blob_name) const {
  return Locate(container_name, blob_name).path;
}

// Runs the checks in order: container, then the blob's text, then its links. is_file is a snapshot
// from the same lookup, which spares callers a second one; another process may change the file
// afterwards.
LocalStorageProvider::Located LocalStorageProvider::Locate(const std::string& container_name,
                                                           const std::string& blob_name) const {
  fs::path container = ResolveSafeContainerPath(container_name);
  RefuseNul(blob_name, "blobName");
  Located blob{Absolute(container / GetRuntimeDirectory(blob_name)).string(), false};
  if (!IsPathUnderScope(blob.path, container))
    ThrowTraversal();
  // A symbolic link inside the container must not lead out of the base folder.
  struct stat seen {};
  if (!PathStaysInBase(blob.path, seen))
    ThrowTraversal();
  // lstat described the link itself, so its target is looked up to fill is_file. A dangling link
  // sets the mode to 0 and counts as no file.
  if (S_ISLNK(seen.st_mode) && ::stat(blob.path.c_str(), &seen) != 0)
    seen.st_mode = 0;
  blob.is_file = S_ISREG(seen.st_mode);
  return blob;
}

// Costs one lstat for a remembered folder and none for an unknown one. A mismatch drops the entry,
// so the caller judges the folder afresh.
bool LocalStorageProvider::StillKnown(const std::string& folder) const {
  if (!known_folders_.Contains(folder))
    return false;
  // lstat follows the links above the folder but not the folder itself: a link put in place of it
  // or of a folder above it shows another identity.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      known_folders_.Holds(folder, IdOf(st)))
    return true;
  known_folders_.Forget(folder);
  return false;
}

bool LocalStorageProvider::FolderStaysInBase(const std::string& folder) const {
  if (folder == base_ || StillKnown(folder))
    return true;
  // The climb below ends at base_ or a known folder, which only a path under the base is sure to
  // meet. Other paths are judged by their resolved form alone.
  if (!IsPathUnderScope(folder, base_))
    return IsPathUnderScope(Resolved(folder), resolved_base_);
  // Below the nearest folder already judged, a real folder cannot lead out: only a link met on
  // the way needs the whole path resolved.
  fs::path below = fs::path(folder).parent_path();
  // Collects the unjudged folders up to the nearest known one or the base. For base "/data" and
  // folder "/data/c/a" with nothing known, it holds "/data/c/a", then "/data/c".
  std::vector<fs::path> unjudged{folder};
  for (; below.string() != base_ && !StillKnown(below.string()); below = below.parent_path())
    unjudged.push_back(below);
  // Judged from the outermost inwards, so each folder is looked at only after those above it
  // proved to be real folders.
  for (auto at = unjudged.rbegin(); at != unjudged.rend(); ++at) {
    struct stat st {};
    // A folder yet to be made is judged again once it exists.
    if (::lstat(at->c_str(), &st) != 0)
      return true;
    // A path through a link is not remembered, so it is resolved again on each call, and its
    // target is compared with the resolved base.
    if (S_ISLNK(st.st_mode))
      return IsPathUnderScope(Resolved(folder), resolved_base_);
    // Nothing can lie below something that is not a folder, so it cannot lead out; later I/O on
    // the path reports the failure.
    if (!S_ISDIR(st.st_mode))
      return true;
    known_folders_.Add(at->string(), IdOf(st));
  }
  return true;
}

bool LocalStorageProvider::PathStaysInBase(const std::string& path, struct stat& seen) const {
  // Mode 0 matches no file type, so a missing entry is neither a link nor a regular file in the
  // tests that follow.
  if (::lstat(path.c_str(), &seen) != 0)
    seen.st_mode = 0;
  // The base's own parent lies outside the base and would be refused by the folder check.
  if (path == base_)
    return true;
  if (!FolderStaysInBase(fs::path(path).parent_path().string()))
    return false;
  // With the folder judged, only a link as the last part can still lead elsewhere.
  return !S_ISLNK(seen.st_mode) || IsPathUnderScope(Resolved(path), resolved_base_);
}

std::unique_ptr<FileStream> LocalStorageProvider::CreateTemporary(const std::string& temporary,
                                                                  const std::string& folder,
                                                                  bool deferred) const {
  // The blob's check has just remembered its folder if it is there: most writes land in folders
  // that earlier ones made, and only a missing one costs more.
  if (known_folders_.Contains(folder)) {
    // Opens the file without checking the folder first. A folder that has vanished shows up as
    // DirectoryNotFoundError and falls through to the slow path; other failures reach the caller.
    try {
      return std::make_unique<FileStream>(temporary, FileStream::Mode::CreateNew);
    } catch (const DirectoryNotFoundError&) {
    }
    // Removed behind our back since, with what was below it.
    known_folders_.Forget(folder);
  }
  // The first check returns early for a folder that did not exist, so it is judged again once made
  // and before a file is created in it. That second check also remembers a real folder, whose
  // device SaveStream then looks up.
  MakeFolders(folder, known_folders_, deferred);
  if (!FolderStaysInBase(folder))
    ThrowTraversal();
  return std::make_unique<FileStream>(temporary, FileStream::Mode::CreateNew);
}

void LocalStorageProvider::SaveBlobStreamAsync(const std::string& container_name,
                                               const std::string& blob_name, Stream* source,
                                               const BlobProperties* properties, bool close_source,
                                               std::optional<int64_t>, std::stop_token stop) {
  SaveStream(container_name, blob_name, source, properties, close_source, false, stop);
}

void LocalStorageProvider::SaveBlobStreamDeferredAsync(const std::string& container_name,
                                                       const std::string& blob_name, Stream* source,
                                                       const BlobProperties* properties,
                                                       bool close_source, std::optional<int64_t>,
                                                       std::stop_token stop) {
  SaveStream(container_name, blob_name, source, properties, close_source, true, stop);
}

void LocalStorageProvider::SyncDeferredSavesAsync() {
  try {
    barrier_.Sync();
  } catch (...) {
    throw Extensions::ToStorageException(std::current_exception());
  }
}

// Both kinds of save run here. The deferred flag is a wish: it is dropped for an existing blob,
// for properties, for a folder on another device, or when PlaceNew returns false, and the save is
// then durable on return.
void LocalStorageProvider::SaveStream(const std::string& container_name,
                                      const std::string& blob_name, Stream* source,
                                      const BlobProperties* properties, bool close_source,
                                      bool deferred, std::stop_token stop) {
  if (source == nullptr)
    throw StorageException(StorageErrorCode::InvalidName, "Invalid source");
  Located blob = Locate(container_name, blob_name);
  const std::string& blob_path = blob.path;
  // A blob that is there may be an acknowledged one: only a durable write replaces it, so that
  // a power cut never leaves it truncated.
  deferred = deferred && !blob.is_file && properties == nullptr;
  std::string temporary = blob_path + "." + NewGuidHex() + ".tmp";
  // Held rather than thrown at once, so that the source can be closed first.
  std::exception_ptr failure;
  try {
    const std::string folder = fs::path(blob_path).parent_path().string();
    // Asked before any folder or file is made, so the barrier is ready ahead of the writes it
    // answers for. The 0 of a durable save is not compared with anything.
    const dev_t device = deferred ? barrier_.BeforeSave(base_) : 0;
    std::unique_ptr<FileStream> file = CreateTemporary(temporary, folder, deferred);
    CopyStream(*source, *file, kDefaultCopyBuffer, stop);
    // The barrier syncs the base's file system alone.
    if (deferred && known_folders_.Find(folder).value_or(FolderId{}).device != device)
      deferred = false;
    // Find gives device 0 for a folder that is not remembered, such as one reached through a link;
    // that differs from the base's device, so such a save turns durable here.
    if (deferred)
      file->Flush();  // a reader never sees a part of the blob
    // When PlaceNew returns false, the same temporary goes on to the durable branch; nothing is
    // copied twice.
    if (deferred && PlaceNew(temporary, blob_path)) {
      file->Close();
      // Recorded only after the blob has its name, so the barrier counts completed saves.
      barrier_.Saved();
    } else {
      // The order carries the guarantee: contents to disk, then the rename, then the folder
      // entries. The last step also covers folders that an earlier deferred save made and only
      // listed.
      file->Sync();
      file->Close();
      file.reset();
      MoveIntoPlace(temporary, blob_path, "Cannot move the upload to");
      if (!UnsyncedFolders::Process().SyncPathOf(folder))
        ThrowSystemError(errno, "Cannot sync the folders of", blob_path);
    }
    // Comes after the blob is in place, so a failed upload leaves the old side file untouched. A
    // failure here still fails the save, although the new blob stays.
    if (properties != nullptr)
      UpdateBlobPropertiesAsync(container_name, blob_name, *properties);
  } catch (...) {
    // After a completed rename the temporary's name is gone, and the unlink finds nothing to
    // remove.
    failure = std::current_exception();
    ::unlink(temporary.c_str());
  }
  if (close_source) {
    try {
      source->Close();
    } catch (...) {
      // The first failure wins, since a close that fails after a failed copy would hide the cause.
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      // Cancellation leaves unmapped, so callers can tell a stopped save from a failed one.
      std::rethrow_exception(failure);
    } catch (const host::OperationCanceledException&) {
      throw;
    } catch (...) {
      throw SaveFailure(failure, blob_path);
    }
  }
}

void LocalStorageProvider::UpdateBlobPropertiesAsync(const std::string& container_name,
                                                     const std::string& blob_name,
                                                     const BlobProperties& properties) {
  // Declared outside the try so that the handler can name the file; it is still empty when the
  // name check itself fails.
  std::string path;
  try {
    path = ExtractFullPathAndProtectAgainstPathTraversal(container_name, blob_name) + kMetaSuffix;
    WriteSideFile(path, StorageJsonContext::Serialize(properties));
  } catch (...) {
    throw SaveFailure(std::current_exception(), path);
  }
}

bool LocalStorageProvider::SaveBlobFileAsync(const std::string& container_name,
                                             const std::string& blob_name,
                                             const std::string& file_path, std::stop_token stop) {
  return SaveFile(container_name, blob_name, file_path, false, stop);
}

bool LocalStorageProvider::SaveBlobFileDeferredAsync(const std::string& container_name,
                                                     const std::string& blob_name,
                                                     const std::string& file_path,
                                                     std::stop_token stop) {
  return SaveFile(container_name, blob_name, file_path, true, stop);
}

bool LocalStorageProvider::SaveFile(const std::string& container_name, const std::string& blob_name,
                                    const std::string& file_path, bool deferred,
                                    std::stop_token stop) {
  try {
    // Opened before SaveStream, so an unreadable source file fails before anything is made in the
    // storage.
    FileStream file(file_path, FileStream::Mode::OpenRead);
    SaveStream(container_name, blob_name, &file, nullptr, true, deferred, stop);
    return true;
  } catch (const std::exception& error) {
    host::LogError(
        *host::GetLogger("SysLogger"), spdlog::level::err,
        fmt::format("Failed to save blob file: {} to {}/{}", file_path, container_name, blob_name),
        error);
    Extensions::RethrowMapped(std::current_exception());
  }
}

bool LocalStorageProvider::GetBlobFileAsync(const std::string& container_name,
                                            const std::string& blob_name,
                                            const std::string& file_path, std::stop_token stop) {
  try {
    std::string blob_path =
        ExtractFullPathAndProtectAgainstPathTraversal(container_name, blob_name);
    // The blob is opened before the target is touched, so a missing blob does not disturb a file
    // already at file_path.
    FileStream blob(blob_path, FileStream::Mode::OpenRead);
    Extentions::WriteDownloadedFileAsync(
        file_path, [&](Stream& out) { CopyStream(blob, out, kFileBufferSize, stop); }, stop);
    blob.Close();
    return true;
  } catch (...) {
    Extensions::RethrowMapped(std::current_exception());
  }
}

StreamPtr LocalStorageProvider::GetBlobStreamAsync(const std::string& container_name,
                                                   const std::string& blob_name,
                                                   std::stop_token stop) {
  // Outside the try, so the cancellation is not mapped to a StorageException. The token is not
  // consulted once the stream is handed out.
  if (stop.stop_requested())
    throw host::OperationCanceledException();
  try {
    std::string blob_path =
        ExtractFullPathAndProtectAgainstPathTraversal(container_name, blob_name);
    return std::make_unique<FileStream>(blob_path, FileStream::Mode::OpenRead);
  } catch (...) {
    throw Extensions::ToStorageException(std::current_exception());
  }
}

BlobDescriptor LocalStorageProvider::GetBlobDescriptorAsync(const std::string& container_name,
                                                            const std::string& blob_name) {
  std::string blob_path = ExtractFullPathAndProtectAgainstPathTraversal(container_name, blob_name);
  struct stat st {};
  // stat follows links, so a link to a regular file counts as a blob; a folder at the path is
  // reported as not found.
  if (::stat(blob_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw StorageException(
        StorageErrorCode::NotFound,
        std::make_exception_ptr(FileNotFoundError("Could not find file '" + blob_path + "'.")));
  }
  try {
    BlobDescriptor descriptor;
    descriptor.Container = container_name;
    descriptor.ContentMD5 = "";
    std::string file_name = fs::path(blob_path).filename().string();
    // Searched in the file name alone, so a dot in a folder name does not count: "v1.2/readme" has
    // no extension and "a.tar.gz" gives ".gz".
    auto dot = file_name.rfind('.');
    descriptor.ContentType =
        MimeInfo::GetMimeType(dot == std::string::npos ? "" : file_name.substr(dot));
    descriptor.ETag = "";
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    descriptor.LastModified = DateTimeOffset{modified, 0};
    descriptor.Length = st.st_size;
    descriptor.Name = GetRuntimeDirectory(blob_name);
    descriptor.Security = BlobSecurity::Private;
    descriptor.Url = blob_path;
    // Last, because values from the side file replace those derived from the file.
    MergeDescriptorWithCustomMetaIfExists(blob_path, descriptor);
    return descriptor;
  } catch (...) {
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  }
}

// A missing side file is the normal case for blobs saved without properties and gives nullopt; one
// that cannot be opened, read or parsed throws.
std::optional<BlobDescriptor> LocalStorageProvider::GetFileMetaIfExists(
    const std::string& full_blob_path) {
  std::string path = full_blob_path + kMetaSuffix;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  FileStream file(path, FileStream::Mode::OpenRead);
  std::string text;
  char buffer[4096];
  while (size_t n = file.Read(buffer, sizeof buffer))
    text.append(buffer, n);
  return StorageJsonContext::DeserializeDescriptor(text);
}

// Blank text in the side file does not count as a value: a ContentType of " " keeps the type taken
// from the extension. Security and Metadata are taken over whatever they hold.
void LocalStorageProvider::MergeDescriptorWithCustomMetaIfExists(const std::string& full_blob_path,
                                                                 BlobDescriptor& descriptor) {
  auto meta = GetFileMetaIfExists(full_blob_path);
  if (!meta)
    return;
  if (meta->ContentDisposition && !host::IsBlankOf(*meta->ContentDisposition, host::kWhitespace)) {
    descriptor.ContentDisposition = meta->ContentDisposition;
  }
  if (meta->ContentType && !host::IsBlankOf(*meta->ContentType, host::kWhitespace))
    descriptor.ContentType = meta->ContentType;
  descriptor.Security = meta->Security;
  descriptor.Metadata = meta->Metadata;
}

bool LocalStorageProvider::DoesBlobExistAsync(const std::string& container_name,
                                              const std::string& blob_name) {
  return Locate(container_name, blob_name).is_file;
}

void LocalStorageProvider::DeleteBlobAsync(const std::string& container_name,
                                           const std::string& blob_name) {
  Located blob = Locate(container_name, blob_name);
  if (!blob.is_file)
    throw StorageException(StorageErrorCode::NotFound);
  const std::string& blob_path = blob.path;
  try {
    // The blob goes first, so an interruption between the two deletes cannot leave a blob stripped
    // of its properties.
    AsyncFile::DeleteAsync(blob_path);
    AsyncFile::DeleteAsync(blob_path + kMetaSuffix);
  } catch (...) {
    throw Extensions::ToStorageException(std::current_exception());
  }
}

// Returns total size first, then the space open to unprivileged users, both in bytes. A failure is
// logged and gives -1 for both instead of throwing.
std::pair<int64_t, int64_t> LocalStorageProvider::GetFreeSpaceInformationAsync(const std::string&) {
  try {
    std::string base = Absolute(base_path_).string();
    if (base.empty())
      return {-1, -1};
    struct statvfs info {};
    if (::statvfs(base.c_str(), &info) != 0)
      ThrowSystemError(errno, "Cannot measure", base);
    // Both counts are in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. Each factor is
    // widened to 64 bits before the multiplication.
    return {static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize),
            static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize)};
  } catch (const std::exception& error) {
    host::GetLogger("SysLogger")->warn("Failed to get disk space info: {}", error.what());
    return {-1, -1};
  }
}

}  // namespace storage
