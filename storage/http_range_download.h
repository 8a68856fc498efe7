#pragma once
// A blob fetched over HTTP into a local file: a small one in one request, a larger one in
// ranges, several at once, each written at its own offset and sent on to the disk as it arrives.
// A short first range tells the blob's size and entity tag; the later ranges are pinned to that
// tag, so a blob replaced meanwhile fails instead of mixing two versions. A range whose connection
// breaks, stalls past the network timeout or ends short is asked again for its missing bytes, a few
// times; after that, or on any answer that is no success, the whole download fails and the file
// must be thrown away (the caller writes into a temporary). On success every byte of the blob is in
// the file. Memory: one write buffer per range; a small blob is gathered whole and written once.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "host/http_client.h"
#include "storage/file_stream.h"

namespace storage {

class HttpRangeDownload {
 public:
  // (first byte, last byte or -1 for no range, entity tag to match or empty, body sink,
  // stop) -> the answer.
  using Fetch = std::function<host::HttpResponse(int64_t, int64_t, const std::string&,
                                                 const host::HttpBodySink&, std::stop_token)>;
  // Raises the provider's own error for an answer that is no success, given its body's text
  // (possibly left empty for an answer below status 300, whose body is the blob's).
  using Check = std::function<void(const host::HttpResponse&, const std::string&)>;

  // The Range and If-Match headers of one fetch, as Fetch's arguments ask for them.
  static void AddRangeHeaders(host::HttpHeaders& headers, int64_t first, int64_t last,
                              const std::string& etag);

  // The smallest range after the opening one; a larger blob is cut into two ranges per stream.
  static constexpr int64_t kDefaultPiece = 16 << 20;
  // The largest range, in smallest ranges: a broken-off answer is asked again whole, and each
  // range has its own few retries.
  static constexpr int64_t kLargestRangeInPieces = 4;
  static constexpr int kDefaultStreams = 4;
  // Failed attempts a range may have before the download gives up.
  static constexpr int kRetries = 3;

  HttpRangeDownload(Fetch fetch, Check check, int64_t piece_size = kDefaultPiece,
                    int streams = kDefaultStreams)
      : fetch_(std::move(fetch)), check_(std::move(check)), piece_(piece_size), streams_(streams) {}

  // The size of the ranges that fetch rest bytes after the opening range: two per stream, from
  // piece_size up to kLargestRangeInPieces of it.
  static int64_t RangeSize(int64_t rest, int64_t piece_size, int streams);

  // Writes the whole blob into file, which must be empty. Failures: the check's error,
  // the transport's host::HttpException, IoError for a malformed answer, the file's errors, and
  // host::OperationCanceledException when stop fires.
  void Into(FileStream& file, std::stop_token stop) const;

 private:
  struct Range;
  // Fetches what is still missing of the range into file, again after a transport failure or
  // a short answer. Returns the answer of its last attempt.
  host::HttpResponse Fill(FileStream& file, Range& range, const std::string& etag,
                          std::stop_token stop) const;

  Fetch fetch_;
  Check check_;
  int64_t piece_;
  int streams_;
};

}  // namespace storage
