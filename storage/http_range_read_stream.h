#pragma once
// A blob read over HTTP in ranged pieces: the first piece is fetched at construction (so a
// missing blob fails there, not on the first read), the rest as the caller reads, pinned to
// the first answer's entity tag so that a blob replaced meanwhile fails instead of mixing two
// versions. Memory: one piece. The fetcher sends one ranged GET and returns the answer; the
// check turns an answer that is no success into the provider's exception.
#include <functional>
#include <optional>
#include <string>

#include "host/http_client.h"
#include "storage/stream.h"

namespace storage {

class HttpRangeReadStream : public Stream {
 public:
  // (first byte, last byte, entity tag to match or empty) -> the answer.
  using Fetch = std::function<host::HttpResponse(int64_t, int64_t, const std::string&)>;
  using Check = std::function<void(const host::HttpResponse&)>;

  HttpRangeReadStream(Fetch fetch, Check check, int64_t piece_size, std::stop_token stop = {});

  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override;
  void Close() override { closed_ = true; }
  // The whole blob's size as the first answer told it.
  int64_t TotalLength() const { return total_; }

  static constexpr int64_t kDefaultPiece = 8 << 20;

 private:
  void FetchFrom(int64_t start);

  Fetch fetch_;
  Check check_;
  int64_t piece_size_;
  std::stop_token stop_;
  std::string etag_;
  std::string piece_;
  size_t piece_position_ = 0;
  int64_t next_ = 0;  // first byte not yet fetched
  int64_t total_ = 0;
  bool closed_ = false;
};

}  // namespace storage
