#pragma once
// The fuzz entry point of the record readers: reads the input as each stored root record. Whatever
// reads must write, read and write again to the same bytes; any other outcome than JsonError or
// such a round trip aborts.
#include <string_view>

namespace records_fuzz {

void FuzzRecordReaders(std::string_view input);

}  // namespace records_fuzz
