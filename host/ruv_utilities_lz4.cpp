#include <fcntl.h>
#include <lz4frame.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "host/lz4_encoder.h"
#include "host/lz4_file_packing.h"
#include "host/ruv_utilities.h"

namespace host {
namespace {

// The pieces the file is read and handed to the encoder in.
constexpr size_t kChunk = 163840;

struct DecompressionContext {
  LZ4F_dctx* ctx = nullptr;
  DecompressionContext() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) {
      throw std::runtime_error("Cannot create an LZ4 decoder.");
    }
  }
  ~DecompressionContext() { LZ4F_freeDecompressionContext(ctx); }
};

struct File {
  int fd;
  ~File() {
    if (fd >= 0)
      ::close(fd);
  }
};

bool Put(std::ostream& out, const char* data, size_t size) {
  if (size > 0)
    out.write(data, static_cast<std::streamsize>(size));
  return out.good();
}

}  // namespace

bool RuvUtilities::LZ4CompressFileAsync(const std::string& source_path, std::ostream& destination) {
  try {
    File source{::open(source_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0)
      return false;
    Lz4Encoder encoder;

    const LZ4F_preferences_t prefs = FilePackingPreferences();

    // Neither buffer is read before it is written: a file each costs no clearing.
    std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(kChunk);
    const size_t output_size = LZ4F_compressBound(kChunk, &prefs) + LZ4F_HEADER_SIZE_MAX;
    char* output = encoder.Output(output_size);
    size_t n = LZ4F_compressBegin(encoder.Context(), output, output_size, &prefs);
    if (LZ4F_isError(n) || !Put(destination, output, n))
      return false;
    for (;;) {
      ssize_t got = ::read(source.fd, input.get(), kChunk);
      if (got < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      if (got == 0)
        break;
      n = LZ4F_compressUpdate(encoder.Context(), output, output_size, input.get(),
                              static_cast<size_t>(got), nullptr);
      if (LZ4F_isError(n) || !Put(destination, output, n))
        return false;
    }
    // The last block and the end mark: without them the frame is unreadable, so a failure
    // here is a failure of the whole call.
    n = LZ4F_compressEnd(encoder.Context(), output, output_size, nullptr);
    if (LZ4F_isError(n))
      return false;
    encoder.FrameEnded();
    if (!Put(destination, output, n))
      return false;
    destination.flush();
    return destination.good();
  } catch (...) {
    return false;
  }
}

int64_t RuvUtilities::LZ4DecompressStream(std::istream& source, std::ostream& destination) {
  DecompressionContext decoder;
  std::vector<char> input(kChunk);
  std::vector<char> output(4 * 65536);
  int64_t written = 0;
  // What the decoder still expects: 0 between frames, where the input may end.
  size_t expected = 1;
  bool any = false;
  for (;;) {
    source.read(input.data(), static_cast<std::streamsize>(input.size()));
    size_t got = static_cast<size_t>(source.gcount());
    if (got == 0)
      break;
    any = true;
    const char* in = input.data();
    size_t left = got;
    while (left > 0 || expected != 0) {
      size_t out_size = output.size();
      size_t in_size = left;
      expected = LZ4F_decompress(decoder.ctx, output.data(), &out_size, in, &in_size, nullptr);
      if (LZ4F_isError(expected)) {
        throw std::runtime_error(std::string("Not a valid LZ4 frame: ") +
                                 LZ4F_getErrorName(expected));
      }
      in += in_size;
      left -= in_size;
      if (!Put(destination, output.data(), out_size)) {
        throw std::runtime_error("Cannot write the decoded LZ4 data.");
      }
      written += static_cast<int64_t>(out_size);
      // Everything given is consumed and the output drained: more input is needed.
      if (left == 0 && out_size < output.size())
        break;
    }
    if (source.eof())
      break;
  }
  if (source.bad())
    throw std::runtime_error("Cannot read the LZ4 data.");
  if (!any || expected != 0)
    throw std::runtime_error("The LZ4 frame is truncated.");
  destination.flush();
  return written;
}

}  // namespace host
