#include "google/media_downloader.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "google/google_api_exception.h"
#include "host/http_client.h"

namespace google {
namespace {

struct ContentRange {
  int64_t first = -1;  // -1: "*"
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
    if (dash == std::string_view::npos || !number(range.substr(0, dash), out.first) ||
        !number(range.substr(dash + 1), out.last))
      return std::nullopt;
  }
  return out;
}

// The calling thread's chunk buffer, kept with its capacity: a fresh buffer per chunk costs its
// growth and the page faults of new memory, several times the copying itself. Named by reference
// in the body sink, which the HTTP client may call on a thread of its own.
std::string& ChunkBuffer() {
  thread_local std::string buffer;
  return buffer;
}

}  // namespace

bool IsInterruptedRequest(const std::exception& error, const std::stop_token& stop) {
  auto* http = dynamic_cast<const host::HttpException*>(&error);
  return http != nullptr && (http->IsTimeout() || stop.stop_requested());
}

DownloadProgress MediaDownloader::Download(const std::string& url, std::ostream& destination,
                                           std::stop_token stop) {
  DownloadProgress progress;
  int resumptions = 0;
  try {
    for (;;) {
      const int64_t offset = progress.BytesDownloaded;
      host::HttpRequest request;
      request.url = url;
      request.headers = {{"Range", "bytes=" + std::to_string(offset) + "-" +
                                       std::to_string(offset + chunk_size_ - 1)}};
      // The body waits in memory up to one chunk, so that an error answer never reaches the
      // destination. A longer body is a whole content sent despite the Range: it streams
      // through, less the bytes already written.
      std::string& pending = ChunkBuffer();
      pending.clear();
      bool streaming = false;
      int64_t skip = 0;
      int64_t written = 0;
      auto put = [&](const char* data, size_t size) {
        size_t dropped = static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(size)));
        skip -= static_cast<int64_t>(dropped);
        if (size == dropped)
          return;
        destination.write(data + dropped, static_cast<std::streamsize>(size - dropped));
        if (!destination)
          throw std::ios_base::failure("Writing the downloaded content failed.");
        written += static_cast<int64_t>(size - dropped);
      };
      host::HttpBodySink sink = [&](const char* data, size_t size) {
        if (!streaming && static_cast<int64_t>(pending.size() + size) > chunk_size_) {
          streaming = true;
          skip = offset;
          put(pending.data(), pending.size());
          pending.clear();
        }
        if (streaming)
          put(data, size);
        else
          pending.append(data, size);
        return true;
      };
      host::HttpResponse response;
      try {
        response = service_.Send(request, sink, stop);
      } catch (const host::HttpException&) {
        if (stop.stop_requested())
          throw;
        // A broken body, or a silent one the client's idle timeout ended: go on from the first
        // byte not written.
        progress.BytesDownloaded += written;
        if (++resumptions > kMaxResumptions)
          throw;
        continue;
      }
      if (response.status == 416 && !streaming) {
        // Asked past the end: an empty content, or one that ended on a chunk border.
        auto range = ParseContentRange(response.Header("content-range").value_or(""));
        if (range && range->total == offset)
          break;
      }
      if (response.status != 200 && response.status != 206) {
        throw GoogleApiException::FromResponse(service_.Options().name, response.status, pending);
      }
      if (streaming && response.status != 200)
        throw std::runtime_error("The partial answer is longer than the range asked.");
      std::optional<ContentRange> range;
      if (response.status == 206) {
        range = ParseContentRange(response.Header("content-range").value_or(""));
        if (!range)
          throw std::runtime_error("The partial answer carries no usable Content-Range.");
        if (range->first != offset)
          throw std::runtime_error("The partial answer does not start at the byte asked.");
      } else if (!streaming) {
        skip = offset;
      }
      put(pending.data(), pending.size());
      if (skip > 0)
        throw std::runtime_error("The content is shorter than the part already downloaded.");
      progress.BytesDownloaded += written;
      progress.Status = DownloadStatus::Downloading;
      if (ProgressChanged)
        ProgressChanged(progress);
      if (response.status == 200)
        break;
      bool at_end = range->total >= 0 ? range->last + 1 >= range->total : written < chunk_size_;
      if (at_end || written == 0)
        break;
    }
    destination.flush();
    progress.Status = DownloadStatus::Completed;
  } catch (const std::exception& e) {
    if (stop.stop_requested())
      throw;
    progress.Status = DownloadStatus::Failed;
    progress.Exception = std::current_exception();
  }
  if (ProgressChanged)
    ProgressChanged(progress);
  return progress;
}

}  // namespace google
