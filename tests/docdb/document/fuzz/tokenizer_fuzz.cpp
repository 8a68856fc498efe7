// libFuzzer target: the tokenizer over arbitrary bytes.
#include "tests/docdb/document/fuzz/expression_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  docdb::fuzz::FuzzTokenizer(data, size);
  return 0;
}
