/*
 * Keeps blobs as files below an SMB share folder. An operation checks its names, leases a
 * connection from the idle ones or opens a new one, and works on the share with backslash paths.
 * An upload writes a temporary file beside its target, moves an existing blob aside and renames
 * the new one into place; both download methods stream through CopyBlob.
 * DeleteUploadLeftoversAsync later clears or puts back what unfinished uploads left. Share
 * failures are turned into StorageException on the way out, while cancellation keeps its own
 * exception type.
 */
#include "storage/SMB/smb_storage_provider.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include "host/ascii_text.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "storage/SMB/smb_share_client.h"
#include "storage/exception_mapping.h"
#include "storage/file_stream.h"
#include "storage/mime_info.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"
#include "storage/upload_temporary_name.h"

namespace storage {
namespace {

// Keeps empty parts and returns at least one: "a\\b" with two backslashes gives "a", "" and "b",
// and an empty text gives one empty string. SaveBlobStreamAsync relies on this when it takes the
// last part as the file name.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos)
      return parts;
    start = at + 1;
  }
}

// A provider failure that carries the underlying error's message as message and provider
// message.
StorageException Error(StorageErrorCode code, const std::exception& error) {
  return StorageException(code, error.what(),
                          std::make_exception_ptr(std::runtime_error(error.what())));
}

StorageException MissingFile() {
  return StorageException(StorageErrorCode::NotFound, "File does not exists");
}

constexpr size_t kTransferPiece = 262144;

}  // namespace

// A share connection with its transfer buffer, which is allocated once and not per blob.
struct SMBStorageProvider::Connection {
  std::unique_ptr<SmbShareClient> client;
  std::vector<char> buffer;
};

// One operation's connection, handed back to the idle ones when the operation ends.
class SMBStorageProvider::Lease {
 public:
  // Takes the connection that was handed back last. The lock covers only the list, so that
  // connecting, which waits for the network, does not hold up other operations.
  explicit Lease(SMBStorageProvider& owner) : owner_(owner) {
    {
      std::lock_guard lock(owner_.mutex_);
      if (!owner_.idle_.empty()) {
        connection_ = std::move(owner_.idle_.back());
        owner_.idle_.pop_back();
      }
    }
    if (!connection_) {
      connection_ = std::make_unique<Connection>(
          Connection{owner_.Connect(), std::vector<char>(kTransferPiece)});
    }
  }
  // Runs however the operation ended. connection_ is set here, because a Lease whose constructor
  // threw is not destroyed.
  ~Lease() {
    std::lock_guard lock(owner_.mutex_);
    owner_.idle_.push_back(std::move(connection_));
  }
  SmbShareClient& Client() const { return *connection_->client; }
  std::vector<char>& Buffer() const { return connection_->buffer; }

 private:
  SMBStorageProvider& owner_;
  std::unique_ptr<Connection> connection_;
};

// Normalizes Node in the caller's options object: "\\files\docs" becomes "files\docs\". Only the
// pointer is kept, and Connect reads through it later, so the options must outlive the provider.
SMBStorageProvider::SMBStorageProvider(host::SMBProviderOptions* options) : options_(options) {
  if (options == nullptr)
    throw ArgumentNullError("options");
  if (options->Node.empty()) {
    throw StorageException(StorageErrorCode::GenericException, "Shared folder must be specified");
  }
  std::string& node = options->Node;
  if (node.starts_with("\\\\"))
    node.erase(0, 2);
  if (!node.ends_with("\\"))
    node += "\\";
}

SMBStorageProvider::~SMBStorageProvider() {
  Dispose();
}

// Takes the list out under the lock and lets the connections close after the lock is released.
// Connections on lease are not touched: they return to idle_ and go with the next Dispose or the
// destructor. An operation started after Dispose connects anew.
void SMBStorageProvider::Dispose() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

