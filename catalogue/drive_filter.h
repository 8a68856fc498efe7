#pragma once
// One Drive filter expression of a domain, kept beside the domain records.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

struct DriveFilter {
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText Domain;
  OptionalText Expr;
};

}  // namespace catalogue
