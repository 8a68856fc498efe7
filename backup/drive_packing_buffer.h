#pragma once
// A write-only stream buffer that packs every byte it is given into one LZ4 frame (the fast
// level, 64 KiB linked blocks, as the stored objects' other writer makes them) and passes the
// frame on to another buffer, so that a download is packed while it streams to disk. Finish ends
// the frame; a frame not finished is not readable. One thread uses a buffer at a time.
#include <cstddef>
#include <streambuf>

#include "host/lz4_encoder.h"

namespace backup {

class DrivePackingBuffer : public std::streambuf {
 public:
  // `target` must outlive the buffer. std::runtime_error when lz4 cannot begin the frame.
  explicit DrivePackingBuffer(std::streambuf* target);
  DrivePackingBuffer(const DrivePackingBuffer&) = delete;
  DrivePackingBuffer& operator=(const DrivePackingBuffer&) = delete;

  // Writes the last block and the end mark; false when this or any earlier write failed.
  bool Finish();

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type c) override;

 private:
  bool Put(size_t size);

  std::streambuf* target_;
  host::Lz4Encoder encoder_;  // this thread's kept context
  char* out_;
  size_t out_size_;
  bool failed_ = false;
};

}  // namespace backup
