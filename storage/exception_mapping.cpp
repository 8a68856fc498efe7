/*
 * Turns a caught exception into a StorageException by rethrowing it and letting the first matching
 * handler pick the code. The original travels along inside the new exception. Both functions need
 * a non-null pointer, as std::rethrow_exception has no defined behaviour for null.
 */
#include "storage/exception_mapping.h"

#include <filesystem>

#include "host/operation_canceled_exception.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"

namespace storage {

StorageException Extensions::ToStorageException(std::exception_ptr error) {
  auto make = [&](StorageErrorCode code) {
    return StorageException(Extentions::ToStorageError(code), error);
  };
  try {
    std::rethrow_exception(error);
  } catch (const StorageException& e) {
    // Returned as it is, so mapping an error twice keeps its first code.
    return e;
  } catch (const AccessDeniedError&) {
    return make(StorageErrorCode::InvalidAccess);
  } catch (const NotSupportedError&) {
    return make(StorageErrorCode::InvalidName);
  } catch (const FileNotFoundError&) {
    // A missing blob is reported as such, whichever call met it.
    return make(StorageErrorCode::NotFound);
  } catch (const DirectoryNotFoundError&) {
    return make(StorageErrorCode::NotFound);
  } catch (const std::invalid_argument&) {
    return make(StorageErrorCode::InvalidName);
  } catch (const IoError&) {
    return make(StorageErrorCode::ErrorOpeningBlob);
  } catch (const std::filesystem::filesystem_error&) {
    return make(StorageErrorCode::ErrorOpeningBlob);
  } catch (...) {
    return make(StorageErrorCode::GenericException);
  }
}

void Extensions::RethrowMapped(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const host::OperationCanceledException&) {
    // Caught ahead of the general handler, so callers can still tell a cancellation from a storage
    // failure.
    throw;
  } catch (...) {
    throw ToStorageException(std::current_exception());
  }
}

}  // namespace storage
