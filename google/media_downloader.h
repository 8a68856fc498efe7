#pragma once
// Downloads one media address into a stream in chunks: a GET with a Range of chunk_size bytes
// per request until the content's end, reporting progress after each chunk. A request whose
// connection breaks or stays silent past the HTTP client's idle timeout goes on from the first
// byte not yet written, up to kMaxResumptions times per download; a server that ignores the Range
// has the bytes already written skipped. Any other failure (an error answer, a destination that
// cannot be written), or one resumption too many, ends the download with status Failed and the
// failure in the record. Only the stop token firing is thrown.
#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <stop_token>
#include <string>

#include "google/google_service.h"

namespace google {

enum class DownloadStatus { NotStarted, Downloading, Completed, Failed };

struct DownloadProgress {
  DownloadStatus Status = DownloadStatus::NotStarted;
  int64_t BytesDownloaded = 0;
  std::exception_ptr Exception;  // set when Failed
};

class MediaDownloader {
 public:
  static constexpr int64_t kDefaultChunkSize = 2 * 1024 * 1024;
  static constexpr int kMaxResumptions = 3;

  explicit MediaDownloader(GoogleService& service, int64_t chunk_size = kDefaultChunkSize)
      : service_(service), chunk_size_(chunk_size) {}

  std::function<void(const DownloadProgress&)> ProgressChanged;

  DownloadProgress Download(const std::string& url, std::ostream& destination,
                            std::stop_token stop);

 private:
  GoogleService& service_;
  int64_t chunk_size_;
};

// Whether a failure is an interrupted request: the HTTP client timed out, or the stop token
// fired while the request was running.
bool IsInterruptedRequest(const std::exception& error, const std::stop_token& stop);

}  // namespace google
