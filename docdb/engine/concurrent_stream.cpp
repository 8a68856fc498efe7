/*
 * Each transfer locks the shared stream, seeks it to this view's own position, moves the bytes and
 * saves where the stream stopped. Length and flush calls take the same lock but leave that
 * position alone.
 */
#include "docdb/engine/concurrent_stream.h"

#include "docdb/document/platform_errors.h"

namespace docdb {

ConcurrentStream::ConcurrentStream(std::shared_ptr<SharedStream> shared, bool can_write)
    : shared_(std::move(shared)), can_write_(can_write) {}

int ConcurrentStream::Read(uint8_t* buffer, int count) {
  std::lock_guard lock(shared_->mutex);
  // Another view may have moved the stream, so the seek and the transfer must share one lock.
  shared_->stream->SetPosition(position_);
  int n = shared_->stream->Read(buffer, count);
  // Taking the stream's position handles short reads: 40 bytes out of 100 advance the view by 40.
  position_ = shared_->stream->Position();
  return n;
}

void ConcurrentStream::Write(const uint8_t* buffer, int count) {
  if (!can_write_)
    throw NotSupportedException("Current stream are readonly");
  std::lock_guard lock(shared_->mutex);
  shared_->stream->SetPosition(position_);
  shared_->stream->Write(buffer, count);
  position_ = shared_->stream->Position();
}

int64_t ConcurrentStream::Length() {
  std::lock_guard lock(shared_->mutex);
  return shared_->stream->Length();
}

void ConcurrentStream::SetLength(int64_t length) {
  std::lock_guard lock(shared_->mutex);
  shared_->stream->SetLength(length);
}

void ConcurrentStream::Flush() {
  std::lock_guard lock(shared_->mutex);
  shared_->stream->Flush();
}

void ConcurrentStream::FlushToDisk() {
  std::lock_guard lock(shared_->mutex);
  shared_->stream->FlushToDisk();
}

}  // namespace docdb
