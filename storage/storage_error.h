#pragma once
// The storage error codes, their fixed texts and the error type every provider raises.
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace storage {

enum class StorageErrorCode : int32_t {
  None = 0,
  InvalidCredentials = 1000,
  GenericException = 1001,
  InvalidAccess = 1002,
  BlobInUse = 1003,
  InvalidName = 1005,
  ErrorOpeningBlob = 1006,
  NoCredentialsProvided = 1007,
  NotFound = 1008,
};

// One row of the error table.
struct StorageError {
  StorageErrorCode Code = StorageErrorCode::GenericException;
  std::string Message;
};

// A storage failure: the code, the system's own text as what(), and the message of the
// back end's underlying error (ProviderMessage) when there was one. Messages never carry
// credentials: providers build them from server answers and names only.
class StorageException : public std::runtime_error {
 public:
  // Message from the table row; provider message from the inner error, if any.
  StorageException(const StorageError& error, std::exception_ptr inner);
  // Message from the table for the code (the generic text when the table lacks it); the code
  // is kept as passed.
  StorageException(StorageErrorCode code, std::exception_ptr inner);
  explicit StorageException(StorageErrorCode code);
  // That message and code; no inner error, no provider message.
  StorageException(StorageErrorCode code, const std::string& message);
  // That message; the inner error's message becomes the provider message.
  StorageException(StorageErrorCode code, const std::string& message, std::exception_ptr inner);

  StorageErrorCode ErrorCode() const { return code_; }
  const std::optional<std::string>& ProviderMessage() const { return provider_message_; }
  const std::exception_ptr& InnerError() const { return inner_; }

 private:
  StorageErrorCode code_;
  std::optional<std::string> provider_message_;
  std::exception_ptr inner_;
};

// The message of an error held in an exception_ptr; none for a null pointer.
std::optional<std::string> MessageOf(const std::exception_ptr& error);

}  // namespace storage
