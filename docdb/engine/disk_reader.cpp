#include "docdb/engine/disk_reader.h"

#include "docdb/document/constants.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

DiskReader::DiskReader(MemoryCache& cache, StreamPool& data_pool, StreamPool& log_pool)
    : cache_(cache), data_pool_(data_pool), log_pool_(log_pool) {}

DiskReader::~DiskReader() {
  Dispose();
}

void DiskReader::Dispose() {
  if (data_stream_)
    data_pool_.Return(std::move(data_stream_));
  if (log_stream_)
    log_pool_.Return(std::move(log_stream_));
}

PageBuffer* DiskReader::ReadPage(int64_t position, bool writable, FileOrigin origin) {
  Constants::ENSURE(position % kPageSize == 0, "invalid page position");
  // Most reads hit the cache: the loader is built only for a miss.
  if (!writable) {
    if (PageBuffer* cached = cache_.FindReadablePage(position, origin))
      return cached;
  }
  auto loader = [&](PageBuffer& buffer) { Load(buffer, origin); };
  return writable ? cache_.GetWritablePage(position, origin, loader)
                  : cache_.GetReadablePage(position, origin, loader);
}

void DiskReader::Load(PageBuffer& buffer, FileOrigin origin) {
  std::unique_ptr<Stream>& stream = origin == FileOrigin::Log ? log_stream_ : data_stream_;
  if (!stream)
    stream = (origin == FileOrigin::Log ? log_pool_ : data_pool_).Rent();
  stream->SetPosition(buffer.Position);
  stream->ReadExactly(buffer.Array() + buffer.Offset(), kPageSize);
}

}  // namespace docdb
