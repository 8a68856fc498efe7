/*
 * Passes the chunks of an answer's body to a stream as they come, keeping a copy of the beginning
 * for error texts.
 */
#include "storage/http_stream_transfer.h"

#include <algorithm>
#include <exception>

namespace storage {

host::HttpResponse ReceiveInto(
    const std::function<host::HttpResponse(const host::HttpBodySink&)>& send, Stream& out,
    std::string& error_body) {
  std::exception_ptr write_failure;
  host::HttpResponse answer;
  try {
    answer = send([&](const char* data, size_t size) {
      if (error_body.size() < 65536)
        error_body.append(data, std::min<size_t>(size, 65536));
      try {
        out.Write(data, size);
        return true;
      } catch (...) {
        write_failure = std::current_exception();
        return false;
      }
    });
  } catch (...) {
    // The client's exception here only follows from the sink's refusal, so the stream's failure,
    // the real cause, goes up instead.
    if (write_failure)
      std::rethrow_exception(write_failure);
    throw;
  }
  return answer;
}

}  // namespace storage
