#pragma once
// The page reader of one transaction: loads pages through the cache, from the data file or the
// log file, with one stream of each rented from its pool on first use and returned at the end.
// Used by one thread at a time.
#include <cstdint>
#include <memory>

#include "docdb/engine/memory_cache.h"
#include "docdb/engine/stream_pool.h"

namespace docdb {

class DiskReader {
 public:
  DiskReader(MemoryCache& cache, StreamPool& data_pool, StreamPool& log_pool);
  ~DiskReader();
  DiskReader(const DiskReader&) = delete;
  DiskReader& operator=(const DiskReader&) = delete;

  // A private writable copy, or the shared clean page with its counter raised.
  PageBuffer* ReadPage(int64_t position, bool writable, FileOrigin origin);
  void Dispose();

 private:
  void Load(PageBuffer& buffer, FileOrigin origin);

  MemoryCache& cache_;
  StreamPool& data_pool_;
  StreamPool& log_pool_;
  std::unique_ptr<Stream> data_stream_;
  std::unique_ptr<Stream> log_stream_;
};

}  // namespace docdb
