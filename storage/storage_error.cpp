#include "storage/storage_error.h"

#include "storage/provider_commons.h"

namespace storage {

std::optional<std::string> MessageOf(const std::exception_ptr& error) {
  if (!error)
    return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("Unknown error");
  }
}

StorageException::StorageException(const StorageError& error, std::exception_ptr inner)
    : std::runtime_error(error.Message),
      code_(error.Code),
      provider_message_(MessageOf(inner)),
      inner_(std::move(inner)) {}

StorageException::StorageException(StorageErrorCode code, std::exception_ptr inner)
    : std::runtime_error(Extentions::ToStorageError(code).Message),
      code_(code),
      provider_message_(MessageOf(inner)),
      inner_(std::move(inner)) {}

StorageException::StorageException(StorageErrorCode code)
    : StorageException(code, std::exception_ptr()) {}

StorageException::StorageException(StorageErrorCode code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

StorageException::StorageException(StorageErrorCode code, const std::string& message,
                                   std::exception_ptr inner)
    : std::runtime_error(message),
      code_(code),
      provider_message_(MessageOf(inner)),
      inner_(std::move(inner)) {}

}  // namespace storage
