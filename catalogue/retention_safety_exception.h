#pragma once
// A deletion plan that could not be proven safe: its key sets could not be read, a kept snapshot
// could not be read, or the plan overlaps data that is kept. Callers catch it apart from other
// errors and skip the scope without deleting anything of it.
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace catalogue {

class RetentionSafetyException : public std::runtime_error {
 public:
  explicit RetentionSafetyException(const std::string& message) : std::runtime_error(message) {}
  RetentionSafetyException(const std::string& message, std::exception_ptr inner)
      : std::runtime_error(message), inner_(std::move(inner)) {}

  // The failure that made the plan unverifiable, if any.
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

}  // namespace catalogue
