#pragma once
// The published LZ4 frame format over Streams (liblz4): an encoder that writes one frame into
// a target it does not own (fast level, 4 MiB blocks, content checksum), and a decoder that
// reads one frame from a source. A body that is no valid frame fails with IoError.
#include <vector>

#include "host/lz4_encoder.h"
#include "storage/stream.h"

struct LZ4F_dctx_s;

namespace storage {

class Lz4FrameWriter {
 public:
  explicit Lz4FrameWriter(Stream& target);
  void Write(const char* data, size_t size);
  // Ends the frame; the target stays open.
  void Close();

 private:
  Stream& target_;
  host::Lz4Encoder encoder_;  // this thread's kept context: see lz4_encoder.h
  char* out_ = nullptr;
  size_t out_size_ = 0;
  bool closed_ = false;
};

class Lz4FrameReader : public Stream {
 public:
  // Closes the source when closed itself.
  explicit Lz4FrameReader(Stream& source);
  ~Lz4FrameReader() override;
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override;
  void Close() override;

 private:
  Stream& source_;
  LZ4F_dctx_s* context_ = nullptr;
  std::vector<char> in_;
  size_t in_position_ = 0, in_size_ = 0;
  bool frame_done_ = false;
  bool closed_ = false;
};

}  // namespace storage
