#pragma once
// A value together with the failure that stopped producing it (none on success): the binary
// reader hands back what it read so far beside the error that broke it off.
#include <exception>
#include <utility>

namespace docdb {

template <class T>
class Result {
 public:
  Result(T value, std::exception_ptr exception = nullptr)
      : Value(std::move(value)), Exception(std::move(exception)) {}

  bool Ok() const { return Exception == nullptr; }
  bool Fail() const { return Exception != nullptr; }
  // The value, or the failure rethrown.
  const T& GetValue() const {
    if (Exception)
      std::rethrow_exception(Exception);
    return Value;
  }

  T Value;
  std::exception_ptr Exception;
};

}  // namespace docdb
