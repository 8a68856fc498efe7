#pragma once
// Where the bytes of one engine file live (a file on disk, memory, temporary storage or a
// stream the caller supplied) and whether they are encrypted. Implementations are thread-safe.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "docdb/engine/stream.h"

namespace docdb {

// The salt from which an encrypted file's key is derived; it is stored at the file's start.
using FileSalt = std::array<uint8_t, 16>;

class IStreamFactory {
 public:
  virtual ~IStreamFactory() = default;

  virtual std::string Name() const = 0;
  // A new stream over the storage, decrypting when the factory has a password. Each stream is
  // used by one thread at a time.
  virtual std::unique_ptr<Stream> GetStream(bool can_write, bool sequential) = 0;
  // The logical length in whole pages, without the encryption page. A partial last page is
  // cut away first, unless the factory is read-only (then it is only ignored).
  virtual int64_t GetLength() = 0;
  virtual bool Exists() = 0;
  // Removes the underlying file; nothing for streams.
  virtual void Delete() = 0;
  // Whether the storage is a file the engine opened itself (and may delete).
  virtual bool CloseOnDispose() const = 0;
};

}  // namespace docdb