std::string SMBStorageProvider::ToSmbPath(const std::optional<std::string>& name) {
  if (!name)
    return "";
  std::string out = *name;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string SMBStorageProvider::ToBlobName(const std::optional<std::string>& name) {
  if (!name)
    return "";
  std::string out = *name;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Cuts everything up to the first "] ": "[smb] denied" gives "denied". A text that begins with "]
// " stays whole, as does one without it.
std::string SMBStorageProvider::GetErrorMsg(const std::optional<std::string>& text) {
  if (!text)
    return "";
  auto at = text->find("] ");
  if (at != std::string::npos && at > 0)
    return text->substr(at + 2);
  return *text;
}

// Checks a name without changing it; the trimmed copy with backslashes serves the checks alone. A
// missing or blank name is InvalidName, and one that could leave its starting folder is a
// GenericException.
void SMBStorageProvider::ValidateRelativePath(const std::optional<std::string>& name,
                                              const std::string& param) {
  if (!name || host::IsBlankOf(*name, host::kWhitespace)) {
    throw StorageException(StorageErrorCode::InvalidName, "Invalid " + param + ".");
  }
  std::string path = host::TrimAny(ToSmbPath(name), host::kWhitespace);
  auto traversal = [&] {
    return StorageException(StorageErrorCode::GenericException,
                            "Path traversal detected in " + param + ".");
  };
  // A colon could name a drive or an alternate data stream, a leading backslash a rooted or UNC
  // path, and a NUL would end the path early in C functions. A leading "/" is caught as well,
  // since it has become a backslash.
  if (path.find(':') != std::string::npos || path.starts_with("\\") ||
      path.find('\0') != std::string::npos) {
    throw traversal();
  }
  // The number of folders below the start. "a\..\b" goes 1, 0, 1 and passes; "a\..\..\b" meets its
  // second ".." at 0 and is refused.
  int depth = 0;
  for (const std::string& segment : Split(path, '\\')) {
    if (segment.empty() || segment == ".")
      continue;
    if (segment == "..") {
      if (depth == 0)
        throw traversal();
      --depth;
    } else {
      ++depth;
    }
  }
}

// The two names are checked apart: joined, the container "c" and the blob "..\x" would count 1, 0,
// 1 and pass, although the blob leaves its container.
void SMBStorageProvider::Validate(const std::string& container_name, const std::string& blob_name) {
  ValidateRelativePath(container_name, "containerName");
  ValidateRelativePath(blob_name, "blobName");
}

std::unique_ptr<SmbShareClient> SMBStorageProvider::Connect() {
  try {
    return std::make_unique<SmbShareClient>(options_->Node, options_->User,
                                            options_->User.empty() ? "" : options_->Password);
  } catch (const SmbError& error) {
    // Only a refusal by the server is reported as wrong credentials; an unreachable host or a
    // missing share is a generic failure.
    bool refused = error.Errno() == EACCES || error.Errno() == EPERM;
    throw Error(refused ? StorageErrorCode::InvalidCredentials : StorageErrorCode::GenericException,
                error);
  }
}

void SMBStorageProvider::SaveBlobStreamAsync(const std::string& container_name,
                                             const std::string& blob_name, Stream* source,
                                             const BlobProperties* properties, bool close_source,
                                             std::optional<int64_t>, std::stop_token stop) {
  if (source == nullptr)
    throw ArgumentNullError("source");
  Validate(container_name, blob_name);
  // Failures from here on are kept and thrown at the end, so that the source can be closed first
  // when the caller asked for that.
  std::exception_ptr failure;
  try {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    Lease lease(*this);
    SmbShareClient& root = lease.Client();
    std::string container = ToSmbPath(container_name);
    // The blob "a/b/c.txt" gives the file name "c.txt" and the segments "a" and "b", so the folder
    // is the container followed by "\a\b".
    std::vector<std::string> segments = Split(ToSmbPath(blob_name), '\\');
    std::string file_name = segments.back();
    segments.pop_back();
    std::string folder = container;
    for (const std::string& segment : segments)
      folder += "\\" + segment;
    // Makes the path from the container down, one level at a time, as EnsureFolder does not make
    // parents. When the container fails but segments follow, the error comes from the first
    // segment that cannot be made.
    auto make_folders = [&] {
      if (!root.EnsureFolder(container) && segments.empty()) {
        throw StorageException(StorageErrorCode::GenericException, "Create folder failed.");
      }
      std::string made = container;
      for (const std::string& segment : segments) {
        std::string next = made + "\\" + segment;
        if (!root.EnsureFolder(next)) {
          throw StorageException(StorageErrorCode::GenericException,
                                 "Create folder failed: " + root.FullPath(made) + "\\" + segment);
        }
        made = next;
      }
    };
    std::string target = folder + "\\" + file_name;
    // One identifier serves both names, so uploads of the same blob running side by side do not
    // share a file. Both lie in the target's folder, where DeleteUploadLeftoversAsync finds them
    // by their form; a changed suffix has to be changed there too.
    std::string unique = NewGuidHex();
    std::string temporary = target + "." + unique + ".tmp";
    std::string previous = target + "." + unique + ".old";
    bool moved_aside = false;
    try {
      constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
      // Declared inside the try, so that after a failure the file is closed before the handler
      // below deletes it.
      std::unique_ptr<SmbShareClient::File> file;
      try {
        file = root.Open(temporary, kCreate);
      } catch (const SmbError& error) {
        // Most uploads land in folders that earlier ones made; only a missing folder costs the
        // round trips of looking the path up and making it.
        if (error.Errno() != ENOENT && error.Errno() != ENOTDIR)
          throw;
        make_folders();
        file = root.Open(temporary, kCreate);
      }
      std::vector<char>& buffer = lease.Buffer();
      for (;;) {
        // Asked before each piece, so a cancelled upload stops after at most one more read and
        // write.
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        size_t n = source->Read(buffer.data(), buffer.size());
        if (n == 0)
          break;
        file->Write(buffer.data(), n);
      }
      // Closed explicitly because the destructor swallows a failed close, and an incomplete file
      // must not be renamed over the target.
      file->Close();
      // The last point at which the upload can be cancelled; the renames that follow run to their
      // end.
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      // libsmbclient replaces a file by deleting it and renaming again, which loses both
      // versions when the second step fails. The old blob moves aside instead and goes only
      // once the new one is in place.
      if (auto existing = root.LookUp(target)) {
        if (!S_ISREG(existing->st_mode))
          throw SmbError(EISDIR, "Cannot replace a folder: " + root.FullPath(target));
        root.Rename(target, previous);
        moved_aside = true;
      }
      root.Rename(temporary, target);
    } catch (...) {
      // True when no old blob was moved aside, or once the rename below has brought it back.
      bool old_in_place = !moved_aside;
      if (moved_aside) {
        try {
          root.Rename(previous, target);
          old_in_place = true;
        } catch (...) {
          host::GetLogger("SysLogger")
              ->error("The previous version of {0} is kept as {1}; the new one as {2}.",
                      root.FullPath(target), root.FullPath(previous), root.FullPath(temporary));
        }
      }
      // Without the old blob back in place the temporary may be the only copy left.
      if (old_in_place) {
        try {
          if (root.LookUp(temporary))
            root.Delete(temporary);
        } catch (...) {
          // The upload's own failure is the one to report.
        }
      }
      try {
        // Rethrows the upload's own failure, as the handlers above have finished with theirs. Only
        // an SmbError is reworded; cancellation and the source's errors pass on unchanged.
        throw;
      } catch (const SmbError& error) {
        throw StorageException(StorageErrorCode::GenericException,
                               "Save blob steam failed: " + root.FullPath(folder) + file_name,
                               std::make_exception_ptr(std::runtime_error(error.what())));
      }
    }
    if (moved_aside) {
      // The new blob is in place by now, so a failure here is only logged.
      // DeleteUploadLeftoversAsync can remove the file later.
      try {
        root.Delete(previous);
      } catch (const std::exception& error) {
        host::GetLogger("SysLogger")
            ->warn("Failed to delete the previous version of a blob: {0} ({1})",
                   root.FullPath(previous), error.what());
      }
    }
  } catch (const host::OperationCanceledException&) {
    // Kept as it is, so that callers can tell a cancelled save from a failed one.
    failure = std::current_exception();
  } catch (...) {
    // The source's and the share's failures alike.
    failure = std::make_exception_ptr(Extensions::ToStorageException(std::current_exception()));
  }
  if (!failure && properties != nullptr) {
    try {
      UpdateBlobPropertiesAsync(container_name, blob_name, *properties);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (close_source) {
    try {
      source->Close();
    } catch (...) {
      // An earlier failure is the cause worth reporting, so a failed close does not replace it.
      if (!failure)
        failure = std::make_exception_ptr(Extensions::ToStorageException(std::current_exception()));
    }
  }
  if (failure)
    std::rethrow_exception(failure);
}

void SMBStorageProvider::UpdateBlobPropertiesAsync(const std::string&, const std::string&,
                                                   const BlobProperties&) {
  throw NotSupportedError("SMB storage provider does not support updating blob properties.");
}

bool SMBStorageProvider::SaveBlobFileAsync(const std::string& container_name,
                                           const std::string& blob_name,
                                           const std::string& file_path, std::stop_token stop) {
  try {
    Validate(container_name, blob_name);
    FileStream file(file_path, FileStream::Mode::OpenRead);
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    // The save is told to close the file, and does so before it returns or throws a failure of the
    // transfer.
    SaveBlobStreamAsync(container_name, blob_name, &file, nullptr, true, std::nullopt, stop);
    return true;
  } catch (...) {
    Extensions::RethrowMapped(std::current_exception());
  }
}

// Copies a blob piece by piece into the given stream, for both download methods. Only the share's
// errors are translated here; those of the output stream pass through for the caller to map.
void SMBStorageProvider::CopyBlob(const std::string& container_name, const std::string& blob_name,
                                  Stream& out, std::stop_token stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
  Lease lease(*this);
  SmbShareClient& root = lease.Client();
  std::string path = ToSmbPath(container_name) + "\\" + ToSmbPath(blob_name);
  try {
    // Opened straight away: a look-up first would cost three more round trips per blob.
    std::unique_ptr<SmbShareClient::File> reader;
    try {
      reader = root.Open(path, O_RDONLY);
    } catch (const SmbError& error) {
      // A folder of that name counts as a missing blob, just as in GetBlobDescriptorAsync.
      if (error.Errno() == ENOENT || error.Errno() == ENOTDIR || error.Errno() == EISDIR)
        throw MissingFile();
      throw;
    }
    std::vector<char>& buffer = lease.Buffer();
    // A blob of 300000 bytes takes a full read of 262144 and a short one of 37856. One of exactly
    // 262144 bytes needs a second read, which returns 0.
    for (;;) {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      size_t n = reader->Read(buffer.data(), buffer.size());
      if (n > 0)
        out.Write(buffer.data(), n);
      // libsmbclient fills a read unless the file ends, so a short one needs no empty one after.
      if (n < buffer.size())
        break;
    }
    reader->Close();
  } catch (const SmbError& error) {
    throw StorageException(StorageErrorCode::GenericException,
                           std::make_exception_ptr(IoError(error.what())));
  }
}

StreamPtr SMBStorageProvider::GetBlobStreamAsync(const std::string& container_name,
                                                 const std::string& blob_name,
                                                 std::stop_token stop) {
  Validate(container_name, blob_name);
  try {
    auto local = FileStream::Temporary();
    CopyBlob(container_name, blob_name, *local, stop);
    // The copy leaves the position at the end, so the stream is rewound for the caller. The lease
    // ended with CopyBlob, so a slow reader holds no connection.
    local->Seek(0);
    return local;
  } catch (...) {
    // The local temporary's failures too.
    Extensions::RethrowMapped(std::current_exception());
  }
}

bool SMBStorageProvider::GetBlobFileAsync(const std::string& container_name,
                                          const std::string& blob_name,
                                          const std::string& file_path, std::stop_token stop) {
  try {
    Validate(container_name, blob_name);
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    // Straight from the share into the download's temporary file.
    Extentions::WriteDownloadedFileAsync(
        file_path, [&](Stream& out) { CopyBlob(container_name, blob_name, out, stop); }, stop);
    return true;
  } catch (...) {
    Extensions::RethrowMapped(std::current_exception());
  }
}

BlobDescriptor SMBStorageProvider::GetBlobDescriptorAsync(const std::string& container_name,
                                                          const std::string& blob_name) {
  Validate(container_name, blob_name);
  // Outside the try, so that a failed connection keeps the code Connect gave it, such as
  // InvalidCredentials.
  Lease lease(*this);
  SmbShareClient& root = lease.Client();
  std::string blob = ToSmbPath(blob_name);
  std::string path = ToSmbPath(container_name) + "\\" + blob;
  try {
    auto node = root.LookUp(path);
    if (!node || !S_ISREG(node->st_mode))
      throw MissingFile();
    BlobDescriptor descriptor;
    descriptor.Name = ToBlobName(blob);
    descriptor.Container = ToSmbPath(container_name);
    // The part after the last backslash, or the whole name without one. The extension is sought
    // only there, so a dot in a folder's name does not count: "v1.2\readme" has none, and
    // "a\b.tar.gz" gives ".gz".
    std::string node_name =
        blob.substr(blob.rfind('\\') == std::string::npos ? 0 : blob.rfind('\\') + 1);
    auto dot = node_name.rfind('.');
    descriptor.ContentType =
        MimeInfo::GetMimeType(dot == std::string::npos ? "" : node_name.substr(dot));
    descriptor.ContentMD5 = "";
    descriptor.ETag = "";
    descriptor.Length = node->st_size;
    descriptor.LastModified =
        DateTimeOffset{std::chrono::system_clock::from_time_t(node->st_mtime), 0};
    descriptor.Security = BlobSecurity::Private;
    descriptor.Url = root.FullPath(path);
    return descriptor;
  } catch (const StorageException&) {
    // Passed on as it is, or the handler below would turn NotFound into a generic failure.
    throw;
  } catch (const std::exception& error) {
    throw Error(StorageErrorCode::GenericException, error);
  }
}

bool SMBStorageProvider::DoesBlobExistAsync(const std::string& container_name,
                                            const std::string& blob_name) {
  Validate(container_name, blob_name);
  Lease lease(*this);
  SmbShareClient& root = lease.Client();
  try {
    auto node = root.LookUp(ToSmbPath(container_name) + "\\" + ToSmbPath(blob_name));
    // A folder of that name is not a blob and gives false.
    return node && S_ISREG(node->st_mode);
  } catch (const std::exception& error) {
    throw Error(StorageErrorCode::GenericException, error);
  }
}

void SMBStorageProvider::DeleteBlobAsync(const std::string& container_name,
                                         const std::string& blob_name) {
  Validate(container_name, blob_name);
  Lease lease(*this);
  SmbShareClient& root = lease.Client();
  std::string path = ToSmbPath(container_name) + "\\" + ToSmbPath(blob_name);
  try {
    // Looked up first, so that a missing blob or a folder is reported as NotFound instead of as
    // the share's own error.
    auto node = root.LookUp(path);
    if (!node || !S_ISREG(node->st_mode))
      throw MissingFile();
    root.Delete(path);
  } catch (const SmbError& error) {
    throw Error(StorageErrorCode::GenericException, error);
  }
}

// Answers with the same pair for any container, without contacting the share.
std::pair<int64_t, int64_t> SMBStorageProvider::GetFreeSpaceInformationAsync(const std::string&) {
  return {-1, -1};
}

// Walks the container, or the part below the prefix, for files that unfinished uploads left.
// Temporaries are deleted; an old version is deleted when its target exists and renamed back when
// it does not. The result counts all of these, including versions put back. It is 0 when the start
// is missing or not a folder.
int64_t SMBStorageProvider::DeleteUploadLeftoversAsync(
    const std::string& container_name, const std::string& prefix,
    std::optional<std::chrono::seconds> older_than, std::stop_token stop) {
  ValidateRelativePath(container_name, "containerName");
  if (!prefix.empty())
    ValidateRelativePath(prefix, "prefix");
  const auto now = std::chrono::system_clock::now();
  int64_t removed = 0;
  try {
    Lease lease(*this);
    SmbShareClient& root = lease.Client();
    std::string start = ToSmbPath(container_name);
    if (!prefix.empty())
      start += "\\" + ToSmbPath(prefix);
    auto top = root.LookUp(start);
    if (!top || !S_ISDIR(top->st_mode))
      return 0;
    // Without an age limit any regular file qualifies. With a limit of 3600 seconds, a file
    // changed 3601 seconds ago qualifies and one changed 3500 seconds ago does not. A file that
    // vanished since the listing is passed over.
    auto aged = [&](const std::string& path) {
      auto node = root.LookUp(path);
      if (!node || !S_ISREG(node->st_mode))
        return false;
      return !older_than ||
             now - std::chrono::system_clock::from_time_t(node->st_mtime) > *older_than;
    };
    // A list of folders still to visit takes the place of recursion, so a deep tree does not grow
    // the call stack.
    std::vector<std::string> folders{start};
    while (!folders.empty()) {
      std::string folder = std::move(folders.back());
      folders.pop_back();
      // List returns a finished list with the folder already closed, so deleting and renaming in
      // the loop cannot disturb it.
      for (const SmbShareClient::Entry& entry : root.List(folder)) {
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        std::string path = folder + "\\" + entry.name;
        if (entry.is_folder) {
          folders.push_back(path);
          continue;
        }
        if (UploadTemporaryName::Matches(entry.name)) {
          if (aged(path)) {
            root.Delete(path);
            ++removed;
          }
          // A temporary that is too young is left for a later run and is not tested as an old
          // version.
          continue;
        }
        // A replaced blob moved aside by an upload that did not finish.
        std::optional<std::string> target = UploadTemporaryName::TargetOf(entry.name, ".old");
        if (!target || !aged(path))
          continue;
        std::string target_path = folder + "\\" + *target;
        // An existing target means that the old version has been superseded; otherwise this file
        // may be the only copy, so it goes back under its own name.
        if (root.LookUp(target_path)) {
          root.Delete(path);
        } else {
          root.Rename(path, target_path);
          host::GetLogger("SysLogger")
              ->warn("Put the previous version of a blob back into place: {0}",
                     root.FullPath(target_path));
        }
        ++removed;
      }
    }
  } catch (const host::OperationCanceledException&) {
    // What was removed or put back before the cancellation stays so; a later run goes on with the
    // rest.
    throw;
  } catch (const StorageException&) {
    throw;
  } catch (const std::exception& error) {
    throw Error(StorageErrorCode::GenericException, error);
  }
  return removed;
}

}  // namespace storage
