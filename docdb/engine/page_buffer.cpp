#include "docdb/engine/page_buffer.h"

#include <cstring>
#include <mutex>

#include "docdb/document/constants.h"
#include "docdb/engine/base_page.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

std::string FileOriginName(FileOrigin origin) {
  switch (origin) {
    case FileOrigin::Data:
      return "Data";
    case FileOrigin::Log:
      return "Log";
    default:
      return "None";
  }
}

PageBuffer::PageBuffer(uint8_t* array, int32_t array_length, int32_t offset, int32_t unique_id)
    : BufferSlice(array, array_length, offset, kPageSize), unique_id_(unique_id) {}

PageBuffer::PageBuffer() : own_(new uint8_t[kPageSize]()) {
  static_cast<BufferSlice&>(*this) = BufferSlice(own_.get(), kPageSize, 0, kPageSize);
}

void PageBuffer::Release() {
  Constants::ENSURE(ShareCounter.load() > 0, "share counter must be > 0 in Release()");
  ShareCounter.fetch_sub(1);
}

bool PageBuffer::IsBlank() const {
  const uint8_t* bytes = Array() + Offset();
  for (int i = 0; i < 16; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return true;
}

void PageBuffer::CopyTo(PageBuffer& target) const {
  std::memcpy(target.Array() + target.Offset(), Array() + Offset(), kPageSize);
}

std::shared_ptr<BasePage> PageBuffer::SharedPageOwner() const {
  Constants::ENSURE(SharedPage() != nullptr, "buffer must carry a shared page");
  return shared_owner_;
}

BasePage* PageBuffer::ShareNewPage(std::shared_ptr<BasePage> page) {
  // Two readers may build the object at once; publishing is rare next to reading it.
  static std::mutex publish;
  std::lock_guard lock(publish);
  BasePage* shared = shared_page_.load(std::memory_order_relaxed);
  if (shared != nullptr)
    return shared;
  shared_owner_ = std::move(page);
  shared_page_.store(shared_owner_.get(), std::memory_order_release);
  return shared_owner_.get();
}

void PageBuffer::DropSharedPage() {
  if (shared_page_.load(std::memory_order_relaxed) == nullptr)
    return;
  shared_page_.store(nullptr, std::memory_order_relaxed);
  shared_owner_.reset();
}

std::string PageBuffer::DebugText() const {
  int32_t counter = ShareCounter.load();
  std::string text = "ID: " + std::to_string(unique_id_) + " - Position: ";
  text += Position == kNoPosition ? "<empty>" : std::to_string(Position);
  text += '/';
  text += FileOriginName(Origin);
  text += " - Shared: ";
  text += counter == -1 ? "<writable>" : std::to_string(counter);
  text += " - (" + ToString() + ") :: Content: [" + std::to_string(ReadUInt32(0)) + "/" +
          std::to_string(ReadByte(4)) + "]";
  return text;
}

}  // namespace docdb
