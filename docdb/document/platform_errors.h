#pragma once
// The error kinds that are not the engine's own: argument, cast, range, overflow, format, encoding,
// input/output failures. Callers catch them by kind; ZoltException (zolt_exception.h) is separate.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace docdb {

class ArgumentException : public std::invalid_argument {
 public:
  explicit ArgumentException(const std::string& message, std::string param_name = {})
      : std::invalid_argument(message), param_name_(std::move(param_name)) {}
  const std::string& ParamName() const { return param_name_; }

 private:
  std::string param_name_;
};

// A required argument was absent; the message names the parameter.
class ArgumentNullException : public ArgumentException {
 public:
  explicit ArgumentNullException(const std::string& param_name)
      : ArgumentException("Value cannot be null. (Parameter '" + param_name + "')", param_name) {}
};

class ArgumentOutOfRangeException : public ArgumentException {
 public:
  explicit ArgumentOutOfRangeException(const std::string& param_name,
                                       const std::string& message = {})
      : ArgumentException(message.empty()
                              ? "Specified argument was out of the range of valid values. "
                                "(Parameter '" +
                                    param_name + "')"
                              : message,
                          param_name) {}
};

// Invalid bytes or an unpaired surrogate met by the strict UTF-8 encoding.
class EncodingException : public ArgumentException {
 public:
  using ArgumentException::ArgumentException;
};

class InvalidCastException : public std::logic_error {
 public:
  explicit InvalidCastException(const std::string& message = "Specified cast is not valid.")
      : std::logic_error(message) {}
};

class InvalidOperationException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ObjectDisposedException : public InvalidOperationException {
 public:
  explicit ObjectDisposedException(const std::string& object_name)
      : InvalidOperationException("Cannot access a disposed object. Object name: '" + object_name +
                                  "'.") {}
};

class NotSupportedException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class NotImplementedException : public std::logic_error {
 public:
  explicit NotImplementedException(const std::string& message =
                                       "The method or operation is not "
                                       "implemented.")
      : std::logic_error(message) {}
};

class IndexOutOfRangeException : public std::out_of_range {
 public:
  explicit IndexOutOfRangeException(
      const std::string& message = "Index was outside the bounds of the array.")
      : std::out_of_range(message) {}
};

class OverflowException : public std::overflow_error {
 public:
  explicit OverflowException(const std::string& message =
                                 "Arithmetic operation resulted in an "
                                 "overflow.")
      : std::overflow_error(message) {}
};

class DivideByZeroException : public std::domain_error {
 public:
  explicit DivideByZeroException(const std::string& message = "Attempted to divide by zero.")
      : std::domain_error(message) {}
};

class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input/output failure. ErrorCode follows the platform convention of the file layer: its low
// 16 bits are 32 for a sharing violation and 33 for a lock violation (file held by another opener).
class IOException : public std::runtime_error {
 public:
  explicit IOException(const std::string& message, int32_t error_code = 0)
      : std::runtime_error(message), error_code_(error_code) {}
  int32_t ErrorCode() const { return error_code_; }

 private:
  int32_t error_code_;
};

}  // namespace docdb
