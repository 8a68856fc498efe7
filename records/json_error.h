#pragma once
// Errors of the Google resource JSON layer. JsonError: a text that cannot be read or a record
// that cannot be written; its message names the JSON path of the failing value. NotSupportedError:
// a type that the record registry does not cover.
#include <stdexcept>
#include <string>
#include <string_view>

namespace records {

class JsonError : public std::runtime_error {
 public:
  explicit JsonError(std::string message);

  // Puts a path segment (".name" or "[3]") in front of the path gathered so far; readers call it
  // while the error travels out of nested values.
  void PrependPath(std::string_view segment);
  const std::string& Path() const { return path_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string message_;
  std::string path_;
  std::string what_;
};

class NotSupportedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace records
