#pragma once
// Multipart upload of one object: parts are cut from the source as it is read and sent up to
// kParallelParts at a time (storage/part_pipeline.h); memory is kParallelParts parts. A part is
// cut once more than PartThreshold bytes are buffered (6 MiB, raised for large known lengths so
// that an object fits in 10,000 parts and, for a source of unknown length, doubled every 1,000
// parts). A failure after the upload was created aborts it, then raises the failure that
// caused the abort.
#include <optional>
#include <stop_token>
#include <string>

#include "host/http_client.h"
#include "storage/Amazon/s3_client.h"
#include "storage/stream.h"

namespace storage {

class AmazonFileUploader {
 public:
  static constexpr int64_t kMinimumPartThreshold = 6291456;  // 6 MiB
  static constexpr size_t kReadBuffer = 20000;
  static constexpr int kMaxParts = 10000;
  static constexpr int kParallelParts = 4;

  explicit AmazonFileUploader(const S3Client& client) : client_(client) {}

  // headers: what CreateMultipartUpload carries (content type, ACL, encryption, disposition,
  // user metadata). already_read: bytes the caller took from source before handing it over.
  // Closes source when the parts are read (or reading failed) if close_source is set.
  void UploadFileAsync(const std::string& key, Stream& source, std::optional<int64_t> length,
                       const host::HttpHeaders& headers, bool close_source,
                       bool disable_payload_signing, std::string already_read = {},
                       std::stop_token stop = {});

  // More than this many buffered bytes make a part, for part number part_number (from 1).
  static int64_t PartThreshold(std::optional<int64_t> length, int part_number);

  // Called with (part number, size) as each part is cut, in order, on the caller's thread;
  // tests watch the boundaries.
  std::function<void(int, int64_t)> on_part;

 private:
  const S3Client& client_;
};

}  // namespace storage
