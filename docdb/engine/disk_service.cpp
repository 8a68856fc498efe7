#include "docdb/engine/disk_service.h"

#include "docdb/document/constants.h"
#include "docdb/document/file_helper.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/aes_stream.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/header_page.h"

namespace docdb {
namespace {

// A reading stream of a pool, given back however the reading ends.
struct RentedStream {
  explicit RentedStream(StreamPool& from) : pool(from), stream(from.Rent()) {}
  ~RentedStream() { pool.Return(std::move(stream)); }
  StreamPool& pool;
  std::unique_ptr<Stream> stream;
};

}  // namespace

DiskService::DiskService(const EngineSettings& settings, EngineState& state,
                         std::vector<int> segment_sizes)
    : state_(state), cache_(std::move(segment_sizes)), read_only_(settings.ReadOnly) {
  data_factory_ = settings.CreateDataFactory();
  data_pool_ = std::make_unique<StreamPool>(data_factory_, false);

  int64_t data_length = data_factory_->GetLength();
  bool is_new = data_length == 0;
  if (is_new) {
    writes_++;
    Initialize(data_pool_->Writer(), settings);
    data_length = data_factory_->GetLength();
  }
  if (!read_only_)
    data_pool_->Writer();
  if (settings.Password) {
    std::unique_ptr<Stream> stream = data_pool_->Rent();
    if (auto* aes = dynamic_cast<AesStream*>(stream.get()))
      data_salt_ = aes->Salt();
    data_pool_->Return(std::move(stream));
  }

  // The log is deleted whenever the database closes with it empty, so it is created anew in
  // most sessions that write; taking the data file's salt spares it a key derivation.
  log_factory_ = settings.CreateLogFactory(data_salt_);
  log_pool_ = std::make_unique<StreamPool>(log_factory_, true);
  queue_ = std::make_unique<DiskWriterQueue>(*log_pool_, state_);

  data_length_.store(data_length - kPageSize);
  log_length_.store(log_factory_->Exists() ? log_factory_->GetLength() - kPageSize : -kPageSize);
}

DiskService::~DiskService() {
  Dispose();
}

void DiskService::Initialize(Stream& stream, const EngineSettings& settings) {
  PageBuffer buffer;
  std::unique_ptr<HeaderPage> header = HeaderPage::CreateNew(&buffer);
  const Collation& collation = settings.Collation ? *settings.Collation : Collation::Default();
  header->Pragmas.Set("COLLATION", BsonValue(collation.ToString()), false);
  header->UpdateBuffer();
  stream.SetPosition(0);
  stream.Write(buffer.Array() + buffer.Offset(), kPageSize);
  if (settings.InitialSize > 0) {
    if (dynamic_cast<AesStream*>(&stream) != nullptr || settings.Password) {
      throw ZoltException::InitialSizeCryptoNotSupported();
    }
    if (settings.InitialSize % kPageSize != 0)
      throw ZoltException::InvalidInitialSize();
    stream.SetLength(settings.InitialSize);
  }
  stream.FlushToDisk();
}

DiskReader DiskService::GetReader() {
  return DiskReader(cache_, *data_pool_, *log_pool_);
}

void DiskService::EnsureWritable() const {
  if (read_only_)
    throw ZoltException(0, "This database is open in read-only mode.");
}

void DiskService::EnsureOpenForWrites() const {
  if (disposed_.load())
    throw ObjectDisposedException("DiskService");
  EnsureWritable();
}

uint32_t DiskService::MAX_ITEMS_COUNT() const {
  int64_t pages = (data_length_.load() + log_length_.load()) / kPageSize + 10;
  return static_cast<uint32_t>(pages * 255);
}

void DiskService::DiscardDirtyPages(const std::vector<PageBuffer*>& buffers) {
  for (PageBuffer* buffer : buffers)
    cache_.DiscardPage(buffer);
}

void DiskService::DiscardCleanPages(const std::vector<PageBuffer*>& buffers) {
  for (PageBuffer* buffer : buffers) {
    if (!cache_.TryMoveToReadable(buffer))
      cache_.DiscardPage(buffer);
  }
}

PageBuffer* DiskService::WriteLogPage(PageBuffer* buffer, uint64_t& sequence) {
  std::vector<PageBuffer*> buffers{buffer};
  WriteLogPages(buffers, sequence);
  return buffers.front();
}

void DiskService::WriteLogPages(std::vector<PageBuffer*>& buffers, uint64_t& sequence,
                                bool awaited) {
  if (buffers.empty())
    return;
  for (PageBuffer* buffer : buffers)
    Constants::ENSURE(buffer->ShareCounter.load() == -1, "to enqueue page, page must be writable");
  EnsureWritable();
  writes_++;
  int64_t count = static_cast<int64_t>(buffers.size());
  int64_t position = log_length_.fetch_add(count * kPageSize) + kPageSize;
  for (PageBuffer*& buffer : buffers) {
    buffer->Position = position;
    buffer->Origin = FileOrigin::Log;
    buffer = cache_.MoveToReadable(buffer);
    position += kPageSize;
  }
  sequence = queue_->EnqueuePages(buffers, awaited);
}

void DiskService::WriteDataPages(int64_t position, const uint8_t* const* pages, int count) {
  EnsureOpenForWrites();
  writes_++;
  Stream& writer = data_pool_->Writer();
  int64_t last = position + int64_t{count - 1} * kPageSize;
  int64_t current = data_length_.load();
  while (last > current && !data_length_.compare_exchange_weak(current, last)) {
  }
  writer.SetPosition(position);
  writer.WriteBlocks(pages, count, kPageSize);
}

void DiskService::FlushData() {
  EnsureOpenForWrites();
  data_pool_->Writer().FlushToDisk();
}

void DiskService::SetLength(int64_t length, FileOrigin origin) {
  EnsureOpenForWrites();
  writes_++;
  if (origin == FileOrigin::Log) {
    Stream& writer = log_pool_->Writer();
    Constants::ENSURE(queue_->Length() == 0, "queue must be empty before set new length");
    log_length_.store(length - kPageSize);
    writer.SetLength(length);
    writer.FlushToDisk();
  } else {
    Stream& writer = data_pool_->Writer();
    data_length_.store(length - kPageSize);
    writer.SetLength(length);
  }
}

int64_t DiskService::GetVirtualLength(FileOrigin origin) const {
  return (origin == FileOrigin::Log ? log_length_.load() : data_length_.load()) + kPageSize;
}

void DiskService::ReadFull(FileOrigin origin, const std::function<bool(PageBuffer&)>& visitor) {
  StreamPool& pool = origin == FileOrigin::Log ? *log_pool_ : *data_pool_;
  RentedStream rented(pool);
  Stream* stream = rented.stream.get();
  int64_t length = GetVirtualLength(origin);
  PageBuffer buffer;
  buffer.Origin = origin;
  stream->SetPosition(0);
  while (stream->Position() < length) {
    buffer.Position = stream->Position();
    stream->ReadExactly(buffer.Array() + buffer.Offset(), kPageSize);
    if (!visitor(buffer))
      break;
  }
}

void DiskService::ReadLogPages(const std::vector<int64_t>& positions,
                               const std::function<void(PageBuffer&)>& visitor) {
  RentedStream rented(*log_pool_);
  Stream* stream = rented.stream.get();
  PageBuffer buffer;
  buffer.Origin = FileOrigin::Log;
  for (int64_t position : positions) {
    buffer.Position = position;
    if (PageBuffer* cached = cache_.FindReadablePage(position, FileOrigin::Log)) {
      cached->CopyTo(buffer);
      cached->Release();
    } else {
      stream->SetPosition(position);
      stream->ReadExactly(buffer.Array() + buffer.Offset(), kPageSize);
    }
    visitor(buffer);
  }
}

bool DiskService::MarkAsInvalidState(const std::function<bool()>& wait_again) {
  writes_++;
  auto mark = [this] {
    std::unique_ptr<Stream> stream = data_factory_->GetStream(true, true);
    PageBuffer buffer;
    stream->SetPosition(0);
    stream->ReadExactly(buffer.Array(), kPageSize);
    buffer.Write(static_cast<uint8_t>(1), header_page::kInvalidState);
    stream->SetPosition(0);
    stream->Write(buffer.Array(), kPageSize);
    stream->FlushToDisk();
  };
  return wait_again ? FileHelper::TryExec(mark, wait_again) : FileHelper::TryExec(60, mark);
}

bool DiskService::LogIsEmpty() {
  if (read_only_ || !log_factory_->Exists())
    return false;
  return log_pool_->HasWriter() ? log_pool_->Writer().Length() == 0
                                : log_factory_->GetLength() == 0;
}

void DiskService::ReleaseWriters() {
  Constants::ENSURE(queue_->Length() == 0, "queue must be empty before the writers close");
  data_pool_->CloseWriter();
  log_pool_->CloseWriter();
}

void DiskService::ReclaimWriter() {
  if (disposed_.load())
    throw ObjectDisposedException("DiskService");
  if (!read_only_)
    data_pool_->Writer();
}

void DiskService::DeleteLogIfEmpty() {
  Constants::ENSURE(queue_->Length() == 0, "queue must be empty before the log is deleted");
  bool empty = LogIsEmpty();
  log_pool_->Dispose();
  if (empty) {
    writes_++;
    log_factory_->Delete();
  }
}

void DiskService::Dispose(bool delete_empty_log) {
  if (disposed_.exchange(true))
    return;
  if (queue_)
    queue_->Dispose();
  bool delete_log = delete_empty_log && LogIsEmpty();
  data_pool_->Dispose();
  log_pool_->Dispose();
  if (delete_log)
    log_factory_->Delete();
}

}  // namespace docdb
