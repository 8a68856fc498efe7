#pragma once
// The errors the schedule manager raises: an operation that cannot run in the current state, a
// wait that ran out, and one error that holds several (the failures of concurrent stops and of
// the shut-down steps). Their messages are the texts the logs and the host show.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace jobs {

class InvalidOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AggregateError : public std::runtime_error {
 public:
  // what() is the message followed by each inner message in parentheses.
  AggregateError(const std::string& message, std::vector<std::exception_ptr> errors);
  const std::vector<std::exception_ptr>& InnerErrors() const { return errors_; }

 private:
  std::vector<std::exception_ptr> errors_;
};

}  // namespace jobs
