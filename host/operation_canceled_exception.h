#pragma once
// Thrown by a blocking operation that gave up because its stop token fired. Callers tell a
// cancellation from a failure by this type.
#include <stdexcept>
#include <string>

namespace host {

class OperationCanceledException : public std::runtime_error {
 public:
  OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
  explicit OperationCanceledException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace host
