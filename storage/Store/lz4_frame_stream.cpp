/*
 * Wraps liblz4's frame functions for use with Streams. The writer emits the frame header on
 * construction, compresses in pieces of at most kChunk, and completes the frame only in Close,
 * which callers must call. The reader refills its own input buffer from the source and decodes
 * straight into the caller's buffer until the frame ends.
 */
#include "storage/Store/lz4_frame_stream.h"

#include <lz4frame.h>

#include <string>
#include <utility>

#include "storage/platform_errors.h"

namespace storage {
namespace {

constexpr size_t kChunk = 256 << 10;

size_t Check(size_t code, const char* what) {
  if (LZ4F_isError(code))
    throw IoError(std::string(what) + ": " + LZ4F_getErrorName(code));
  return code;
}

LZ4F_preferences_t Preferences() {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = LZ4F_max4MB;
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  preferences.compressionLevel = 0;  // the fast level
  return preferences;
}

}  // namespace

Lz4FrameWriter::Lz4FrameWriter(Stream& target) : target_(target) {
  LZ4F_preferences_t preferences = Preferences();
  // Sized for the worst output of one kChunk piece plus a frame header, so the same buffer serves
  // begin, update and end. Write must therefore not pass larger pieces.
  out_size_ = LZ4F_compressBound(kChunk, &preferences) + LZ4F_HEADER_SIZE_MAX;
  out_ = encoder_.Output(out_size_);
  size_t n =
      Check(LZ4F_compressBegin(encoder_.Context(), out_, out_size_, &preferences), "LZ4 encoder");
  target_.Write(out_, n);
}

void Lz4FrameWriter::Write(const char* data, size_t size) {
  while (size > 0) {
    size_t piece = std::min(size, kChunk);
    size_t n = Check(LZ4F_compressUpdate(encoder_.Context(), out_, out_size_, data, piece, nullptr),
                     "LZ4 encoder");
    // The library may hold input back until a block is full, so no output here is normal.
    if (n > 0)
      target_.Write(out_, n);
    data += piece;
    size -= piece;
  }
}

void Lz4FrameWriter::Close() {
  if (closed_)
    return;
  // Set before the frame is ended, so a Close that failed is not tried again.
  closed_ = true;
  size_t n = Check(LZ4F_compressEnd(encoder_.Context(), out_, out_size_, nullptr), "LZ4 encoder");
  encoder_.FrameEnded();
  target_.Write(out_, n);
}

Lz4FrameReader::Lz4FrameReader(Stream& source) : source_(source), in_(kChunk) {
  Check(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION), "LZ4 decoder");
}

Lz4FrameReader::~Lz4FrameReader() {
  LZ4F_freeDecompressionContext(context_);
}

size_t Lz4FrameReader::Read(char* buffer, size_t size) {
  if (closed_)
    throw IoError("Cannot access a closed stream.");
  // Loops because the decoder can take in input, such as the frame header, without producing
  // bytes, and returning 0 then would look like the end of the stream.
  while (!frame_done_) {
    if (in_position_ == in_size_) {
      in_size_ = source_.Read(in_.data(), in_.size());
      in_position_ = 0;
      if (in_size_ == 0)
        throw IoError("The LZ4 frame ends before its end mark.");
    }
    size_t out_size = size;
    // Goes in as the bytes available and comes back as the bytes consumed; out_size works likewise
    // for the output.
    size_t in_size = in_size_ - in_position_;
    size_t hint = Check(
        LZ4F_decompress(context_, buffer, &out_size, in_.data() + in_position_, &in_size, nullptr),
        "Invalid LZ4 frame");
    in_position_ += in_size;
    // The last bytes may arrive together with the end of the frame; they are returned first, and
    // the next call gives 0.
    if (hint == 0)
      frame_done_ = true;
    if (out_size > 0)
      return out_size;
  }
  return 0;
}

void Lz4FrameReader::Close() {
  if (closed_)
    return;
  closed_ = true;
  source_.Close();
}

}  // namespace storage
