/*
 * Serves a remote blob as a forward-only stream out of one buffered piece. The constructor's first
 * answer settles the total size and the entity tag. Read copies from the piece and, once it is
 * drained, has FetchFrom replace it with the next.
 */
#include "storage/http_range_read_stream.h"

#include <algorithm>
#include <cstring>

#include "host/operation_canceled_exception.h"
#include "storage/platform_errors.h"

namespace storage {
namespace {

// "bytes 0-99/1234" or "bytes */1234": the total.
std::optional<int64_t> TotalOf(const std::optional<std::string>& content_range) {
  if (!content_range)
    return std::nullopt;
  auto slash = content_range->rfind('/');
  if (slash == std::string::npos || content_range->substr(slash + 1) == "*")
    return std::nullopt;
  try {
    return std::stoll(content_range->substr(slash + 1));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

HttpRangeReadStream::HttpRangeReadStream(Fetch fetch, Check check, int64_t piece_size,
                                         std::stop_token stop)
    : fetch_(std::move(fetch)), check_(std::move(check)), piece_size_(piece_size), stop_(stop) {
  host::HttpResponse first = fetch_(0, piece_size_ - 1, "");
  if (first.status == 416) {
    // A range on an empty blob cannot be satisfied; the blob exists and is empty.
    auto total = TotalOf(first.Header("content-range"));
    // total_ and next_ stay 0, so the first Read reports the end; any other 416 goes on to the
    // check.
    if (total && *total == 0) {
      etag_ = first.Header("etag").value_or("");
      return;
    }
  }
  check_(first);
  etag_ = first.Header("etag").value_or("");
  if (first.status == 206) {
    total_ = TotalOf(first.Header("content-range")).value_or(0);
  } else {
    total_ = static_cast<int64_t>(first.body.size());  // the server sent the whole blob
  }
  next_ = static_cast<int64_t>(first.body.size());
  piece_ = std::move(first.body);
}

void HttpRangeReadStream::FetchFrom(int64_t start) {
  if (stop_.stop_requested())
    throw host::OperationCanceledException();
  // Both ends are inclusive: 20 bytes in pieces of 8 give 0-7, 8-15 and 16-19.
  int64_t last = std::min(total_, start + piece_size_) - 1;
  host::HttpResponse answer = fetch_(start, last, etag_);
  check_(answer);
  // A 200 would bring the blob from byte 0 instead of start, and an empty piece would make Read
  // return 0, the sign of the end.
  if (answer.status != 206 || answer.body.empty()) {
    throw IoError("The storage answered a ranged read with status " +
                  std::to_string(answer.status));
  }
  // Counts the bytes that came, so the next fetch resumes after a short answer without a gap.
  next_ = start + static_cast<int64_t>(answer.body.size());
  piece_ = std::move(answer.body);
  piece_position_ = 0;
}

size_t HttpRangeReadStream::Read(char* buffer, size_t size) {
  if (closed_)
    throw IoError("Cannot access a closed stream.");
  if (piece_position_ == piece_.size()) {
    if (next_ >= total_)
      return 0;
    FetchFrom(next_);
  }
  // Never crosses into the next piece, so a short count does not mean the end.
  size_t n = std::min(size, piece_.size() - piece_position_);
  std::memcpy(buffer, piece_.data() + piece_position_, n);
  piece_position_ += n;
  return n;
}

}  // namespace storage
