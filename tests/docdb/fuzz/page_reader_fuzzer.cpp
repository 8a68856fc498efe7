// libFuzzer driver for the page readers of the rebuild (salvage and version-7 readers).
#include <cstddef>
#include <cstdint>

#include "tests/docdb/engine/page_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  docdb::fuzz::FuzzPageReaders(data, size);
  return 0;
}
