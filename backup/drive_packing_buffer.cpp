#include "backup/drive_packing_buffer.h"

#include <lz4frame.h>

#include <algorithm>
#include <stdexcept>

#include "host/lz4_file_packing.h"

namespace backup {
namespace {

// The most input handed to the encoder at once; the output buffer is sized for it.
constexpr size_t kPackChunk = 163840;

}  // namespace

DrivePackingBuffer::DrivePackingBuffer(std::streambuf* target) : target_(target) {
  const LZ4F_preferences_t prefs = host::FilePackingPreferences();
  out_size_ = LZ4F_compressBound(kPackChunk, &prefs) + LZ4F_HEADER_SIZE_MAX;
  out_ = encoder_.Output(out_size_);
  size_t n = LZ4F_compressBegin(encoder_.Context(), out_, out_size_, &prefs);
  if (LZ4F_isError(n))
    throw std::runtime_error(std::string("Cannot begin an LZ4 frame: ") + LZ4F_getErrorName(n));
  Put(n);
}

bool DrivePackingBuffer::Put(size_t size) {
  if (size > 0 && target_->sputn(out_, static_cast<std::streamsize>(size)) !=
                      static_cast<std::streamsize>(size))
    failed_ = true;
  return !failed_;
}

std::streamsize DrivePackingBuffer::xsputn(const char* data, std::streamsize size) {
  std::streamsize done = 0;
  while (done < size && !failed_) {
    const size_t piece = std::min<size_t>(kPackChunk, static_cast<size_t>(size - done));
    size_t n =
        LZ4F_compressUpdate(encoder_.Context(), out_, out_size_, data + done, piece, nullptr);
    if (LZ4F_isError(n)) {
      failed_ = true;
      break;
    }
    Put(n);
    done += static_cast<std::streamsize>(piece);
  }
  return failed_ ? 0 : done;
}

DrivePackingBuffer::int_type DrivePackingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

bool DrivePackingBuffer::Finish() {
  if (failed_)
    return false;
  size_t n = LZ4F_compressEnd(encoder_.Context(), out_, out_size_, nullptr);
  if (LZ4F_isError(n)) {
    failed_ = true;
    return false;
  }
  encoder_.FrameEnded();
  return Put(n) && target_->pubsync() == 0;
}

}  // namespace backup
