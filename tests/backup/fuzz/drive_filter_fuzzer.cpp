// libFuzzer entry point of the Drive filter language. Build with clang and
// -fsanitize=fuzzer,address,undefined against backup; run it on tests/backup/corpus/drive_filter.
#include <cstdio>
#include <cstdlib>

#include "drive_filter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = backup::fuzz::DriveFilterOnce(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
