/*
 * Computes a page's skip count in 64 bits, then clamps it to int32_t: page 3 of 20 rows skips 40.
 */
#include "catalogue/catalogue_page.h"

#include <algorithm>
#include <limits>

namespace catalogue {

int32_t RowsBeforePage(int32_t page, int32_t rows) {
  int64_t skip = (static_cast<int64_t>(page) - 1) * rows;
  return static_cast<int32_t>(std::clamp<int64_t>(skip, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace catalogue
