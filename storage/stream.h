#pragma once
// The byte streams the storage code reads and writes: a small interface in the manner of a
// platform stream. A stream is used by one thread at a time. Errors are exceptions (the kinds
// of storage/platform_errors.h); a stop request ends a blocking step with
// host::OperationCanceledException. Operations a stream lacks throw NotSupportedError.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace storage {

class Stream {
 public:
  virtual ~Stream() = default;
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual bool CanRead() const { return false; }
  virtual bool CanWrite() const { return false; }
  virtual bool CanSeek() const { return false; }

  // Up to `size` bytes; 0 only at the end of the stream.
  virtual size_t Read(char* buffer, size_t size);
  // All `size` bytes or an exception.
  virtual void Write(const char* data, size_t size);
  virtual void Flush() {}
  // Seekable streams only.
  virtual int64_t Length() const;
  virtual int64_t Position() const;
  virtual void Seek(int64_t position);
  // Releases what the stream holds; further use fails. Safe to call twice.
  virtual void Close() {}
};

using StreamPtr = std::unique_ptr<Stream>;

// Fills exactly `size` bytes or throws an end-of-stream IoError.
void ReadExactly(Stream& source, char* buffer, size_t size);

// Copies the rest of source into destination through one buffer of buffer_size bytes,
// checking the stop token between pieces. Returns the number of bytes copied.
int64_t CopyStream(Stream& source, Stream& destination, size_t buffer_size,
                   std::stop_token stop = {});

// The platform's default copy buffer.
inline constexpr size_t kDefaultCopyBuffer = 81920;
// Storage file streams use this buffer size.
inline constexpr size_t kFileBufferSize = 262144;

}  // namespace storage
