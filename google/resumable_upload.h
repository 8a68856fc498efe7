#pragma once
// A resumable media upload: one initiating POST with the metadata opens a session, then the
// content goes in chunks (PUT with Content-Range) until the server answers with the created
// resource. After each chunk the server's Range says how much it kept, and the next chunk
// starts there. Failures end the upload with status Failed and the failure in the record; an
// interrupted request (time-out, or the stop token firing mid-request) is thrown.
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <stop_token>
#include <string>

#include "google/google_service.h"

namespace google {

enum class UploadStatus { NotStarted, Starting, Uploading, Completed, Failed };

struct UploadProgress {
  UploadStatus Status = UploadStatus::NotStarted;
  int64_t BytesSent = 0;
  std::exception_ptr Exception;  // set when Failed
};

class ResumableUpload {
 public:
  static constexpr int64_t kDefaultChunkSize = 8 * 1024 * 1024;

  // content must stay readable and seekable for the upload's life; length is its size.
  ResumableUpload(GoogleService& service, std::string initiate_url, std::string metadata_json,
                  std::string content_type, std::istream& content, int64_t length,
                  int64_t chunk_size = kDefaultChunkSize);

  std::function<void(const UploadProgress&)> ProgressChanged;

  UploadProgress Upload(std::stop_token stop);
  // The created resource's answer text, after a completed upload.
  const std::string& ResponseBody() const { return response_body_; }

 private:
  void Report(UploadProgress& progress, UploadStatus status);

  GoogleService& service_;
  std::string initiate_url_;
  std::string metadata_json_;
  std::string content_type_;
  std::istream& content_;
  int64_t length_;
  int64_t chunk_size_;
  std::string response_body_;
};

}  // namespace google
