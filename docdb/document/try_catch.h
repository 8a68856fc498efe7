#pragma once
// Runs a sequence of shutdown steps, keeping every failure instead of stopping at the first.
// Belongs to the one thread that closes an engine.
#include <exception>
#include <functional>
#include <vector>

namespace docdb {

class TryCatch {
 public:
  TryCatch() = default;
  explicit TryCatch(std::exception_ptr initial) { Exceptions.push_back(std::move(initial)); }

  // Runs the action; anything it throws is appended to Exceptions and Catch returns normally.
  void Catch(const std::function<void()>& action) {
    try {
      action();
    } catch (...) {
      Exceptions.push_back(std::current_exception());
    }
  }

  // True when any kept failure is a ZoltException with code 999.
  bool InvalidDatafileState() const;

  std::vector<std::exception_ptr> Exceptions;
};

}  // namespace docdb
