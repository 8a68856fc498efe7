#include "storage/http_range_download.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/operation_canceled_exception.h"
#include "storage/platform_errors.h"

namespace storage {
namespace {

// Bytes a range gathers before they go to the file: fewer, larger writes.
constexpr size_t kWriteBuffer = 1 << 20;
constexpr size_t kErrorTextLimit = 65536;
// Bytes the opening plain request may bring before the blob counts as large.
constexpr int64_t kProbe = 1 << 20;
// The first range only learns the size and tag the others need, so it is short: while it runs
// alone, no other stream has work.
constexpr int64_t kOpeningRange = 1 << 20;

struct ContentRange {
  int64_t first = -1, last = -1, total = -1;  // -1: not told
};

// "bytes 0-99/1234", "bytes */1234", "bytes 0-99/*".
ContentRange ParseContentRange(const std::optional<std::string>& text) {
  ContentRange range;
  if (!text)
    return range;
  long long first = 0, last = 0;
  if (std::sscanf(text->c_str(), "bytes %lld-%lld", &first, &last) == 2) {
    range.first = first;
    range.last = last;
  }
  auto slash = text->rfind('/');
  if (slash != std::string::npos) {
    long long total = 0;
    if (std::sscanf(text->c_str() + slash + 1, "%lld", &total) == 1)
      range.total = total;
  }
  return range;
}

}  // namespace

struct HttpRangeDownload::Range {
  int64_t first;
  int64_t last;  // inclusive; the blob's first range learns the true end from its answer
  int64_t next;  // the first byte not yet in the file
  bool opening;  // the blob's first range: may be answered whole, tells size and tag
  int64_t total = -1;
};

host::HttpResponse HttpRangeDownload::Fill(FileStream& file, Range& range, const std::string& etag,
                                           std::stop_token stop) const {
  int failures = 0;
  host::HttpResponse answer;
  while (range.next <= range.last) {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    std::string error_text;
    std::vector<char> buffer;
    buffer.reserve(kWriteBuffer);
    int64_t received = 0, written_to = range.next;
    const int64_t room = range.last - range.next + 1;
    auto flush = [&] {
      file.WriteAt(written_to, buffer.data(), buffer.size());
      // Written back while the rest arrives, instead of all at once in the final sync.
      file.StartWriteBack(written_to, buffer.size());
      written_to += static_cast<int64_t>(buffer.size());
      buffer.clear();
    };
    host::HttpBodySink sink = [&](const char* data, size_t size) {
      if (error_text.size() < kErrorTextLimit)
        error_text.append(data, std::min(size, kErrorTextLimit - error_text.size()));
      received += static_cast<int64_t>(size);
      // Only the opening range may be answered with the whole blob.
      if (received > room && !range.opening)
        throw IoError("The storage sent more than the range asked for.");
      buffer.insert(buffer.end(), data, data + size);
      if (buffer.size() >= kWriteBuffer)
        flush();
      return true;
    };
    try {
      answer = fetch_(range.next, range.last, etag, sink, stop);
    } catch (const host::HttpException&) {
      // The bytes of an answer that broke off are not trusted: the whole rest again.
      if (stop.stop_requested() || ++failures > kRetries)
        throw;
      continue;
    }
    ContentRange told = ParseContentRange(answer.Header("content-range"));
    if (range.opening && answer.status == 416) {
      // A range from byte 0 cannot be satisfied only on an empty blob.
      range.total = 0;
      range.last = -1;
      return answer;
    }
    check_(answer, error_text);
    if (range.opening && answer.status == 200 && range.next == 0) {
      flush();
      range.total = received;
      range.last = received - 1;
      range.next = received;
      return answer;
    }
    if (answer.status != 206) {
      throw IoError("The storage answered a ranged read with status " +
                    std::to_string(answer.status) + ".");
    }
    // An answer that ended early (or tells no range of its own) counts as a failed attempt;
    // the bytes it did bring in place are kept.
    bool in_place = told.first == range.next && told.last <= range.last &&
                    received <= told.last - told.first + 1 && (!range.opening || told.total >= 0);
    if (in_place) {
      flush();
      if (range.opening) {
        range.total = told.total;
        range.last = std::min(range.last, told.total - 1);
      }
      range.next += received;
    }
    if (range.next <= range.last && ++failures > kRetries)
      throw IoError("The storage ended a ranged read short at byte " + std::to_string(range.next) +
                    ".");
  }
  return answer;
}

void HttpRangeDownload::AddRangeHeaders(host::HttpHeaders& headers, int64_t first, int64_t last,
                                        const std::string& etag) {
  if (last >= 0)
    headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  if (!etag.empty())
    headers.emplace_back("If-Match", etag);
}

int64_t HttpRangeDownload::RangeSize(int64_t rest, int64_t piece_size, int streams) {
  // Every range costs the server a request of its own: a large blob goes in two ranges per
  // stream rather than in many of the smallest size, two so that no stream idles long at the end.
  const int64_t ranges = 2 * static_cast<int64_t>(std::max(streams, 1));
  return std::clamp((rest + ranges - 1) / ranges, piece_size, kLargestRangeInPieces * piece_size);
}

void HttpRangeDownload::Into(FileStream& file, std::stop_token stop) const {
  // Small blobs come whole in one plain request. A range is asked only of a blob known to be
  // larger: some servers answer a range on an empty blob with a length they never send.
  bool larger = false;
  // Gathered whole, as libcurl hands a body over one receive buffer at a time: one write per
  // small blob.
  std::string whole_body;
  host::HttpBodySink probe = [&](const char* data, size_t size) {
    if (whole_body.size() + size > static_cast<size_t>(kProbe)) {
      larger = true;
      return false;
    }
    whole_body.append(data, size);
    return true;
  };
  for (int failures = 0; !larger;) {
    whole_body.clear();
    try {
      host::HttpResponse whole = fetch_(0, -1, "", probe, stop);
      check_(whole, whole.status >= 300 ? whole_body.substr(0, kErrorTextLimit) : std::string());
      // An answer cut off in its headers ends "well" with no body: only a told length counts.
      if (whole.Header("content-length") == std::to_string(whole_body.size())) {
        file.WriteAt(0, whole_body.data(), whole_body.size());
        return;
      }
      if (stop.stop_requested() || ++failures > kRetries)
        throw IoError("The storage ended a download short at byte " +
                      std::to_string(whole_body.size()) + ".");
    } catch (const host::HttpException&) {
      if (!larger && (stop.stop_requested() || ++failures > kRetries))
        throw;
    }
  }
  whole_body = std::string();  // the ranges need none of its memory
  Range opening{0, std::min(piece_, kOpeningRange) - 1, 0, true};
  host::HttpResponse first = Fill(file, opening, "", stop);
  const int64_t start = opening.next, total = opening.total;
  if (start >= total)
    return;
  const std::string etag = first.Header("etag").value_or("");
  const int64_t range_size = RangeSize(total - start, piece_, streams_);
  const int64_t ranges = (total - start + range_size - 1) / range_size;

  // One failure stops the other ranges at once; the caller's stop does too.
  std::stop_source cancel;
  std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
  std::atomic<int64_t> next_range{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (int64_t i; !cancel.stop_requested() && (i = next_range++) < ranges;) {
        int64_t from = start + i * range_size;
        Range range{from, std::min(total, from + range_size) - 1, from, false};
        Fill(file, range, etag, cancel.get_token());
      }
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure)
        failure = std::current_exception();
      cancel.request_stop();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (int64_t s = 1; s < std::min<int64_t>(streams_, ranges); ++s)
      helpers.emplace_back(work);
    work();
  }
  if (stop.stop_requested())
    throw host::OperationCanceledException();
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace storage
