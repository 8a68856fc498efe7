#pragma once
// Lock errors of the file layer: an IOException whose code's low 16 bits are 32 (sharing
// violation) or 33 (lock violation) means another opener holds the file.
#include <exception>

namespace docdb {

struct IOExceptionExtensions {
  static bool IsLocked(const std::exception_ptr& error);
  // Rethrows anything that is not a lock error unchanged; otherwise blocks for milliseconds when
  // they are positive.
  static void WaitIfLocked(const std::exception_ptr& error, int milliseconds);
};

}  // namespace docdb
