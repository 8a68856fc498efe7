/*
 * Keeps the throw of a failed ENSURE out of the inline checks.
 */
#include "docdb/document/constants.h"

#include "docdb/document/zolt_exception.h"

namespace docdb {

void Constants::Fail(const std::string& message) {
  throw ZoltException::InvalidDatafileState(message);
}

}  // namespace docdb
