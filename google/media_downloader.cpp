#include "google/media_downloader.h"

#include <charconv>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "host/http_client.h"

namespace google {
namespace {

struct ContentRange {
  int64_t last = -1;
  int64_t total = -1;  // -1: unknown
};

// "bytes a-b/total", "bytes a-b/*" or "bytes */total".
std::optional<ContentRange> ParseContentRange(std::string_view text) {
  if (!text.starts_with("bytes "))
    return std::nullopt;
  text.remove_prefix(6);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  ContentRange out;
  std::string_view range = text.substr(0, slash);
  std::string_view total = text.substr(slash + 1);
  auto number = [](std::string_view digits, int64_t& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
  };
  if (total != "*" && !number(total, out.total))
    return std::nullopt;
  if (range != "*") {
    size_t dash = range.find('-');
    if (dash == std::string_view::npos || !number(range.substr(dash + 1), out.last))
      return std::nullopt;
  }
  return out;
}

}  // namespace

bool IsInterruptedRequest(const std::exception& error, const std::stop_token& stop) {
  auto* http = dynamic_cast<const host::HttpException*>(&error);
  return http != nullptr && (http->IsTimeout() || stop.stop_requested());
}

DownloadProgress MediaDownloader::Download(const std::string& url, std::ostream& destination,
                                           std::stop_token stop) {
  DownloadProgress progress;
  try {
    for (;;) {
      host::HttpRequest request;
      request.url = url;
      request.headers = {{"Range", "bytes=" + std::to_string(progress.BytesDownloaded) + "-" +
                                       std::to_string(progress.BytesDownloaded + chunk_size_ - 1)}};
      // The body waits in memory up to one chunk, so that an error answer never reaches the
      // destination; a server that ignores the Range streams the rest straight through.
      std::string pending;
      int64_t streamed = 0;
      auto write = [&](const char* data, size_t size) {
        destination.write(data, static_cast<std::streamsize>(size));
        if (!destination)
          throw std::ios_base::failure("Writing the downloaded content failed.");
      };
      host::HttpBodySink sink = [&](const char* data, size_t size) {
        if (streamed > 0 || static_cast<int64_t>(pending.size() + size) > chunk_size_) {
          if (!pending.empty()) {
            write(pending.data(), pending.size());
            streamed += static_cast<int64_t>(pending.size());
            pending.clear();
          }
          write(data, size);
          streamed += static_cast<int64_t>(size);
        } else {
          pending.append(data, size);
        }
        return true;
      };
      host::HttpResponse response = service_.Send(request, sink, stop);
      if (response.status == 416 && streamed == 0) {
        // Asked past the end: an empty content, or one that ended on a chunk border.
        auto range = ParseContentRange(response.Header("content-range").value_or(""));
        if (range && range->total == progress.BytesDownloaded)
          break;
      }
      if (response.status != 200 && response.status != 206) {
        throw GoogleApiException::FromResponse(service_.Options().name, response.status, pending);
      }
      if (!pending.empty())
        write(pending.data(), pending.size());
      int64_t received = streamed + static_cast<int64_t>(pending.size());
      progress.BytesDownloaded += received;
      progress.Status = DownloadStatus::Downloading;
      if (ProgressChanged)
        ProgressChanged(progress);
      if (response.status == 200)
        break;
      auto range = ParseContentRange(response.Header("content-range").value_or(""));
      if (!range)
        throw std::runtime_error("The partial answer carries no usable Content-Range.");
      bool at_end = range->total >= 0 ? range->last + 1 >= range->total : received < chunk_size_;
      if (at_end || received == 0)
        break;
    }
    destination.flush();
    progress.Status = DownloadStatus::Completed;
  } catch (const std::exception& e) {
    if (IsInterruptedRequest(e, stop))
      throw;
    progress.Status = DownloadStatus::Failed;
    progress.Exception = std::current_exception();
  }
  if (ProgressChanged)
    ProgressChanged(progress);
  return progress;
}

}  // namespace google
