/*
 * Tells lock failures from other errors by rethrowing the stored exception to recover its type,
 * and pauses only for locks.
 */
#include "docdb/document/io_exception_extensions.h"

#include <chrono>
#include <thread>

#include "docdb/document/platform_errors.h"

namespace docdb {

bool IOExceptionExtensions::IsLocked(const std::exception_ptr& error) {
  if (!error)
    return false;
  try {
    std::rethrow_exception(error);
  } catch (const IOException& io) {
    // The high bits are masked off, so a code of 0x80070020 gives 32 and counts as a lock.
    int32_t code = io.ErrorCode() & 0xFFFF;
    return code == 32 || code == 33;
  } catch (...) {
    return false;
  }
}

void IOExceptionExtensions::WaitIfLocked(const std::exception_ptr& error, int milliseconds) {
  if (!IsLocked(error))
    std::rethrow_exception(error);
  if (milliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace docdb
