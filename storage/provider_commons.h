#pragma once
// What all providers share: the error table, the downloaded-file writer and moving a finished
// file into place.
#include <functional>
#include <stop_token>
#include <string>

#include "storage/blob_properties.h"
#include "storage/file_stream.h"
#include "storage/storage_error.h"
#include "storage/stream.h"

namespace storage {

class Extentions {
 public:
  // The table row of the code; codes the table lacks give GenericException and its text.
  static StorageError ToStorageError(StorageErrorCode code);

  // Writes a downloaded blob so that the destination is either complete or untouched: the
  // writer fills a new temporary file beside it (destination + ".download-" + 32 hex digits),
  // which is flushed to disk and then renamed over the destination. The temporary file is
  // removed whatever happens; the writer's, flush's and rename's errors reach the caller.
  static void WriteDownloadedFileAsync(const std::string& destination_path,
                                       const std::function<void(FileStream&)>& content_writer,
                                       std::stop_token stop = {});

  // The shared, read-only stand-in for "no properties".
  static const BlobProperties& DefaultBlobProperties();
};

// 32 lower-case hexadecimal digits: 128 bits of a per-thread generator seeded once from the OS.
// For names kept distinct, not for secrets.
std::string NewGuidHex();

// Renames a synced temporary to `destination` and syncs the destination's folder, so that the
// name survives a power cut as the file's bytes do. Throws StorageException naming `what`
// (e.g. "Cannot move the upload to") when the rename fails, and when the folder cannot be synced.
void MoveIntoPlace(const std::string& temporary, const std::string& destination, const char* what);

}  // namespace storage
