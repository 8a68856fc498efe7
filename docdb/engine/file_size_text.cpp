/*
 * Scales a byte count by powers of 1024 and prints at most one decimal: 1280 gives 1.25, scaled to
 * 12.5, which ties to 12, so "1.2KB".
 */
#include "docdb/engine/file_size_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "docdb/document/platform_errors.h"

namespace docdb {

std::string FormatFileSize(int64_t bytes) {
  // Zero has no finite logarithm, so it cannot reach the unit calculation.
  if (bytes == 0)
    return "0B";
  // INT64_MIN has no positive counterpart, so llabs would overflow on it.
  if (bytes == INT64_MIN)
    throw OverflowException();
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double magnitude = static_cast<double>(std::llabs(bytes));
  int power = static_cast<int>(std::floor(std::log(magnitude) / std::log(1024.0)));
  if (power > 4)
    throw ArgumentOutOfRangeException("bytes");
  double value = magnitude / std::pow(1024.0, power);
  double scaled = value * 10;
  double rounded = std::nearbyint(scaled) / 10;  // the default rounding mode ties to even
  if (bytes < 0)
    rounded = -rounded;
  char text[64];
  std::snprintf(text, sizeof(text), "%.15g", rounded);
  return std::string(text) + kUnits[power];
}

}  // namespace docdb
