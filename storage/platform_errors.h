#pragma once
// The error kinds that file and stream code raises, so that the general storage mapping can
// tell them apart (access denied, not supported, missing file or folder, bad argument, other
// I/O). Messages never hold more than a path and the system's own text.
#include <stdexcept>
#include <string>

namespace storage {

class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileNotFoundError : public IoError {
 public:
  using IoError::IoError;
};

class DirectoryNotFoundError : public IoError {
 public:
  using IoError::IoError;
};

// The file system has no room left (ENOSPC): the one I/O cause an operator can act on.
class NoSpaceError : public IoError {
 public:
  using IoError::IoError;
};

class AccessDeniedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NotSupportedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// An argument that is not acceptable; param names it.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(std::string param, const std::string& message)
      : std::invalid_argument(message), param_(std::move(param)) {}
  const std::string& ParamName() const { return param_; }

 private:
  std::string param_;
};

// A required argument that is missing.
class ArgumentNullError : public ArgumentError {
 public:
  explicit ArgumentNullError(std::string param)
      : ArgumentError(param, "Value cannot be null. (Parameter '" + param + "')") {}
  ArgumentNullError(std::string param, const std::string& message)
      : ArgumentError(std::move(param), message) {}
};

// Throws the error kind that matches errno `error` for an operation on `path`.
[[noreturn]] void ThrowSystemError(int error, const std::string& what, const std::string& path);

}  // namespace storage
