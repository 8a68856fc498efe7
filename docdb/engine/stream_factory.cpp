/*
 * Serves independent views of one shared stream, adding an encrypting layer over each view when
 * there is a password. The views and the length queries here work on the same SharedStream.
 */
#include "docdb/engine/stream_factory.h"

#include "docdb/engine/aes_stream.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/memory_stream.h"
#include "docdb/engine/temp_stream.h"

namespace docdb {

StreamFactory::StreamFactory(std::shared_ptr<Stream> stream, std::optional<std::string> password,
                             bool read_only, std::optional<FileSalt> new_salt)
    : shared_(std::make_shared<SharedStream>()),
      password_(std::move(password)),
      new_salt_(new_salt),
      read_only_(read_only) {
  shared_->stream = std::move(stream);
}

std::string StreamFactory::Name() const {
  Stream* stream = shared_->stream.get();
  if (dynamic_cast<MemoryStream*>(stream) != nullptr)
    return ":memory:";
  if (dynamic_cast<TempStream*>(stream) != nullptr)
    return ":temp:";
  return ":stream:";
}

std::unique_ptr<Stream> StreamFactory::GetStream(bool can_write, bool) {
  auto view = std::make_unique<ConcurrentStream>(shared_, can_write);
  if (!password_)
    return view;
  return std::make_unique<AesStream>(*password_, std::move(view), std::string(), new_salt_);
}

int64_t StreamFactory::GetLength() {
  int64_t length;
  {
    std::lock_guard lock(shared_->mutex);
    length = shared_->stream->Length();
    // A partial last page is not counted: two and a half pages count as two. A writable factory
    // also cuts it off and syncs the new length.
    if (length % kPageSize != 0) {
      length -= length % kPageSize;
      if (!read_only_) {
        shared_->stream->SetLength(length);
        shared_->stream->FlushToDisk();
      }
    }
  }
  // Returning here keeps an empty encrypted stream at 0; the subtraction below, which leaves one
  // page out of the count, would make it negative.
  if (length < 1)
    return 0;
  return password_ ? length - kPageSize : length;
}

bool StreamFactory::Exists() {
  std::lock_guard lock(shared_->mutex);
  return shared_->stream->Length() > 0;
}

}  // namespace docdb
