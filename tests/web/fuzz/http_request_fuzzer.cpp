// libFuzzer entry point of requests. Build with clang and -fsanitize=fuzzer,address,undefined
// against web; run it on tests/web/corpus/http_request.
#include <cstdio>
#include <cstdlib>

#include "http_request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = web::fuzz::HttpRequestOnce(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
