#pragma once
// Human-readable byte counts for messages: "0B", "1023B", "1.5KB", "7.8MB" (one decimal, ties
// to even, units up to TB).
#include <cstdint>
#include <string>

namespace docdb {

std::string FormatFileSize(int64_t bytes);

}  // namespace docdb
