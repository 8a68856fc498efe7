#include "google/resumable_upload.h"

#include <charconv>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "google/landed_lookup.h"
#include "google/media_downloader.h"
#include "google/quota_backoff.h"

namespace google {
namespace {

// A server that keeps nothing of this many chunks in a row has stopped taking the upload.
constexpr int kMaxStalledChunks = 5;

// The end of "bytes=0-N" plus one; 0 when the header is absent.
int64_t PersistedEnd(const host::HttpResponse& response) {
  auto range = response.Header("range");
  if (!range)
    return 0;
  size_t dash = range->find('-');
  if (dash == std::string::npos)
    throw std::runtime_error("The upload session answered an unusable Range.");
  int64_t last = 0;
  const char* begin = range->data() + dash + 1;
  auto [end, ec] = std::from_chars(begin, range->data() + range->size(), last);
  if (ec != std::errc() || end != range->data() + range->size()) {
    throw std::runtime_error("The upload session answered an unusable Range.");
  }
  return last + 1;
}

}  // namespace

ResumableUpload::ResumableUpload(GoogleService& service, std::string initiate_url,
                                 std::string metadata_json, std::string content_type,
                                 std::istream& content, int64_t length, int64_t chunk_size)
    : service_(service),
      initiate_url_(std::move(initiate_url)),
      metadata_json_(std::move(metadata_json)),
      content_type_(std::move(content_type)),
      content_(content),
      length_(length),
      chunk_size_(chunk_size) {}

void ResumableUpload::Report(UploadProgress& progress, UploadStatus status) {
  progress.Status = status;
  if (ProgressChanged)
    ProgressChanged(progress);
}

std::optional<host::HttpResponse> ResumableUpload::SendToSession(const host::HttpRequest& request,
                                                                 std::stop_token stop) {
  host::HttpResponse answer;
  try {
    answer = service_.Send(request, {}, stop);
  } catch (const std::exception& e) {
    if (ResumeAfter && IsInDoubt(e, stop) && ResumeAfter(e))
      return std::nullopt;
    throw;
  }
  bool may_resume = IsInDoubtStatus(answer.status) || answer.status == 429 || answer.status == 403;
  if (!ResumeAfter || !may_resume)
    return answer;
  auto error = GoogleApiException::FromResponse(service_.Options().name, answer.status, answer.body,
                                                answer.Header("retry-after"));
  if ((IsInDoubtStatus(answer.status) || QuotaBackoff::IsQuotaRefusal(error)) && ResumeAfter(error))
    return std::nullopt;
  return answer;
}

UploadProgress ResumableUpload::Upload(std::stop_token stop) {
  UploadProgress progress;
  try {
    Report(progress, UploadStatus::Starting);
    host::HttpRequest start;
    start.method = "POST";
    start.url = initiate_url_;
    start.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                     {"X-Upload-Content-Type", content_type_},
                     {"X-Upload-Content-Length", std::to_string(length_)}};
    start.body = metadata_json_;
    host::HttpResponse opened = service_.Send(start, {}, stop);
    if (opened.status < 200 || opened.status >= 300) {
      throw GoogleApiException::FromResponse(service_.Options().name, opened.status, opened.body,
                                             opened.Header("retry-after"));
    }
    auto session = opened.Header("location");
    if (!session || session->empty())
      throw std::runtime_error("The upload session has no address.");

    int64_t offset = 0;
    int stalled = 0;
    std::string chunk;
    for (;;) {
      int64_t size = std::min(chunk_size_, length_ - offset);
      chunk.resize(static_cast<size_t>(size));
      content_.clear();
      content_.seekg(offset);
      content_.read(chunk.data(), size);
      if (content_.gcount() != size)
        throw std::ios_base::failure("Reading the upload's content failed.");
      host::HttpRequest put;
      put.method = "PUT";
      put.url = *session;
      put.headers = {{"Content-Type", content_type_},
                     {"Content-Range", length_ == 0 ? std::string("bytes */0")
                                                    : "bytes " + std::to_string(offset) + "-" +
                                                          std::to_string(offset + size - 1) + "/" +
                                                          std::to_string(length_)}};
      put.body = chunk;
      auto sent = SendToSession(put, stop);
      while (!sent) {
        host::HttpRequest query;
        query.method = "PUT";
        query.url = *session;
        query.headers = {{"Content-Range", "bytes */" + std::to_string(length_)}};
        sent = SendToSession(query, stop);
      }
      host::HttpResponse& answer = *sent;
      if (answer.status == 404 || answer.status == 410)
        progress.SessionGone = true;
      if (answer.status == 200 || answer.status == 201) {
        response_body_ = std::move(answer.body);
        progress.BytesSent = length_;
        break;
      }
      if (answer.status != 308) {
        throw GoogleApiException::FromResponse(service_.Options().name, answer.status, answer.body,
                                               answer.Header("retry-after"));
      }
      int64_t kept = PersistedEnd(answer);
      if (kept > length_)
        throw std::runtime_error("The upload session kept more than was sent.");
      stalled = kept > offset ? 0 : stalled + 1;
      if (stalled >= kMaxStalledChunks)
        throw std::runtime_error("The upload session stopped taking content.");
      offset = kept;
      progress.BytesSent = offset;
      Report(progress, UploadStatus::Uploading);
    }
    Report(progress, UploadStatus::Completed);
  } catch (const std::exception& e) {
    if (IsInterruptedRequest(e, stop))
      throw;
    progress.Exception = std::current_exception();
    Report(progress, UploadStatus::Failed);
  }
  return progress;
}

}  // namespace google
