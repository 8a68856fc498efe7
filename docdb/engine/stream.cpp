/*
 * Supplies the stream operations that can be built from the virtual primitives, so a derived class
 * need not write them.
 */
#include "docdb/engine/stream.h"

#include "docdb/document/platform_errors.h"

namespace docdb {

int64_t Stream::Seek(int64_t offset, SeekOrigin origin) {
  SetPosition(origin == SeekOrigin::Begin ? offset : Position() + offset);
  return Position();
}

void Stream::WriteBlocks(const uint8_t* const* blocks, int count, int length) {
  for (int i = 0; i < count; ++i)
    Write(blocks[i], length);
}

void Stream::ReadExactly(uint8_t* buffer, int count) {
  int done = 0;
  // Read may deliver less than asked: if 10 bytes are wanted and 4 arrive, the next round asks for
  // 6.
  while (done < count) {
    int n = Read(buffer + done, count - done);
    if (n <= 0)
      throw IOException("Unable to read beyond the end of the stream.");
    done += n;
  }
}

}  // namespace docdb
