#pragma once
// The general mapping of any error to a StorageException, used by the file-based providers
// and at the file boundaries of the others.
#include <exception>

#include "storage/storage_error.h"

namespace storage {

class Extensions {
 public:
  // A StorageException passes unchanged; access denied -> InvalidAccess; not supported,
  // invalid argument -> InvalidName; a missing file or folder -> NotFound; other I/O ->
  // ErrorOpeningBlob; anything else -> GenericException. The new exception's provider
  // message is the error's own message.
  static StorageException ToStorageException(std::exception_ptr error);
  // Rethrows cancellation unchanged, everything else mapped.
  [[noreturn]] static void RethrowMapped(std::exception_ptr error);
};

}  // namespace storage
