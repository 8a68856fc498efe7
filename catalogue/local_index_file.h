#pragma once
// A file already present in the storage, kept in a local index so that it is not uploaded again.
// Its key is 64-bit: an index may outgrow 32-bit numbers.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

struct LocalIndexFile {
  int64_t UID = 0;  // the key; 0 until stored
  OptionalText FilePath;
  int64_t Size = 0;
  int32_t Status = 0;
};

}  // namespace catalogue
