#include "storage/stream.h"

#include <vector>

#include "host/operation_canceled_exception.h"
#include "storage/platform_errors.h"

namespace storage {

void ReadExactly(Stream& source, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t n = source.Read(buffer + done, size - done);
    if (n == 0)
      throw IoError("Unable to read beyond the end of the stream.");
    done += n;
  }
}

int64_t CopyStream(Stream& source, Stream& destination, size_t buffer_size, std::stop_token stop) {
  std::vector<char> buffer(buffer_size);
  int64_t total = 0;
  for (;;) {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    size_t n = source.Read(buffer.data(), buffer.size());
    if (n == 0)
      return total;
    destination.Write(buffer.data(), n);
    total += static_cast<int64_t>(n);
  }
}

}  // namespace storage
