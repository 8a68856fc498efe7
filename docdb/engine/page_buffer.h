#pragma once
// One 8192-byte page image: a slice of a larger array (a cache segment) or of an array of its
// own, with its file position, origin and share counter. ShareCounter -1 means writable (private
// to one writer); 0 idle; n > 0 shared by n readers. Counter and timestamp change atomically;
// the other fields are owned by the cache and whoever holds the buffer.
//
// A clean cached buffer may carry the page object built from its bytes, shared by every reader
// that holds the buffer: readers then skip parsing the page each time a snapshot first touches
// it. The cache drops that object before the bytes change or the buffer leaves its position,
// which happens only while no reader holds it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "docdb/document/buffer_slice.h"
#include "docdb/engine/file_origin.h"

namespace docdb {

class BasePage;

class PageBuffer : public BufferSlice {
 public:
  static constexpr int64_t kNoPosition = INT64_MAX;

  // A page inside a cache segment.
  PageBuffer(uint8_t* array, int32_t array_length, int32_t offset, int32_t unique_id);
  // A stand-alone page with an array of its own: no position, origin None, share counter 0.
  PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  int32_t UniqueID() const { return unique_id_; }

  int64_t Position = kNoPosition;
  FileOrigin Origin = FileOrigin::None;
  std::atomic<int32_t> ShareCounter{0};
  std::atomic<int64_t> Timestamp{0};

  // Check ShareCounter > 0 ("share counter must be > 0 in Release()"), then decrement.
  void Release();
  // The first 16 bytes are all zero: a page that was never written.
  bool IsBlank() const;
  void CopyTo(PageBuffer& target) const;
  std::string DebugText() const;

  // The shared page object, nullptr when none was built; the caller holds the buffer.
  BasePage* SharedPage() const { return shared_page_.load(std::memory_order_acquire); }
  // Keeps it alive past the buffer's release (a snapshot's collection page).
  std::shared_ptr<BasePage> SharedPageOwner() const;
  // Publishes `page` as the shared object unless another reader did first; returns the one
  // published. The caller holds the buffer.
  BasePage* ShareNewPage(std::shared_ptr<BasePage> page);
  // For the cache only, while no reader holds the buffer.
  void DropSharedPage();

 private:
  std::unique_ptr<uint8_t[]> own_;
  std::atomic<BasePage*> shared_page_{nullptr};
  std::shared_ptr<BasePage> shared_owner_;  // written before shared_page_ is published
  int32_t unique_id_ = 0;
};

}  // namespace docdb
