#pragma once
// A seekable byte stream, the engine's only way to reach bytes: files, memory, temporary
// storage and caller-supplied streams all implement it. A stream is used by one thread at a
// time unless the class says otherwise. Failures of the underlying storage throw IOException.
#include <cstdint>

namespace docdb {

enum class SeekOrigin { Begin, Current };

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to `count` bytes at the position and advances it; returns the bytes read, 0 at
  // the end of the stream.
  virtual int Read(uint8_t* buffer, int count) = 0;
  // Writes `count` bytes at the position and advances it.
  virtual void Write(const uint8_t* buffer, int count) = 0;
  // Writes the `count` blocks of `length` bytes each one after another from the position, as
  // that many Write calls would; a file hands them to the system in one call.
  virtual void WriteBlocks(const uint8_t* const* blocks, int count, int length);

  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin);

  virtual int64_t Length() = 0;
  virtual void SetLength(int64_t length) = 0;

  // Hands buffered bytes to the operating system.
  virtual void Flush() = 0;
  // Flush() and then makes the bytes durable on the storage device (a file sync); streams
  // without a device only flush.
  virtual void FlushToDisk() { Flush(); }

  virtual bool CanRead() const = 0;
  virtual bool CanWrite() const = 0;

  // Reads exactly `count` bytes; a shorter stream fails with an end-of-stream IOException
  // (docdb/document/platform_errors.h).
  void ReadExactly(uint8_t* buffer, int count);
};

}  // namespace docdb
