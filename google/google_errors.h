#pragma once
// The error kinds the Google layer raises besides API errors (google_api_exception.h) and
// cancellations (host::OperationCanceledException). Their messages are the texts that callers
// log or show; nothing else is carried.
#include <stdexcept>
#include <string>

namespace google {

// Input that cannot be used: a bad key file, a malformed answer field.
class InvalidDataException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A check or probe that failed: the permission checker's findings.
class InvalidOperationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A missing or malformed argument; ParamName() names it.
class ArgumentException : public std::invalid_argument {
 public:
  ArgumentException(std::string param, const std::string& message)
      : std::invalid_argument(message), param_(std::move(param)) {}
  const std::string& ParamName() const { return param_; }

 private:
  std::string param_;
};

// The general error with a fixed text that a wrapper raises for a failed call as a whole
// ("Access Forbidden: ...", "Failed to get events: ..."); the cause, if any, is nested.
class GoogleCallException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace google
