// libFuzzer entry point of the JSON reader (build with fuzz/build-fuzzers).
#include <cstdio>
#include <cstdlib>

#include "reader_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = docdb::fuzz::JsonReaderOnce(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
