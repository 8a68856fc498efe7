// libFuzzer target: the expression parser and interpreter over arbitrary texts.
#include "tests/docdb/document/fuzz/expression_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  docdb::fuzz::FuzzExpression(data, size);
  return 0;
}
