#pragma once
// Turns operating-system failures into IOException (docdb/document/platform_errors.h).
#include <string>

namespace docdb {

// The error code the file layer gives a file that another opener holds (a sharing violation).
constexpr int kSharingViolation = 32;

// Throws IOException "<what> '<path>': <strerror(error_number)>". A file held by another opener
// (EWOULDBLOCK) gets kSharingViolation; any other errno is carried in the upper 16 bits of the
// code, so that it never reads as a lock code (EPIPE and EDOM are 32 and 33 on Linux).
constexpr int kErrnoShift = 16;
[[noreturn]] void ThrowIOError(const std::string& what, const std::string& path, int error_number);

}  // namespace docdb
