#pragma once
// A resumable media upload: one initiating POST with the metadata opens a session, then the
// content goes in chunks (PUT with Content-Range) until the server answers with the created
// resource. After each chunk the server's Range says how much it kept, and the next chunk
// starts there. A chunk that fails on its way (a cut, a time-out, a 5xx answer, a quota
// refusal) is, when ResumeAfter agrees, followed by a status query ("bytes */TOTAL") and the
// upload goes on where the session says it stands; a session that answers 404 or 410 is gone
// (SessionGone in the record). Failures end the upload with status Failed and the failure in
// the record; an interrupted request (time-out, or the stop token firing mid-request) that is
// not resumed is thrown.
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <optional>
#include <stop_token>
#include <string>

#include "google/google_service.h"

namespace google {

enum class UploadStatus { NotStarted, Starting, Uploading, Completed, Failed };

struct UploadProgress {
  UploadStatus Status = UploadStatus::NotStarted;
  int64_t BytesSent = 0;
  std::exception_ptr Exception;  // set when Failed
  bool SessionGone = false;      // the session answered 404 or 410: nothing of it is kept
};

class ResumableUpload {
 public:
  static constexpr int64_t kDefaultChunkSize = 8 * 1024 * 1024;

  // content must stay readable and seekable for the upload's life; length is its size.
  ResumableUpload(GoogleService& service, std::string initiate_url, std::string metadata_json,
                  std::string content_type, std::istream& content, int64_t length,
                  int64_t chunk_size = kDefaultChunkSize);

  std::function<void(const UploadProgress&)> ProgressChanged;
  // Asked after a send to the session failed on its way; true: the caller has waited as it
  // needed and the session is asked where it stands; false or unset: the failure ends the
  // upload.
  std::function<bool(const std::exception& failure)> ResumeAfter;

  UploadProgress Upload(std::stop_token stop);
  // The created resource's answer text, after a completed upload.
  const std::string& ResponseBody() const { return response_body_; }

 private:
  void Report(UploadProgress& progress, UploadStatus status);
  // The session's answer to a send; none when it failed on its way and ResumeAfter agreed.
  std::optional<host::HttpResponse> SendToSession(const host::HttpRequest& request,
                                                  std::stop_token stop);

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
