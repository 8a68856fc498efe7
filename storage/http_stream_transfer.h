#pragma once
// Streams moved through the host's HTTP client without letting a stream's exception cross
// libcurl's frames: the stream's failure is kept, the transfer stopped, and the failure raised
// once the client has returned.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "host/http_client.h"
#include "storage/stream.h"

namespace storage {

// send(sink) performs the request. The body goes into out as it arrives; error_body receives
// its first 64 KiB, for the text of an answer that is no success.
host::HttpResponse ReceiveInto(
    const std::function<host::HttpResponse(const host::HttpBodySink&)>& send, Stream& out,
    std::string& error_body);

// Sets request.body_source to read the stream, then calls send(request).
template <typename Request, typename Send>
void SendFrom(Stream& source, Request& request, Send&& send) {
  std::exception_ptr source_failure;
  request.body_source = [&source, &source_failure](char* buffer, size_t size) -> size_t {
    try {
      return source.Read(buffer, size);
    } catch (...) {
      source_failure = std::current_exception();
      return 0;
    }
  };
  try {
    send(request);
  } catch (...) {
    if (source_failure)
      std::rethrow_exception(source_failure);
    throw;
  }
  if (source_failure)
    std::rethrow_exception(source_failure);
}

// Sets the request's body to `bytes`, sent from where they lie: they must outlive the send.
template <typename Request>
void SetBodyFrom(Request& request, std::string_view bytes) {
  request.body_length = static_cast<int64_t>(bytes.size());
  request.body_source = [bytes, sent = size_t{0}](char* buffer, size_t room) mutable {
    size_t n = std::min(room, bytes.size() - sent);
    std::memcpy(buffer, bytes.data() + sent, n);
    sent += n;
    return n;
  };
}

}  // namespace storage
