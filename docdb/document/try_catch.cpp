/*
 * Looks for the fatal code among the kept failures by rethrowing them in turn until one matches.
 */
#include "docdb/document/try_catch.h"

#include "docdb/document/zolt_exception.h"

namespace docdb {

bool TryCatch::InvalidDatafileState() const {
  for (const auto& failure : Exceptions) {
    try {
      // A null exception_ptr must not be rethrown.
      if (failure)
        std::rethrow_exception(failure);
    } catch (const ZoltException& error) {
      if (error.ErrorCode() == ZoltException::INVALID_DATAFILE_STATE)
        return true;
    } catch (...) {
    }
  }
  return false;
}

}  // namespace docdb
