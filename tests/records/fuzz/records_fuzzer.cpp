// libFuzzer driver for the record readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/records/record_readers_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  records_fuzz::FuzzRecordReaders(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
