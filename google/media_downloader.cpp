#include "google/media_downloader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "google/google_api_exception.h"
#include "host/http_client.h"
#include "host/network_throttling.h"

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

// Ends a request whose body stays silent for the limit: stops the request's own token, which
// the caller's token also stops.
class StallWatch {
 public:
  StallWatch(const std::stop_token& outer, std::chrono::milliseconds limit)
      : link_(outer, Forward{&source_}), limit_(limit), last_(Ticks()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StallWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  std::stop_token Token() const { return source_.get_token(); }
  void Touch() { last_.store(Ticks(), std::memory_order_relaxed); }
  bool Fired() const { return fired_.load(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  static int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  void Run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      auto silent = std::chrono::steady_clock::duration(Ticks() - last_.load());
      if (silent >= limit_) {
        fired_ = true;
        source_.request_stop();
        return;
      }
      wake_.wait_for(lock, limit_ - silent);
    }
  }

  std::stop_source source_;
  std::stop_callback<Forward> link_;
  std::chrono::steady_clock::duration limit_;
  std::atomic<int64_t> last_;
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

bool IsInterruptedRequest(const std::exception& error, const std::stop_token& stop) {
  auto* http = dynamic_cast<const host::HttpException*>(&error);
  return http != nullptr && (http->IsTimeout() || stop.stop_requested());
}

MediaDownloader::MediaDownloader(GoogleService& service, int64_t chunk_size,
                                 std::chrono::seconds stall_timeout)
    : service_(service),
      chunk_size_(chunk_size),
      stall_timeout_(stall_timeout.count() > 0 ? stall_timeout
                                               : host::NetworkThrottling::NetworkTimeout()) {}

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
      std::string pending;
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
      StallWatch watch(stop, stall_timeout_);
      host::HttpBodySink sink = [&](const char* data, size_t size) {
        watch.Touch();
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
        response = service_.Send(request, sink, watch.Token());
      } catch (const host::HttpException& e) {
        if (stop.stop_requested())
          throw;
        // A broken or stalled body: go on from the first byte not written.
        progress.BytesDownloaded += written;
        if (++resumptions > kMaxResumptions) {
          if (watch.Fired()) {
            throw std::runtime_error("No data received for " +
                                     std::to_string(stall_timeout_.count()) +
                                     " s: the download stalled.");
          }
          throw;
        }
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
