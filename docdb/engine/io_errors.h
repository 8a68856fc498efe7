#pragma once
// Turns operating-system failures into IOException (docdb/document/platform_errors.h).
#include <string>

namespace docdb {

// The error code the file layer gives a file that another opener holds (a sharing violation).
constexpr int kSharingViolation = 32;

// Throws IOException "<what> '<path>': <strerror(error_number)>" carrying the errno.
[[noreturn]] void ThrowIOError(const std::string& what, const std::string& path, int error_number);

}  // namespace docdb
