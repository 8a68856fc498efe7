// libFuzzer entry point of the connection-string reader. Build with clang and
// -fsanitize=fuzzer,address,undefined against docdb_client; run it on
// tests/docdb/corpus/connection_string.
#include <cstdio>
#include <cstdlib>

#include "connection_string_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = docdb::fuzz::ConnectionStringOnce(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
