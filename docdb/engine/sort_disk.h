#pragma once
// The temporary storage that sorts spill into: fixed-size containers at positions handed out by
// an atomic cursor and recycled when a sort is done, written through one writer stream and read
// through pooled readers. One per engine, shared by all threads; thread-safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "docdb/engine/engine_pragmas.h"
#include "docdb/engine/i_stream_factory.h"
#include "docdb/engine/stream_pool.h"

namespace docdb {

class SortDisk {
 public:
  // `container_size` must be a multiple of 8192 (code 999 otherwise).
  SortDisk(std::shared_ptr<IStreamFactory> factory, int container_size,
           const EnginePragmas& pragmas);
  ~SortDisk();

  int ContainerSize() const { return container_size_; }
  const EnginePragmas& Pragmas() const { return pragmas_; }

  int64_t GetContainerPosition();
  void ReturnContainerPosition(int64_t position);
  // Writes a whole container (container_size bytes of `buffer`) at `position`.
  void Write(int64_t position, const uint8_t* buffer);
  std::unique_ptr<Stream> GetReader() { return pool_.Rent(); }
  void ReturnReader(std::unique_ptr<Stream> reader) { pool_.Return(std::move(reader)); }
  // The bytes the storage holds (it never shrinks while the engine is open).
  int64_t Length();
  // Closes the streams and deletes the temporary file; `delete_file` false leaves the path alone
  // (an engine that may no longer own the name closes without touching it).
  void Dispose(bool delete_file = true);

 private:
  std::shared_ptr<IStreamFactory> factory_;
  StreamPool pool_;
  int container_size_;
  const EnginePragmas& pragmas_;
  std::atomic<int64_t> container_cursor_;
  std::mutex recycled_mutex_;
  std::vector<int64_t> recycled_;
  std::mutex writer_mutex_;
  bool disposed_ = false;
};

}  // namespace docdb
