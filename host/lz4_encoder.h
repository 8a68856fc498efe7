#pragma once
// An LZ4 frame compression context kept per thread between frames, with its output buffer.
// lz4 1.9.4 frees and callocs a context's block buffer at every frame's start (4 MiB + 128 KiB
// for 4 MiB blocks), which costs more than compressing a small object; the kept context's
// allocator keeps that buffer and hands it back unzeroed, since the encoder reads only bytes it
// wrote. The frames are byte-identical to those of a fresh context. One thread uses an encoder
// at a time; a context whose frame was not ended is freed, not kept.
#include <cstddef>
#include <memory>

struct LZ4F_cctx_s;

namespace host {

class Lz4Encoder {
 public:
  // Takes this thread's kept context, or makes one; std::runtime_error when lz4 cannot.
  Lz4Encoder();
  // Gives the context back to this thread when FrameEnded was called since the last frame began.
  ~Lz4Encoder();
  Lz4Encoder(const Lz4Encoder&) = delete;
  Lz4Encoder& operator=(const Lz4Encoder&) = delete;

  LZ4F_cctx_s* Context() const;
  // A buffer of at least `size` bytes, kept with the context; its contents are not kept.
  char* Output(size_t size);
  // After a successful LZ4F_compressEnd: the context may start another frame.
  void FrameEnded() { ended_ = true; }

  struct State;

 private:
  std::unique_ptr<State> state_;
  bool ended_ = false;
};

}  // namespace host
