// libFuzzer entry point of form posts. Build with clang and -fsanitize=fuzzer,address,undefined
// against web; run it on tests/web/corpus/form_post.
#include <cstdio>
#include <cstdlib>

#include "form_post_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = web::fuzz::FormPostOnce(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
